/*
 * Unpacks a tar stream that arrives in chunks of any size. Feed runs a state machine from header
 * to data to padding and back until a zero block ends it, and each handler advances the caller's
 * pointer and count by what it took. PAX records are kept for the entry after them, and file
 * contents go in pieces to writer threads. Those threads fail later than the parser runs, so their
 * failures are collected at later files and in Finish. Only Finish gives the verdict: a true from
 * Feed does not mean that the files are on disk. The first failure is final, and later input is
 * ignored.
 */
#include "foundation/archive/TarExtractor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/archive/ArchiveErrorCode.h"
#include "foundation/archive/ArchivePathRule.h"
#include "foundation/files/DeferredFileWriter.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/LongPathUtils.h"
#include "foundation/text/StringUtils.h"

namespace Utils {
namespace {

constexpr size_t kBlock = 512;
constexpr int kWriterThreads = 4;
// Bytes waiting for the writers: enough to keep them busy, small enough for the installer's
// memory budget.
constexpr size_t kMaxQueuedBytes = 8u << 20;
// A file's bytes go to the writers in pieces of this size.
constexpr size_t kPieceBytes = 1u << 20;
// Beyond this length CreateFileW needs the "\\?\" form.
constexpr size_t kPlainPathLimit = MAX_PATH - 1;
// Limits the paths remembered as possibly still being written; StartEntry drains the writer and
// clears the set when it is reached.
constexpr size_t kMaxPendingFiles = 4096;

// The NUL-terminated text of a fixed-width header field.
std::string Field(const char* block, size_t offset, size_t width) {
  const char* start = block + offset;
  // A name that fills its field has no NUL, so the search stops at the width and the whole field
  // is taken.
  const void* nul = std::memchr(start, '\0', width);
  return std::string(start, nul ? static_cast<const char*>(nul) - start : width);
}

// Octal number of a numeric field: blanks or NULs around one run of octal digits.
bool ParseOctal(const char* field, size_t width, uint64_t& value) {
  // For example "00000001750" followed by a NUL gives 1000. A field without digits, or with
  // anything but blanks and NULs after them, is refused rather than read as 0.
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  const size_t first = i;
  uint64_t result = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Above this value the shift by three would push bits out at the top.
    if (result > (UINT64_MAX >> 3)) return false;
    result = (result << 3) | static_cast<uint64_t>(field[i] - '0');
  }
  if (i == first) return false;
  for (; i < width; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return false;
  }
  value = result;
  return true;
}

bool IsZeroBlock(const char* block) {
  for (size_t i = 0; i < kBlock; ++i) {
    if (block[i] != 0) return false;
  }
  return true;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing past
// U+10FFFF. Calls <onChar> with each character's bytes, <onBad> with each byte that is none.
template <class OnChar, class OnBad>
void WalkUtf8(const std::string& text, OnChar onChar, OnBad onBad) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // The lead byte sets the length, the smallest value allowed for that length and the first
    // payload bits. C0 and C1 are left out because they could only begin overlong forms; a
    // continuation byte keeps length 0 and so counts as bad.
    const unsigned char c = b[i];
    size_t length = 0;
    uint32_t min = 0;
    uint32_t value = 0;
    if (c < 0x80) {
      length = 1;
      value = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, min = 0x80, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, min = 0x800, value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, min = 0x10000, value = c & 0x07;
    }
    bool ok = length != 0 && i + length <= n;
    for (size_t k = 1; ok && k < length; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      value = (value << 6) | (b[i + k] & 0x3F);
    }
    // The bytes E0 80 AF decode to 0x2F, which is below the 0x800 that three bytes must reach, so
    // the form is overlong and refused.
    if (ok && length > 1 &&
        (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)))
      ok = false;
    if (ok) {
      onChar(i, length);
      i += length;
    } else {
      // Only the lead byte is given up and the walk resumes at the next one, so E9 41 is shown as
      // "<E9>A" and the letter is not lost.
      onBad(c);
      ++i;
    }
  }
}

bool IsValidUtf8(const std::string& text) {
  bool valid = true;
  WalkUtf8(text, [](size_t, size_t) {}, [&valid](unsigned char) { valid = false; });
  return valid;
}

