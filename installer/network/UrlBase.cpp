#include "installer/network/UrlBase.h"

#include <cwctype>

#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"

namespace {

constexpr wchar_t kUserAgent[] = L"NorvaCP/1.0 (Windows NT)";
constexpr DWORD kRequestFlags = WINHTTP_FLAG_SECURE | WINHTTP_FLAG_BYPASS_PROXY_CACHE;
constexpr DWORD kRetryPauseMs = 1000;
WinHttpBounds g_bounds = kWinHttpBounds;

long HresultOf(DWORD error) {
  const long value = static_cast<long>(error);
  return value <= 0 ? value : static_cast<long>(0x80070000u | (error & 0xFFFFu));
}

// Logs "<what> error: %ld, HRESULT: %ld" for the last Windows error and makes the result.
CUrlBase::UrlOptResult StepFailed(const wchar_t* what, int32_t code) {
  const DWORD error = GetLastError();
  LogError(L"%s error: %ld, HRESULT: %ld", what, static_cast<long>(error), HresultOf(error));
  return {code, error};
}

bool QueryNumber(HINTERNET request, DWORD query, DWORD* value) {
  DWORD size = sizeof(*value);
  return WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, value,
                             &size, WINHTTP_NO_HEADER_INDEX) != FALSE;
}

constexpr DWORD kStatusRangeNotSatisfiable = 416;

// The object's length from a "Content-Range: bytes */<length>" answer header; fallback when the
// header is absent, ~0 when it names another form.
uint32_t RangeAnswerTotal(HINTERNET request, uint32_t fallback) {
  wchar_t text[128] = {};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return fallback;
  const wchar_t* digits = wcsstr(text, L"*/");
  if (!digits || !digits[2]) return ~0u;
  uint64_t total = 0;
  for (const wchar_t* c = digits + 2; *c; ++c) {
    if (*c < L'0' || *c > L'9' || total > 0xFFFFFFFFull) return ~0u;
    total = total * 10 + static_cast<uint64_t>(*c - L'0');
  }
  return total > 0xFFFFFFFFull ? ~0u : static_cast<uint32_t>(total);
}

}  // namespace

const char* UrlOptResultName(int32_t code) {
  static const char* const names[] = {
      "kOK", nullptr, "kInvalidArgument", "kInvalidSession", "kConnectFailed", "kSetTimeoutFailed",
      "kOpenRequestFailed", "kSetHeaderFailed", "kSendRequestFailed", "kReceiveResponseFailed",
      "kQueryDataAvailableFailed", "kReadDataFailed", "kResponseOverLimit", "kQueryContentLengthFailed",
      "kUnknownError", "kHttpStatusFailed"};
  if (code < 0 || code >= static_cast<int32_t>(sizeof(names) / sizeof(names[0])) || !names[code]) return "Unknown";
  return names[code];
}

std::string UrlOptResultText(const CUrlBase::UrlOptResult& result) {
  return std::string("code: ") + UrlOptResultName(result.code) +
         ", sys_error_code: " + std::to_string(result.sysError);
}

CUrlBase::CUrlBase(const std::wstring& host, const std::wstring& path) : host_(host), path_(path) {
  // A package address may name its port ("host:8443"); the request goes to that port.
  const size_t colon = host_.rfind(L':');
  if (colon != std::wstring::npos) {
    const std::wstring port = host_.substr(colon + 1);
    host_.resize(colon);
    unsigned long value = 0;
    hostValid_ = !port.empty() && port.size() <= 5 && !host_.empty();
    for (wchar_t c : port) {
      if (!std::iswdigit(c)) hostValid_ = false;
    }
    if (hostValid_) value = std::wcstoul(port.c_str(), nullptr, 10);
    hostValid_ = hostValid_ && value > 0 && value <= 65535;
    port_ = static_cast<INTERNET_PORT>(value);
  }
  session_.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session_) LogError(L"WinHttpOpen error %ld", HresultOf(GetLastError()));
  LogInfo(L"host: %s, path: %s", host.c_str(), path.c_str());
}

