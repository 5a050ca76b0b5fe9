// Streaming reader of a POSIX tar archive (ustar headers, PAX path records, regular files and
// folders) that writes the entries below one destination folder while the bytes arrive in
// pieces of any size. The first failure stops it and is kept as a message and a short code.
// One extractor per archive, fed from one thread; files are written by a few writer threads it
// owns, and all of them are finished when Finish returns or the extractor goes.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/archive/ArchiveEntryNames.h"

class DeferredFileWriter;

namespace Utils {

class TarExtractor {
 public:
  // Creates the destination folder when it is missing.
  explicit TarExtractor(std::wstring destination);
  ~TarExtractor();
  TarExtractor(const TarExtractor&) = delete;
  TarExtractor& operator=(const TarExtractor&) = delete;

  // Takes the next bytes of the archive; false once the extractor has failed.
  bool Feed(const char* bytes, size_t count);
  // Waits for every file; true when the archive's end block was seen and nothing failed. A file
  // the archive stopped inside is removed.
  // Otherwise <message> receives the failure ("tar archive is missing the end-of-archive
  // marker" when the bytes simply stopped).
  bool Finish(std::string& message);
  // The code of the failure with the short name of its Windows error ("tar_create_file_failed_
  // access_denied"), or empty.
  std::string ErrorCodeText() const;
  const std::string& ErrorMessage() const { return message_; }

  // PAX header data is held in memory until its entry ends; more than this fails the archive.
  static constexpr size_t kMaxPaxBytes = 1u << 20;

 private:
  enum State { kHeader = 0, kData = 1, kPadding = 2, kEnd = 3, kFailed = 4 };
  enum Kind { kFile = 0, kPax = 1, kDiscard = 2 };
  struct PaxAttributes {
    bool hasPath = false;
    std::string path;
    bool hasLinkPath = false;
    std::string linkPath;
    bool hasSize = false;  // the entry's real size, where the header field is too small
    uint64_t size = 0;
    bool badSize = false;  // a size record that is no number
    // GNU tar's sparse files (any "GNU.sparse." record): the data is a map of holes, not the
    // file's bytes, and the header may name a stand-in path.
    bool sparse = false;
    std::string sparseName;
  };

  bool OnHeader(const char*& bytes, size_t& count);
  bool OnData(const char*& bytes, size_t& count);
  bool OnPadding(const char*& bytes, size_t& count);
  // Checks a header block and names its entry (or takes in an extended header).
  bool ParseHeader(const char* block);
  bool StartEntry(char type, const std::wstring& wideName, const PaxAttributes& attributes);
  bool StartFolder(const std::wstring& relative);
  bool FinishEntry();
  bool MakeFolder(const std::wstring& path);
  bool CheckNewName(const std::wstring& relative, bool isFolder);
  void SubmitFileBytes(bool last);
  void AbandonOpenFile();
  bool CheckWriterFailures();
  void WaitForPendingFileAt(const std::wstring& folder);
  static PaxAttributes ParsePax(const std::string& data);
  bool Fail(std::string message, std::string code, DWORD osError = 0);

  std::wstring destination_;
  State state_ = kHeader;
  Kind kind_ = kDiscard;
  char paxType_ = 0;
  std::string header_;
  uint64_t entrySize_ = 0;
  uint64_t remaining_ = 0;
  uint64_t padding_ = 0;
  std::string entryName_;
  PaxAttributes nextPax_;
  bool globalSparse_ = false;  // a global header made every later entry sparse
  std::string paxData_;

  // The file being received: its bytes go to the writers in pieces.
  std::wstring outputPath_;
  std::vector<char> fileBytes_;
  bool fileStarted_ = false;  // a first piece has gone out
  bool fileOpen_ = false;     // ... and the last one has not
  int fileTag_ = -1;
  std::vector<std::string> fileNames_;  // entry name by tag, for the messages of failed files
  std::wstring lastFolder_;             // the last folder known to exist
  // Files handed to the writers since they were last drained (lower case): a folder made in
  // the place of one must wait until the file exists, as in a run that wrote one by one.
  std::unordered_set<std::wstring> pendingFiles_;
  std::unique_ptr<DeferredFileWriter> writer_;
  Utils::ArchiveEntryNames names_;

  std::string message_;
  std::string code_;
  DWORD osError_ = 0;
};

}  // namespace Utils
