// The installer's HTTPS client on WinHTTP for one host and one path: a whole body into memory
// (Fetch) or streamed to a callback with percent progress (Download), "Range" resume and a
// number of attempts with a pause between them. An object serves one request on one thread;
// it owns its session, connection and request handles. An attempt ends within the answer bound
// (WinHttpBounds::answerMs) however slowly the service answers: the settings answer whole, the
// package's length request, the package request up to its headers; a package body that brings
// less than bodySpanBytes in bodySpanMs is a stalled one, whose attempt ends and is resumed.
#pragma once
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "foundation/base/WinHttpBounds.h"
#include "foundation/base/WinHttpHandle.h"
#include "installer/network/BoundedCalls.h"

class CUrlBase {
 public:
  enum UrlOptCode : int32_t {
    kOK = 0,
    kUnknown = 1,
    kInvalidArgument = 2,
    kInvalidSession = 3,
    kConnectFailed = 4,
    kSetTimeoutFailed = 5,
    kOpenRequestFailed = 6,
    kSetHeaderFailed = 7,
    kSendRequestFailed = 8,
    kReceiveResponseFailed = 9,
    kQueryDataAvailableFailed = 10,
    kReadDataFailed = 11,
    kResponseOverLimit = 12,
    kQueryContentLengthFailed = 13,
    kUnknownError = 14,
    // An answer whose status does not carry the object (sysError holds the HTTP status).
    kHttpStatusFailed = 15,
  };
  struct UrlOptResult {
    int32_t code = kOK;
    uint32_t sysError = 0;
  };
  // (bytes, count, percent): count 0 marks the end; percent -1 a failed read.
  using DataCallback = std::function<void(const char* bytes, int count, int percent)>;
  // Where the byte counts of a transfer go as they change (the install window shows them);
  // either may be empty.
  struct ByteCounts {
    std::function<void(int64_t bytes)> total;
    std::function<void(int64_t bytes)> done;
  };

  static constexpr uint32_t kMaxResponseSize = 0x0FFFFFFF;
  static constexpr DWORD kReadPieceSize = 256 * 1024;

  // <host> is a host name, optionally followed by ":" and a port.
  CUrlBase(const std::wstring& host, const std::wstring& path);
  virtual ~CUrlBase() = default;
  CUrlBase(const CUrlBase&) = delete;
  CUrlBase& operator=(const CUrlBase&) = delete;

  virtual void SetHeader(const std::wstring& name, const std::wstring& value);
  virtual void SetBody(const std::wstring& body);
  virtual void SetTimeout(int ms);
  virtual void SetRetryCount(int count);
  virtual void SetRangeStart(uint32_t start);
  void SetByteCounts(ByteCounts counts) { counts_ = std::move(counts); }
  virtual void Close();
  virtual UrlOptResult Fetch(std::string* response);
  virtual UrlOptResult DoFetch(std::string* response);
  virtual UrlOptResult Download(const DataCallback& onData);
  virtual UrlOptResult DoDownload(const DataCallback& onData);
  virtual UrlOptResult RunWithRetry(const std::function<UrlOptResult()>& operation);

  // A test variant of the installer waits less, so that a service that never answers ends its
  // run soon; call before any request.
  static void OverrideBoundsForTest(const WinHttpBounds& bounds);

  UrlOptResult GetHttpTotalSize();
  UrlOptResult ReadHttpResponseWithProgress(const DataCallback& onData);

  uint32_t GetRangeStart() const { return rangeStart_; }
  uint32_t GetTotalLength() const { return totalLength_; }

 protected:
  // A resumed request was answered with the whole object: what was kept so far must go.
  virtual void _OnRestartFromZero() {}
  // After the pause that follows a failed attempt, before the next one.
  virtual void _OnAttemptFailed() {}

  UrlOptResult _Connect();
  UrlOptResult _SetTimeouts();
  UrlOptResult _OpenRequest();
  UrlOptResult _AddHeaders();
  UrlOptResult _SendRequest();
  UrlOptResult _ReceiveResponse();
  UrlOptResult _CheckStatus();
  UrlOptResult _QueryDataAvailable();
  UrlOptResult _ReadAll(std::string* response);
  // The bounds of this object's requests: the programs' own, or the caller's time-out for all.
  WinHttpBounds _Bounds() const;
  // Runs one WinHTTP call that waits on the network under the attempt's deadline; one that
  // outlives it fails with ERROR_WINHTTP_TIMEOUT. <call> gets the count out pointer and must
  // own what it touches.
  bool _Blocking(const std::function<BOOL(DWORD*)>& call, DWORD* count);
  // Reads at most <most> bytes of what has arrived into <buffer> (0: the body's end).
  bool _ReadArrived(HINTERNET request, const std::shared_ptr<std::string>& buffer, DWORD most, DWORD* read);
  void _SetDeadlineIn(DWORD ms) { deadline_ = BoundedCalls::Clock::now() + std::chrono::milliseconds(ms); }
  void _Sleep(DWORD ms) { Sleep(ms); }
  void _CountTotal(int64_t bytes) const {
    if (counts_.total) counts_.total(bytes);
  }
  void _CountDone(int64_t bytes) const {
    if (counts_.done) counts_.done(bytes);
  }

  std::wstring host_;
  INTERNET_PORT port_ = INTERNET_DEFAULT_PORT;
  bool hostValid_ = true;
  std::wstring path_;
  std::map<std::wstring, std::wstring> headers_;
  std::wstring body_;
  // In the order they are opened, so that they close the other way round.
  UniqueInternet session_;
  UniqueInternet connection_;
  UniqueInternet request_;
  int timeout_ = 0;
  uint32_t totalLength_ = 0;
  int retryCount_ = 0;
  int retryCounter_ = 0;
  uint32_t rangeStart_ = 0;
  DWORD status_ = 0;  // HTTP status of the last main request
  bool alreadyComplete_ = false;  // a resumed request found nothing left to fetch
  ByteCounts counts_;
  // The worker of the current attempt's network calls, made anew by each connect.
  std::unique_ptr<BoundedCalls> calls_;
  BoundedCalls::Clock::time_point deadline_{};
};

const char* UrlOptResultName(int32_t code);
// "code: <name>, sys_error_code: <error>".
std::string UrlOptResultText(const CUrlBase::UrlOptResult& result);