void CUrlBase::SetHeader(const std::wstring& name, const std::wstring& value) {
  LogInfo(L"Set request header, name: %s, value: %s", name.c_str(), value.c_str());
  if (!name.empty() && !value.empty()) headers_[name] = value;
}

void CUrlBase::SetBody(const std::wstring& body) {
  LogInfo(L"Set request body: %s", body.c_str());
  if (!body.empty()) body_ = body;
}

void CUrlBase::SetTimeout(int ms) { timeout_ = ms; }
void CUrlBase::SetRetryCount(int count) { retryCount_ = count; }

void CUrlBase::SetRangeStart(uint32_t start) {
  LogInfo(L"Set range start: %d", static_cast<int>(start));
  rangeStart_ = start;
}

void CUrlBase::Close() {
  request_.reset();
  connection_.reset();
}

CUrlBase::UrlOptResult CUrlBase::Fetch(std::string* response) {
  if (!response) {
    LogError(L"Fetch error, response is nullptr");
    return {kInvalidArgument, 0};
  }
  response->clear();
  if (!session_) {
    LogError(L"Fetch error, session is invalid.");
    return {kInvalidSession, 0};
  }
  return RunWithRetry([this, response] { return DoFetch(response); });
}

CUrlBase::UrlOptResult CUrlBase::Download(const DataCallback& onData) {
  if (!session_) {
    LogError(L"Download error, session is invalid.");
    return {kInvalidSession, 0};
  }
  return RunWithRetry([this, &onData] { return DoDownload(onData); });
}

CUrlBase::UrlOptResult CUrlBase::RunWithRetry(const std::function<UrlOptResult()>& operation) {
  retryCounter_ = 0;
  UrlOptResult result;
  do {
    result = operation();
    if (result.code == kOK) return result;
    ++retryCounter_;
    LogWarn(L"Operation failed, retry %d/%d", retryCounter_, retryCount_);
    _Sleep(kRetryPauseMs);
    _OnAttemptFailed();
  } while (retryCounter_ < retryCount_);
  return result;
}

CUrlBase::UrlOptResult CUrlBase::DoFetch(std::string* response) {
  UrlOptResult result = _Connect();
  if (result.code != kOK) return result;
  // One bound for the whole answer, its length request included.
  _SetDeadlineIn(_Bounds().answerMs);
  // The length request waits no longer than the request itself.
  result = _SetTimeouts();
  if (result.code != kOK) return result;
  GetHttpTotalSize();  // the fetch does not need the length
  for (auto step : {&CUrlBase::_OpenRequest, &CUrlBase::_AddHeaders,
                    &CUrlBase::_SendRequest, &CUrlBase::_ReceiveResponse, &CUrlBase::_CheckStatus,
                    &CUrlBase::_QueryDataAvailable}) {
    result = (this->*step)();
    if (result.code != kOK) return result;
  }
  std::string body;
  result = _ReadAll(&body);
  if (result.code != kOK) return result;
  *response = std::move(body);
  LogInfo(L"Request response: %s", Utils::Utf8ToWide(*response).c_str());
  return {kOK, 0};
}

CUrlBase::UrlOptResult CUrlBase::DoDownload(const DataCallback& onData) {
  UrlOptResult result = _Connect();
  if (result.code != kOK) return result;
  result = _SetTimeouts();
  if (result.code != kOK) return result;
  _SetDeadlineIn(_Bounds().answerMs);
  result = GetHttpTotalSize();
  if (result.code != kOK) return result;
  // The request has a bound of its own up to its headers; its body keeps to the body's rule.
  _SetDeadlineIn(_Bounds().answerMs);
  for (auto step : {&CUrlBase::_OpenRequest, &CUrlBase::_AddHeaders,
                    &CUrlBase::_SendRequest, &CUrlBase::_ReceiveResponse, &CUrlBase::_CheckStatus}) {
    result = (this->*step)();
    if (result.code != kOK) return result;
  }
  if (alreadyComplete_) {
    // The body of that answer is no part of the object: nothing of it is handed on.
    _CountDone(static_cast<int64_t>(rangeStart_));
    onData("", 0, 100);
    return {kOK, 0};
  }
  return ReadHttpResponseWithProgress(onData);
}

