/*
 * Streams one response body into a file and turns each piece into a progress call. The constructor
 * opens the file and keeps what an earlier run left in it; DownloadFile asks for the rest from
 * that size on and gives _OnData to the base class's Download. After a failed attempt
 * _OnAttemptFailed measures and reopens the file, so the next request starts where the written
 * bytes end. Pieces go to the current file pointer, so that pointer and the range start must
 * agree.
 */
#include "installer/network/UrlDownloader.h"

#include "foundation/files/FileUtils.h"
#include "foundation/logging/Logger.h"

CUrlDownloader::CUrlDownloader(const std::wstring& host, const std::wstring& path, const std::wstring& filePath)
    : CUrlBase(host, path), filePath_(filePath) {
  if (!host.empty() && !path.empty() && !filePath.empty()) _OpenFile();
}

CUrlDownloader::~CUrlDownloader() = default;

void CUrlDownloader::_OpenFile() {
  existingSize_ = 0;
  if (GetFileAttributesW(filePath_.c_str()) != INVALID_FILE_ATTRIBUTES) {
    {
      // This handle must close with its block: it shares reading only, so the open for writing
      // below would fail while it exists.
      UniqueHandle reader(CreateFileW(filePath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      LARGE_INTEGER size = {};
      if (reader && GetFileSizeEx(reader.get(), &size)) existingSize_ = static_cast<uint32_t>(size.QuadPart);
    }
    if (existingSize_ > 0) {
      file_.reset(CreateFileW(filePath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file_) {
        // OPEN_EXISTING leaves the pointer at 0, where resumed bytes would overwrite the start of
        // the file.
        SetFilePointer(file_.get(), 0, nullptr, FILE_END);
        LogInfo(L"File exists, size: %d, will try resume download", static_cast<int>(existingSize_));
      }
    } else {
      DeleteFileW(filePath_.c_str());
    }
  }
  // CREATE_ALWAYS empties a file, so a non-empty one that could not be opened for writing does not
  // come here and ends as a failure.
  if (!file_ && existingSize_ == 0) {
    file_.reset(CreateFileW(filePath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!file_) {
    existingSize_ = 0;
    LogError(L"Create file failed, file: %s, error: %d", filePath_.c_str(), static_cast<int>(GetLastError()));
  }
}

void CUrlDownloader::_ReopenFile() {
  // Close before measuring: the reader in _OpenFile does not share writing and could not open
  // beside this handle.
  file_.reset();
  _OpenFile();
  if (existingSize_ > 0) {
    SetRangeStart(existingSize_);
    LogInfo(L"Resume download from position: %d", static_cast<int>(existingSize_));
  } else {
    SetRangeStart(0);
  }
}

CUrlBase::UrlOptResult CUrlDownloader::DownloadFile(ProgressCallback progress) {
  // Also the way out for an empty host, path or file path, for which the constructor opens
  // nothing.
  if (!file_) {
    if (progress) progress(-1, L"Create file failed");
    return {kUnknown, 0};
  }
  progress_ = progress ? std::move(progress) : [](int, const std::wstring&) {};
  if (existingSize_ > 0) {
    SetRangeStart(existingSize_);
    LogInfo(L"Resume download from position: %d", static_cast<int>(existingSize_));
  }
  const UrlOptResult result =
      Download([this](const char* bytes, int count, int percent) { _OnData(bytes, count, percent); });
  // The caller can open the file for writing only once this handle is gone.
  if (file_) FlushFileBuffers(file_.get());
  file_.reset();
  if (result.code != kOK) progress_(-1, L"Download file failed");
  return result;
}

// Each further attempt resumes from what the failed one left in the file.
CUrlBase::UrlOptResult CUrlDownloader::RunWithRetry(const std::function<UrlOptResult()>& operation) {
  return CUrlBase::RunWithRetry(operation);
}

void CUrlDownloader::_OnAttemptFailed() { _ReopenFile(); }

void CUrlDownloader::_OnRestartFromZero() {
  if (!file_) return;
  // SetEndOfFile cuts at the pointer, so the pointer moves first. With 300 bytes kept and a whole
  // object of 1000 arriving, the file ends at 1000 bytes, not 1300.
  SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN);
  SetEndOfFile(file_.get());
  existingSize_ = 0;
}

void CUrlDownloader::_OnData(const char* bytes, int count, int percent) {
  // A count of 0 writes nothing but still reports its percent.
  if (bytes && count >= 0 && percent >= 0) {
    if (count > 0 && file_) Utils::WriteAllToHandle(file_.get(), bytes, static_cast<size_t>(count));
    progress_(percent, L"");
  } else {
    progress_(-1, L"");
  }
}