// The name for a message: bytes that are no UTF-8 as "<E9>".
std::string ShowInvalidUtf8(const std::string& text) {
  std::string shown;
  WalkUtf8(
      text, [&](size_t at, size_t length) { shown.append(text, at, length); },
      [&shown](unsigned char c) {
        static const char kHex[] = "0123456789ABCDEF";
        shown += '<';
        shown += kHex[c >> 4];
        shown += kHex[c & 15];
        shown += '>';
      });
  return shown;
}

// A PAX number: decimal digits only.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  // Nineteen digits reach at most 9999999999999999999, which still fits in 64 bits, so the loop
  // needs no overflow check.
  if (text.empty() || text.size() > 19) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  value = result;
  return true;
}

std::wstring Join(const std::wstring& destination, const std::wstring& relative) {
  // Trailing separators are dropped so that exactly one stands between the parts: "C:\out\" and
  // "a\b" give "C:\out\a\b". Cutting at the last backslash later on relies on this.
  std::wstring path = destination;
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path + L"\\" + relative;
}

// Applied just before a path is handed to the system or the writer; the members and the pending
// set keep the plain form, so that comparisons match.
std::wstring ForCreate(const std::wstring& path) {
  return path.size() > kPlainPathLimit ? MakeExtendedLengthPath(path) : path;
}

// Windows normally treats names that differ only in case as the same file, so the pending set is
// filled and searched with lower-case paths.
std::wstring Folded(const std::wstring& path) {
  std::wstring folded = path;
  if (!folded.empty()) CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

}  // namespace

TarExtractor::TarExtractor(std::wstring destination)
    : destination_(std::move(destination)),
      writer_(std::make_unique<DeferredFileWriter>(kWriterThreads, kMaxQueuedBytes)) {
  Utils::EnsureDirectory(destination_, false);
  header_.reserve(kBlock);
}

// The writer goes first: it finishes the files already handed to it.
TarExtractor::~TarExtractor() {
  AbandonOpenFile();
  writer_.reset();
}

// A file whose data stopped coming (the archive failed or ended inside it) is removed rather
// than left looking complete.
void TarExtractor::AbandonOpenFile() {
  // The flag is set only between a file's first piece and its last. Bytes that are merely buffered
  // have made no file yet, and clearing the flag keeps the destructor from aborting again after
  // Finish.
  if (!fileOpen_) return;
  fileOpen_ = false;
  writer_->Submit(fileTag_, ForCreate(outputPath_), {}, DeferredFileWriter::Piece::kAbort);
}

// Always returns false so that callers can write "return Fail(...)". The kFailed state makes later
// Feed calls return false without reading anything.
bool TarExtractor::Fail(std::string message, std::string code, DWORD osError) {
  if (osError != 0) message += " (os_error=" + std::to_string(osError) + ")";
  message_ = std::move(message);
  code_ = std::move(code);
  osError_ = osError;
  state_ = kFailed;
  fileBytes_.clear();
  return false;
}

std::string TarExtractor::ErrorCodeText() const {
  return Utils::ArchiveErrorCodeText(code_, osError_);
}

