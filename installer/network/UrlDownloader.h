// Streams one object into a file with percent progress; an attempt that fails is resumed by
// the next with a "Range" request from the size of what was written. One object per download,
// on the thread of the calling task; it owns the open file until DownloadFile ends.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/base/ProgressCallback.h"
#include "foundation/base/ScopedHandle.h"
#include "installer/network/UrlBase.h"

class CUrlDownloader : public CUrlBase {
 public:
  CUrlDownloader(const std::wstring& host, const std::wstring& path, const std::wstring& filePath);
  ~CUrlDownloader() override;

  // progress(percent, "") per piece; progress(-1, text) on failure.
  UrlOptResult DownloadFile(ProgressCallback progress);
  UrlOptResult RunWithRetry(const std::function<UrlOptResult()>& operation) override;

 protected:
  void _OnRestartFromZero() override;
  void _OnAttemptFailed() override;

 private:
  void _OpenFile();
  void _ReopenFile();
  void _OnData(const char* bytes, int count, int percent);

  ProgressCallback progress_;
  std::wstring filePath_;
  UniqueHandle file_;
  uint32_t existingSize_ = 0;
};