CUrlBase::UrlOptResult CUrlBase::_Connect() {
  Close();
  // A call the last attempt left still waits in its worker: this attempt gets a worker of its own.
  calls_ = std::make_unique<BoundedCalls>();
  if (!hostValid_) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return StepFailed(L"WinHttpConnect", kConnectFailed);
  }
  connection_.reset(WinHttpConnect(session_.get(), host_.c_str(), port_, 0));
  if (!connection_) return StepFailed(L"WinHttpConnect", kConnectFailed);
  return {kOK, 0};
}

// A caller's own time-out holds for every step; without one the programs' bounds do, never the
// platform's defaults, which leave the wait for the answer without an end on some.
WinHttpBounds CUrlBase::_Bounds() const {
  if (timeout_ <= 0) return g_bounds;
  const DWORD own = static_cast<DWORD>(timeout_);
  return WinHttpBounds{own, own, own, own, own, own, g_bounds.bodySpanBytes, own};
}

CUrlBase::UrlOptResult CUrlBase::_SetTimeouts() {
  if (!ApplyWinHttpBounds(session_.get(), _Bounds())) return StepFailed(L"WinHttpSetTimeouts", kSetTimeoutFailed);
  return {kOK, 0};
}

bool CUrlBase::_Blocking(const std::function<BOOL(DWORD*)>& call, DWORD* count) {
  struct Outcome {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD count = 0;
  };
  if (!calls_) calls_ = std::make_unique<BoundedCalls>();
  const auto outcome = std::make_shared<Outcome>();
  const bool returned = BoundedCalls::Clock::now() < deadline_ &&
                        calls_->Run(
                            [call, outcome] {
                              outcome->ok = call(&outcome->count);
                              outcome->error = GetLastError();
                            },
                            deadline_);
  if (!returned) {
    // The platform's own wait ends each read, not an answer that a byte now and then keeps alive.
    LogError(L"CUrlBase, the answer did not end within its bound");
    SetLastError(ERROR_WINHTTP_TIMEOUT);
    return false;
  }
  if (count) *count = outcome->count;
  SetLastError(outcome->error);
  return outcome->ok != FALSE;
}

void CUrlBase::OverrideBoundsForTest(const WinHttpBounds& bounds) { g_bounds = bounds; }

CUrlBase::UrlOptResult CUrlBase::_OpenRequest() {
  request_.reset(WinHttpOpenRequest(connection_.get(), body_.empty() ? L"GET" : L"POST", path_.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, kRequestFlags));
  if (!request_) return StepFailed(L"WinHttpOpenRequest", kOpenRequestFailed);
  return {kOK, 0};
}

CUrlBase::UrlOptResult CUrlBase::_AddHeaders() {
  constexpr DWORD flags = WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;
  for (const auto& [name, value] : headers_) {
    const std::wstring line = name + L": " + value;
    if (!WinHttpAddRequestHeaders(request_.get(), line.c_str(), static_cast<DWORD>(line.size()), flags))
      return StepFailed(L"WinHttpAddRequestHeaders", kSetHeaderFailed);
  }
  if (rangeStart_ > 0) {
    const std::wstring line = L"Range: bytes=" + std::to_wstring(rangeStart_) + L"-";
    if (!WinHttpAddRequestHeaders(request_.get(), line.c_str(), static_cast<DWORD>(line.size()), flags))
      StepFailed(L"WinHttpAddRequestHeaders Range", kSetHeaderFailed);  // logged; the request goes on
  }
  return {kOK, 0};
}