bool TarExtractor::Feed(const char* bytes, size_t count) {
  // A handler may take no bytes, as OnPadding does when padding_ is 0, but it then changes the
  // state, so the loop still moves on. Bytes after the end block are left unread and count as
  // success.
  while (count > 0 && state_ != kEnd && state_ != kFailed) {
    bool ok = true;
    switch (state_) {
      case kHeader:
        ok = OnHeader(bytes, count);
        break;
      case kData:
        ok = OnData(bytes, count);
        break;
      case kPadding:
        ok = OnPadding(bytes, count);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return state_ != kFailed;
}

bool TarExtractor::Finish(std::string& message) {
  // The order matters: the abort is queued first so that Drain covers it too, and failures are
  // read only once the writer has nothing left to do.
  AbandonOpenFile();
  if (state_ != kFailed) {
    writer_->Drain();
    // The result is not needed here, because a failure moves state_ from kEnd to kFailed and the
    // test below then reports it.
    CheckWriterFailures();
  }
  if (state_ == kEnd) return true;
  // With no failure recorded and no end block seen, the input simply stopped early.
  if (code_.empty()) {
    message_ = "tar archive is missing the end-of-archive marker";
    code_ = "tar_missing_end_marker";
  }
  message = message_;
  return false;
}

bool TarExtractor::OnHeader(const char*& bytes, size_t& count) {
  // A header may be split between Feed calls, say 200 bytes and then 312; nothing is parsed until
  // all 512 are there.
  const size_t take = std::min(kBlock - header_.size(), count);
  header_.append(bytes, take);
  bytes += take;
  count -= take;
  if (header_.size() < kBlock) return true;
  std::string block;
  block.swap(header_);
  header_.reserve(kBlock);
  return ParseHeader(block.data());
}

bool TarExtractor::ParseHeader(const char* block) {
  if (IsZeroBlock(block)) {
    state_ = kEnd;  // one end block is enough; what follows is ignored
    return true;
  }
  uint64_t stored = 0;
  if (!ParseOctal(block + 148, 8, stored))
    return Fail("invalid tar header checksum field", "tar_header_checksum_invalid");
  uint64_t sum = 0;
  // The checksum covers the header with its own eight bytes counted as blanks, which add 256. The
  // other bytes are summed as unsigned, or names with bytes above 0x7F would give a different sum.
  for (size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? 0x20u : static_cast<unsigned char>(block[i]);
  if (sum != stored) return Fail("tar header checksum mismatch", "tar_header_checksum_invalid");
  if (!ParseOctal(block + 124, 12, entrySize_))
    return Fail("invalid tar entry size", "tar_entry_size_invalid");
  remaining_ = entrySize_;
  // Data fills whole blocks: a size of 1000 leaves 488 bytes in the last one and needs 24 of
  // padding, while 1024 needs none thanks to the outer remainder.
  padding_ = (kBlock - entrySize_ % kBlock) % kBlock;
  entryName_.clear();
  const char type = block[156];

  if (type == 'g' || type == 'x') {
    if (entrySize_ > kMaxPaxBytes)
      return Fail("tar PAX header too large: " + std::to_string(entrySize_) + " bytes",
                  "tar_pax_header_too_large");
    kind_ = kPax;
    paxType_ = type;
    paxData_.clear();
    state_ = entrySize_ != 0 ? kData : kPadding;
    // OnData never runs for an empty extended header, so it is finished here. With no records it
    // cannot hold a bad size, which is why the result is not tested.
    if (entrySize_ == 0) FinishEntry();
    return true;
  }

  // Only the extended header just before an entry names it. A global header's path is not
  // taken: applied to every later entry it would write them all onto one file.
  PaxAttributes attributes = std::move(nextPax_);
  // Moving copies the flags and leaves them set, so the member is reset by hand; otherwise a path
  // or size would carry over to the entry after this one.
  nextPax_ = PaxAttributes();
  if (attributes.hasPath) {
    entryName_ = attributes.path;
  } else {
    // Long names are split over two fields: the prefix "a/b" and the name "c.txt" give
    // "a/b/c.txt".
    entryName_ = Field(block, 0, 100);
    const std::string prefix = Field(block, 345, 155);
    if (!prefix.empty()) entryName_ = prefix + "/" + entryName_;
  }
  // The PAX size replaces the one in the header, and the padding has to follow it, or the next
  // header would be looked for at the wrong offset.
  if (attributes.hasSize) {
    entrySize_ = attributes.size;
    remaining_ = entrySize_;
    padding_ = (kBlock - entrySize_ % kBlock) % kBlock;
  }

  // Two names that differ only in their undecodable bytes would become one.
  if (!IsValidUtf8(entryName_))
    return Fail("tar entry name is not valid UTF-8: " + ShowInvalidUtf8(entryName_),
                "tar_entry_name_invalid");
  return StartEntry(type, Utils::Utf8ToWide(entryName_), attributes);
}

// What the entry's type asks for, below the destination; the entry's data follows.
bool TarExtractor::StartEntry(char type, const std::wstring& wideName, const PaxAttributes& attributes) {
  std::wstring relative;
  // An entry for the destination itself makes nothing, but its data is still skipped so that the
  // next header is found.
  if (Utils::NamesExtractionFolder(wideName)) {
    kind_ = kDiscard;
  } else if (!Utils::RelativeArchiveEntryPath(wideName, relative) ||
             (wideName.empty() != entryName_.empty())) {
    return Fail("unsafe tar entry path: " + entryName_, "tar_unsafe_entry_path");
  } else if (attributes.sparse || globalSparse_) {
    // Written as stored, the file would hold the packed pieces instead of its content.
    const std::string& name = attributes.sparseName.empty() ? entryName_ : attributes.sparseName;
    return Fail("unsupported sparse tar entry (GNU.sparse records): " + ShowInvalidUtf8(name),
                "tar_entry_type_unsupported");
  } else if ((type == '\0' || type == '0') && entryName_.back() == '/') {
    // Old archivers wrote folders as regular files named with a trailing "/", and some put a
    // size there that no data follows.
    if (!StartFolder(relative)) return false;
    // The stated size is dropped, so the block right after this header is read as the next header.
    remaining_ = 0;
    padding_ = 0;
  } else if (type == '\0' || type == '0') {
    // The name is checked before anything is created, so a colliding entry leaves no folder
    // behind.
    if (!CheckNewName(relative, false)) return false;
    const std::wstring joined = Join(destination_, relative);
    outputPath_ = joined;
    // Join has put a backslash in front of the relative part, so the search always finds one and
    // the cut gives the parent folder.
    const size_t cut = joined.find_last_of(L'\\');
    if (!MakeFolder(joined.substr(0, cut)))
      return Fail("cannot create parent directory for entry: " + entryName_,
                  "tar_create_directory_failed", GetLastError());
    // Looking here stops the extraction soon after an earlier file failed, instead of only at the
    // end.
    if (!CheckWriterFailures()) return false;
    // Bounded bookkeeping: now and then everything is written and the list starts afresh.
    if (pendingFiles_.size() >= kMaxPendingFiles) {
      writer_->Drain();
      pendingFiles_.clear();
    }
    pendingFiles_.insert(Folded(joined));
    // The tag is the file's index in fileNames_, which is how CheckWriterFailures finds the name
    // again; removing names from the list would break that link.
    fileTag_ = static_cast<int>(fileNames_.size());
    fileNames_.push_back(entryName_);
    fileStarted_ = false;
    fileBytes_.clear();
    // The reservation is limited to one piece, so a huge size in the header does not ask for that
    // much memory.
    fileBytes_.reserve(static_cast<size_t>(std::min<uint64_t>(entrySize_, kPieceBytes)));
    kind_ = kFile;
  } else if (type == '5') {
    if (!StartFolder(relative)) return false;
  } else if (type == '2') {
    return Fail("symbolic link entries are not supported on Windows: " + entryName_,
                "tar_symlink_unsupported");
  } else {
    return Fail(std::string("unsupported tar entry type '") + type + "': " + entryName_,
                "tar_entry_type_unsupported");
  }

  // With data to come, OnData finishes the entry. Without it the entry is finished here, which is
  // how an empty file gets submitted.
  if (remaining_ != 0) {
    state_ = kData;
    return true;
  }
  if (!FinishEntry()) return false;
  // Set only after FinishEntry succeeded, since it would otherwise overwrite kFailed.
  state_ = kPadding;
  return true;
}

bool TarExtractor::StartFolder(const std::wstring& relative) {
  if (!CheckNewName(relative, true)) return false;
  if (!MakeFolder(Join(destination_, relative)))
    return Fail("cannot create directory: " + entryName_, "tar_create_directory_failed",
                GetLastError());
  // Data that a folder entry may carry is skipped, not stored.
  kind_ = kDiscard;
  return true;
}

void TarExtractor::WaitForPendingFileAt(const std::wstring& folder) {
  // A writer thread may not yet have created a file that lies on this folder's path. Waiting for
  // it makes the outcome of creating the folder independent of how far the threads have got.
  if (pendingFiles_.empty()) return;
  std::wstring at = Folded(folder);
  const std::wstring root = Folded(destination_);
  // Goes up one level at a time: for "C:\out\a\b" below "C:\out" it looks up "c:\out\a\b" and
  // "c:\out\a", then stops at the root's length.
  while (at.size() > root.size()) {
    if (pendingFiles_.count(at)) {
      writer_->Drain();
      pendingFiles_.clear();
      return;
    }
    at.resize(at.find_last_of(L'\\'));
  }
}

bool TarExtractor::CheckNewName(const std::wstring& relative, bool isFolder) {
  std::wstring earlier;
  // Add both tests the name and records it, so it must run just once for an entry.
  const Utils::ArchiveEntryNames::Clash clash = names_.Add(relative, isFolder, &earlier);
  if (clash == Utils::ArchiveEntryNames::Clash::kNone) return true;
  return Fail("tar entry name collides with an earlier entry: " + entryName_ + " " +
                  Utils::ArchiveEntryNames::Describe(clash, earlier),
              "tar_entry_name_collision");
}

bool TarExtractor::MakeFolder(const std::wstring& path) {
  // Files of one folder usually follow each other, and this saves a system call for each of them.
  // lastFolder_ is set only after success, so it can be relied on.
  if (path == lastFolder_ || path == destination_) return true;
  WaitForPendingFileAt(path);
  // Plain creation first: a folder of an archive is nearly always in a folder made just before.
  if (!CreateDirectoryW(ForCreate(path).c_str(), nullptr)) {
    // Saved at once, because the folder test may change the last error. A folder that already
    // exists counts as success.
    const DWORD error = GetLastError();
    if (!Utils::IsDirectory(ForCreate(path))) {
      // The zero shows afterwards whether EnsureDirectory, which is tried when plain creation
      // fails, left an error of its own. If not, the first one is restored, as the callers put
      // GetLastError into their message.
      SetLastError(0);
      if (!Utils::EnsureDirectory(path, false)) {
        const DWORD last = GetLastError();
        SetLastError(last != 0 ? last : error);
        return false;
      }
    }
  }
  lastFolder_ = path;
  return true;
}

void TarExtractor::SubmitFileBytes(bool last) {
  using Piece = DeferredFileWriter::Piece;
  Piece piece;
  // A file of 2.5 MiB goes out as kFirst, kMore and kLast, one of at most 1 MiB as a single
  // kWhole.
  if (last) {
    piece = fileStarted_ ? Piece::kLast : Piece::kWhole;
  } else {
    piece = fileStarted_ ? Piece::kMore : Piece::kFirst;
  }
  fileStarted_ = true;
  fileOpen_ = !last;
  std::vector<char> bytes;
  // The swap hands the buffer over without copying it and leaves an empty one for the next piece.
  bytes.swap(fileBytes_);
  writer_->Submit(fileTag_, ForCreate(outputPath_), std::move(bytes), piece);
  if (!last) fileBytes_.reserve(kPieceBytes);
}

bool TarExtractor::CheckWriterFailures() {
  if (!writer_->HasFailures()) return true;
  std::vector<DeferredFileWriter::Failure> failures = writer_->TakeFailures();
  if (failures.empty()) return true;
  // Several threads may have failed in any order; the lowest tag is the file that came first in
  // the archive, so that one is reported.
  const auto first = std::min_element(
      failures.begin(), failures.end(),
      [](const auto& a, const auto& b) { return a.tag < b.tag; });
  const std::string& name = fileNames_[static_cast<size_t>(first->tag)];
  if (first->stage == DeferredFileWriter::Stage::kWrite)
    return Fail("failed writing file data for entry: " + name, "tar_write_file_failed",
                first->windowsError);
  return Fail("cannot create file: " + name, "tar_create_file_failed", first->windowsError);
}

bool TarExtractor::OnData(const char*& bytes, size_t& count) {
  // The chunk may reach past this entry, so no more than the entry's remaining bytes are taken;
  // the rest belongs to the padding and the next header.
  const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, count));
  if (kind_ == kFile) {
    size_t done = 0;
    while (done < take) {
      // remaining_ is reduced only after the loop, so remaining_ - done is what the file still
      // lacks. A full buffer therefore stays only when the file is complete, and FinishEntry sends
      // it as the closing piece.
      const size_t room = kPieceBytes - std::min(kPieceBytes, fileBytes_.size());
      const size_t part = std::min(room == 0 ? kPieceBytes : room, take - done);
      fileBytes_.insert(fileBytes_.end(), bytes + done, bytes + done + part);
      done += part;
      // A whole piece goes out unless it is the file's last: the last one closes the file.
      if (fileBytes_.size() >= kPieceBytes && remaining_ - done > 0) SubmitFileBytes(false);
    }
  } else if (kind_ == kPax) {
    paxData_.append(bytes, take);
  }
  // Reached for discarded entries as well: their bytes are stepped over without being kept.
  bytes += take;
  count -= take;
  remaining_ -= take;
  if (remaining_ != 0) return true;
  if (!FinishEntry()) return false;
  state_ = kPadding;
  return true;
}

bool TarExtractor::OnPadding(const char*& bytes, size_t& count) {
  // Without padding this takes nothing and only switches to the next header.
  const size_t take = static_cast<size_t>(std::min<uint64_t>(padding_, count));
  bytes += take;
  count -= take;
  padding_ -= take;
  if (padding_ == 0) state_ = kHeader;
  return true;
}

bool TarExtractor::FinishEntry() {
  if (kind_ == kFile) {
    SubmitFileBytes(true);
    // The failure found here may belong to an earlier file, as this one was only just queued.
    return CheckWriterFailures();
  }
  if (kind_ == kPax) {
    PaxAttributes parsed = ParsePax(paxData_);
    paxData_.clear();
    // A size that cannot be read would leave the end of the next entry unknown, so the archive
    // fails here.
    if (parsed.badSize) return Fail("invalid tar entry size", "tar_entry_size_invalid");
    // A second 'x' header replaces the first as a whole, while a 'g' header in between leaves the
    // waiting attributes alone. Of a global header only the sparse mark is used, and it applies to
    // the entries that follow.
    if (paxType_ == 'x') nextPax_ = std::move(parsed);
    if (paxType_ == 'g' && parsed.sparse) globalSparse_ = true;
  }
  return true;
}

TarExtractor::PaxAttributes TarExtractor::ParsePax(const std::string& data) {
  PaxAttributes result;
  size_t p = 0;
  while (p < data.size()) {
    const size_t blank = data.find(' ', p);
    // A malformed record ends the parsing without an error, and the attributes read before it are
    // kept.
    if (blank == std::string::npos || blank == p) break;
    uint64_t length = 0;
    bool digits = true;
    for (size_t i = p; i < blank; ++i) {
      const char c = data[i];
      if (c < '0' || c > '9' || length > 0x1999999999999999ull) {
        digits = false;
        break;
      }
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits) break;
    const uint64_t digitCount = blank - p;
    // The length counts its own digits, the blank and the newline: "12 path=abc" plus a newline is
    // 12 bytes. It must cover at least digits and blank, so that p always advances, and must stay
    // within the data.
    if (length == 0 || length < digitCount + 1 || length > data.size() - p) break;
    size_t end = p + static_cast<size_t>(length);
    size_t valueEnd = end;
    if (data[end - 1] == '\n') --valueEnd;
    const size_t keyStart = blank + 1;
    const size_t equals = data.find('=', keyStart);
    // The search may run on into a later record, so an equals sign at or past valueEnd does not
    // count. The first one splits the record, and the value may contain more.
    if (equals != std::string::npos && equals < valueEnd) {
      const std::string key = data.substr(keyStart, equals - keyStart);
      const std::string value = data.substr(equals + 1, valueEnd - equals - 1);
      if (key == "path") {
        result.hasPath = true;
        result.path = value;
      } else if (key == "linkpath") {
        result.hasLinkPath = true;
        result.linkPath = value;
      } else if (key == "size") {
        result.hasSize = ParseDecimal(value, result.size);
        // Once set, the mark stays even if a later size record is good, and FinishEntry then
        // refuses the header.
        if (!result.hasSize) result.badSize = true;
      } else if (key.rfind("GNU.sparse.", 0) == 0) {
        result.sparse = true;
        if (key == "GNU.sparse.name") result.sparseName = value;
      }
    }
    p = end;
  }
  return result;
}

}  // namespace Utils