CUrlBase::UrlOptResult CUrlBase::_SendRequest() {
  const auto bytes = std::make_shared<std::string>(Utils::WideToMultiByte(body_, CP_THREAD_ACP));
  const DWORD length = static_cast<DWORD>(bytes->size());
  const HINTERNET request = request_.get();
  const auto send = [request, bytes, length](DWORD*) {
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                              bytes->empty() ? WINHTTP_NO_REQUEST_DATA : bytes->data(), length, length, 0);
  };
  if (!_Blocking(send, nullptr)) return StepFailed(L"WinHttpSendRequest", kSendRequestFailed);
  return {kOK, 0};
}

CUrlBase::UrlOptResult CUrlBase::_ReceiveResponse() {
  const HINTERNET request = request_.get();
  if (!_Blocking([request](DWORD*) { return WinHttpReceiveResponse(request, nullptr); }, nullptr))
    return StepFailed(L"WinHttpReceiveResponse", kReceiveResponseFailed);
  status_ = 0;
  QueryNumber(request_.get(), WINHTTP_QUERY_STATUS_CODE, &status_);
  if (rangeStart_ > 0) {
    if (status_ == HTTP_STATUS_PARTIAL_CONTENT)
      LogInfo(L"Server supports resume download");
    else
      LogWarn(L"Server does not support resume download, status code: %d", static_cast<int>(status_));
  }
  return {kOK, 0};
}

// Only an answer that carries the object counts: an error page is no settings answer and no
// package. A resumed request answered with the whole object starts over at byte 0 instead of
// being appended to the part already kept.
CUrlBase::UrlOptResult CUrlBase::_CheckStatus() {
  alreadyComplete_ = false;
  // A range that starts at the object's end is answered 416: the part kept is the whole object
  // (an earlier attempt failed after its last byte), so the download is complete.
  if (rangeStart_ > 0 && status_ == kStatusRangeNotSatisfiable && totalLength_ == rangeStart_ &&
      RangeAnswerTotal(request_.get(), totalLength_) == totalLength_) {
    LogInfo(L"Range start is the object's length, the download is complete");
    alreadyComplete_ = true;
    return {kOK, 0};
  }
  if (rangeStart_ > 0 && status_ == HTTP_STATUS_OK) {
    rangeStart_ = 0;
    _OnRestartFromZero();
    return {kOK, 0};
  }
  const bool accepted = rangeStart_ > 0 ? status_ == HTTP_STATUS_PARTIAL_CONTENT : status_ >= 200 && status_ < 300;
  if (accepted) return {kOK, 0};
  LogError(L"CUrlBase::_CheckStatus, answer status %d refused", static_cast<int>(status_));
  return {kHttpStatusFailed, status_};
}

CUrlBase::UrlOptResult CUrlBase::_QueryDataAvailable() {
  DWORD available = 0;
  const HINTERNET request = request_.get();
  if (!_Blocking([request](DWORD* count) { return WinHttpQueryDataAvailable(request, count); }, &available))
    return StepFailed(L"WinHttpQueryDataAvailable", kQueryDataAvailableFailed);
  totalLength_ = available;
  _CountTotal(totalLength_);
  return {kOK, 0};
}

// Each read takes what has arrived (a platform that fills the whole buffer first would otherwise
// wait inside one call for as long as the service drips), so the deadline is looked at between them.
CUrlBase::UrlOptResult CUrlBase::_ReadAll(std::string* response) {
  const auto buffer = std::make_shared<std::string>();
  const HINTERNET request = request_.get();
  for (;;) {
    DWORD read = 0;
    if (!_ReadArrived(request, buffer, 65536, &read)) return StepFailed(L"WinHttpReadData", kReadDataFailed);
    response->append(buffer->data(), read);
    if (response->size() > kMaxResponseSize) {
      LogError(L"Resposne is over limit, max: %ld, current: %lld", static_cast<long>(kMaxResponseSize + 1),
               static_cast<long long>(response->size()));
      return {kResponseOverLimit, 0};
    }
    if (read == 0) return {kOK, 0};
  }
}

bool CUrlBase::_ReadArrived(HINTERNET request, const std::shared_ptr<std::string>& buffer, DWORD most, DWORD* read) {
  *read = 0;
  DWORD available = 0;
  if (!_Blocking([request](DWORD* count) { return WinHttpQueryDataAvailable(request, count); }, &available))
    return false;
  if (available == 0) return true;  // the end of the body
  const DWORD size = available < most ? available : most;
  if (buffer->size() < size) buffer->resize(size);
  char* const into = buffer->data();
  return _Blocking([request, buffer, into, size](DWORD* count) { return WinHttpReadData(request, into, size, count); },
                   read);
}

CUrlBase::UrlOptResult CUrlBase::GetHttpTotalSize() {
  const UniqueInternet head(WinHttpOpenRequest(connection_.get(), L"HEAD", path_.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, kRequestFlags));
  if (!head) return StepFailed(L"GetHttpTotalSize::WinHttpOpenRequest", kOpenRequestFailed);
  UrlOptResult result{kOK, 0};
  DWORD length = 0;
  const HINTERNET request = head.get();
  if (!_Blocking([request](DWORD*) {
        return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
      }, nullptr))
    result = StepFailed(L"GetHttpTotalSize::WinHttpSendRequest", kSendRequestFailed);
  else if (!_Blocking([request](DWORD*) { return WinHttpReceiveResponse(request, nullptr); }, nullptr))
    result = StepFailed(L"GetHttpTotalSize::WinHttpReceiveResponse", kReceiveResponseFailed);
  else if (!QueryNumber(head.get(), WINHTTP_QUERY_CONTENT_LENGTH, &length))
    result = StepFailed(L"GetHttpTotalSize::WinHttpQueryHeaders", kQueryContentLengthFailed);
  if (result.code != kOK) return result;
  totalLength_ = length;
  _CountTotal(totalLength_);
  return result;
}

CUrlBase::UrlOptResult CUrlBase::ReadHttpResponseWithProgress(const DataCallback& onData) {
  const auto buffer = std::make_shared<std::string>();
  const HINTERNET request = request_.get();
  uint64_t total = 0;
  // A body that ends before its own Content-Length is a broken connection, not a whole object.
  DWORD expected = 0;
  const bool lengthKnown = QueryNumber(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH, &expected);
  const WinHttpBounds bounds = _Bounds();
  uint64_t spanBytes = 0;
  _SetDeadlineIn(bounds.bodySpanMs);
  for (;;) {
    DWORD read = 0;
    if (!_ReadArrived(request, buffer, kReadPieceSize, &read)) {
      const DWORD error = GetLastError();
      if (error == ERROR_WINHTTP_TIMEOUT && spanBytes < bounds.bodySpanBytes)
        LogError(L"ReadHttpResponseWithProgress, %lld bytes in %ld ms, fewer than %ld: the body is stalled",
                 static_cast<long long>(spanBytes), static_cast<long>(bounds.bodySpanMs),
                 static_cast<long>(bounds.bodySpanBytes));
      SetLastError(error);
      UrlOptResult result = StepFailed(L"ReadHttpResponseWithProgress::WinHttpReadData", kReadDataFailed);
      onData(nullptr, 0, -1);
      return result;
    }
    // Each span that brought enough starts the next one.
    spanBytes += read;
    if (spanBytes >= bounds.bodySpanBytes) {
      spanBytes = 0;
      _SetDeadlineIn(bounds.bodySpanMs);
    }
    total += read;
    const uint64_t have = total + rangeStart_;
    _CountDone(static_cast<int64_t>(have));
    if (read == 0 && lengthKnown && total != expected) {
      LogError(L"ReadHttpResponseWithProgress, body ended at %lld of %ld bytes", static_cast<long long>(total),
               static_cast<long>(expected));
      onData(nullptr, 0, -1);
      return {kReadDataFailed, ERROR_WINHTTP_CONNECTION_ERROR};
    }
    // An empty object (length 0) is complete once its end is read.
    uint64_t percent = totalLength_ > 0 ? have * 100 / totalLength_ : (read == 0 ? 100 : 0);
    if (percent > 100) percent = 100;
    onData(buffer->data(), static_cast<int>(read), static_cast<int>(percent));
    if (read == 0) return {kOK, 0};
  }
}
