/*
 * Answers the 7-Zip library's calls while it opens and extracts an archive. For each item the
 * library asks GetStream for a place to write, announces the operation, and ends with
 * SetOperationResult, which closes the stream and hands the file's time and attributes on. Files
 * are written by a DeferredFileWriter on its own threads, so a failure can surface items later;
 * CheckWrites collects such failures at both ends of an item. The first failure recorded stays in
 * errorCode_ and errorMessage_. After the library returns, FinishWrites must run, because it waits
 * for the writers and counts the finished files.
 */
#include "foundation/archive/SevenZipCallbacks.h"

#include <oleauto.h>

#include <algorithm>

#include "foundation/archive/ArchiveErrorCode.h"
#include "foundation/archive/ArchivePathRule.h"
#include "foundation/archive/SevenZipStreams.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/LongPathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"

namespace Utils {
namespace {

// Texts from the library and the archive are arguments, never the format.
void LogText(const std::wstring& text) { LogInfo(L"%s", text.c_str()); }

// The code of an item result the library reported.
std::string OperationResultCode(Int32 result) {
  namespace R = NArchive::NExtract::NOperationResult;
  switch (result) {
    case R::kUnsupportedMethod:
      return "7z_unsupported_method";
    case R::kDataError:
      return "7z_data_error";
    case R::kCRCError:
      return "7z_crc_failed";
    case R::kUnavailable:
      return "7z_unavailable_data";
    case R::kUnexpectedEnd:
      return "7z_unexpected_end";
    case R::kDataAfterEnd:
      return "7z_data_after_end";
    case R::kIsNotArc:
      return "7z_is_not_archive";
    case R::kHeadersError:
      return "7z_headers_error";
    default:
      // A result without a name keeps its number: 42 gives "7z_item_error_42".
      return "7z_item_error_" + std::to_string(result);
  }
}

// 7-Zip keeps a Unix mode in the high word when this bit is set.
constexpr UInt32 kUnixModeInAttributes = 0x8000;

bool IsLinkItem(bool attributesDefined, UInt32 attributes) {
  // Without defined attributes the value may be left over from the previous item, so it is not
  // looked at.
  if (!attributesDefined) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  // The file type sits in the top four bits of the Unix mode. For 0xA1FF8000 the marker bit is set
  // and the high word is 0120777 in octal, which masks to 0120000, a symbolic link; a regular file
  // gives 0100000.
  return (attributes & kUnixModeInAttributes) && ((attributes >> 16) & 0170000) == 0120000;
}

const wchar_t* OperationResultText(Int32 result) {
  switch (result) {
    case NArchive::NExtract::NOperationResult::kUnsupportedMethod:
      return L"Unsupported Method";
    case NArchive::NExtract::NOperationResult::kDataError:
      return L"Data Error";
    case NArchive::NExtract::NOperationResult::kCRCError:
      return L"CRC Failed";
    case NArchive::NExtract::NOperationResult::kUnavailable:
      return L"Unavailable data";
    case NArchive::NExtract::NOperationResult::kUnexpectedEnd:
      return L"Unexpected end of data";
    case NArchive::NExtract::NOperationResult::kDataAfterEnd:
      return L"There are some data after the end of the payload data";
    case NArchive::NExtract::NOperationResult::kIsNotArc:
      return L"Is not archive";
    case NArchive::NExtract::NOperationResult::kHeadersError:
      return L"Headers Error";
    default:
      // Null tells the caller to show the number instead.
      return nullptr;
  }
}

constexpr int kWriterThreads = 4;
// Bytes waiting for the writers. Decoding is slower than writing here, so the writers keep up
// with a short queue, and the decoder's dictionary (up to 32 MiB for 7zz's default) already
// takes most of the installer's memory budget.
constexpr size_t kMaxQueuedBytes = 2u << 20;

// Beyond this length CreateFileW needs the "\\?\" form.
std::wstring ForCreate(const std::wstring& path) {
  // MAX_PATH counts the terminating null, so 259 characters still pass unchanged and 260 get the
  // long form.
  return path.size() > MAX_PATH - 1 ? MakeExtendedLengthPath(path) : path;
}

// What a file's attributes may carry; the rest belongs to the file system.
constexpr DWORD kFileAttributesSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HRESULT AnswerPassword(bool defined, const std::wstring& password, BSTR* out) {
  // Stops the operation rather than trying an empty password, which would be a different answer
  // from having none.
  if (!defined) {
    LogText(L"Error: Password is not defined");
    return E_ABORT;
  }
  *out = SysAllocString(password.c_str());
  // The string becomes the library's to free, as COM does with BSTR results.
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDMETHODIMP CArchiveOpenCallback::QueryInterface(REFIID iid, void** out) throw() {
  // The class has two COM bases, and each could serve as IUnknown. The same one is given each
  // time, since COM compares IUnknown pointers to tell whether two interfaces are one object.
  if (iid == IID_IUnknown) {
    *out = static_cast<IArchiveOpenCallback*>(this);
  } else if (iid == IID_ICryptoGetTextPassword) {
    *out = static_cast<ICryptoGetTextPassword*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CArchiveOpenCallback::Release() throw() {
  const ULONG left = --refs_;
  // The object deletes itself, so it must come from new. The count is kept in a local because
  // refs_ is gone after the delete.
  if (left == 0) delete this;
  return left;
}

// Progress while opening is not shown; S_OK just lets the library continue.
STDMETHODIMP CArchiveOpenCallback::SetTotal(const UInt64*, const UInt64*) throw() { return S_OK; }
STDMETHODIMP CArchiveOpenCallback::SetCompleted(const UInt64*, const UInt64*) throw() { return S_OK; }

STDMETHODIMP CArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) throw() {
  return AnswerPassword(passwordDefined_, password_, password);
}

CArchiveExtractCallback::~CArchiveExtractCallback() {
  // The open stream was built on the writer, so it is closed and released while the writer still
  // exists. The archive reference taken in Init goes last.
  ReleaseStream();
  writer_.reset();  // finishes what it was handed
  if (archive_) archive_->Release();
}

void CArchiveExtractCallback::Init(IInArchive* archive, const std::wstring& destination,
                                   ProgressCallback callback, int from, int to) {
  // The new reference is taken before the old one is dropped, so passing the archive already held
  // cannot free it in between.
  if (archive) archive->AddRef();
  if (archive_) archive_->Release();
  archive_ = archive;
  destination_ = destination;
  // GetStream appends relative paths directly, so the destination has to end in a separator.
  if (!destination_.empty() && destination_.back() != L'\\' && destination_.back() != L'/')
    destination_ += L'\\';
  callback_ = std::move(callback);
  from_ = from;
  to_ = to;
  writer_ = std::make_unique<DeferredFileWriter>(kWriterThreads, kMaxQueuedBytes,
                                                 DeferredFileWriter::Replace::kDeleteFirst);
}

HRESULT CArchiveExtractCallback::CheckWrites() {
  // Once a write has failed, writeResult_ stays E_ABORT, and later calls return it even with no
  // new failures.
  if (!writer_ || !writer_->HasFailures()) return writeResult_;
  std::vector<DeferredFileWriter::Failure> failures = writer_->TakeFailures();
  // Writers finish in any order, and FailItem keeps the first failure it is given. Sorting by tag,
  // which grows with each file, lets the earliest item of the batch name the error: with tags 5
  // and 2 waiting, 2 is reported.
  std::sort(failures.begin(), failures.end(),
            [](const auto& a, const auto& b) { return a.tag < b.tag; });
  for (const DeferredFileWriter::Failure& failure : failures) {
    // The writer removed what it had made of the file.
    const size_t tag = static_cast<size_t>(failure.tag);
    // The tag indexes fileItems_; one outside it gives an empty name, and the message then goes
    // without an item.
    const std::wstring item = tag < fileItems_.size() ? fileItems_[tag].name : std::wstring();
    if (tag < fileItems_.size()) fileItems_[tag].failed = true;
    std::wstring path = failure.path;
    // Drops the 4-character long-path prefix so that the log shows the ordinary path.
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    switch (failure.stage) {
      case DeferredFileWriter::Stage::kDelete:
        LogText(L"Error: Cannot delete output file");
        LogText(path);
        FailItem(item, "7z_delete_file_failed", L"cannot delete the file in the way",
                 failure.windowsError);
        break;
      case DeferredFileWriter::Stage::kWrite:
        FailItem(item, "7z_write_file_failed", L"writing the file failed", failure.windowsError);
        break;
      default:
        LogText(L"Error: Cannot open output file");
        LogText(path);
        FailItem(item, "7z_create_file_failed", L"cannot create file", failure.windowsError);
        break;
    }
    writeResult_ = E_ABORT;
  }
  return writeResult_;
}

bool CArchiveExtractCallback::FinishWrites() {
  ReleaseStream();
  if (!writer_) return true;
  // Drain comes before CheckWrites, otherwise failures of files still queued would be missed and
  // those files counted as complete.
  writer_->Drain();
  CheckWrites();
  // Only now is each kept file known to be on disk.
  for (FileItem& file : fileItems_) {
    if (!file.kept) continue;
    // Cleared so that a second call does not count the same file twice.
    file.kept = false;
    if (!file.failed) ++completedItems_;
  }
  return writeResult_ == S_OK;
}

STDMETHODIMP CArchiveExtractCallback::QueryInterface(REFIID iid, void** out) throw() {
  if (iid == IID_IUnknown) {
    *out = static_cast<IArchiveExtractCallback*>(this);
  } else if (iid == IID_ICryptoGetTextPassword) {
    *out = static_cast<ICryptoGetTextPassword*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CArchiveExtractCallback::Release() throw() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CArchiveExtractCallback::SetTotal(UInt64 total) throw() {
  total_ = total;
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::SetCompleted(const UInt64* completed) throw() {
  // A null pointer carries no news, and the last known position stays.
  if (completed) completed_ = *completed;
  return S_OK;
}

void CArchiveExtractCallback::ReleaseStream() {
  if (stream_) {
    stream_->Close(false, {});  // an item the library left unfinished: nothing of it stays
    stream_->Release();
    stream_ = nullptr;
  }
}

HRESULT CArchiveExtractCallback::Fail(const std::string& code, const std::wstring& reason,
                                      DWORD osError) {
  return FailItem(itemPath_, code, reason, osError);
}

HRESULT CArchiveExtractCallback::FailItem(const std::wstring& item, const std::string& code,
                                          const std::wstring& reason, DWORD osError) {
  // Later failures are often consequences of the first, so they do not replace it. A result is,
  // for example, "cannot create file: a/b.txt (os_error=5)".
  if (errorCode_.empty()) {
    errorCode_ = Utils::ArchiveErrorCodeText(code, osError);
    std::wstring shown = item;  // named as archives name items
    for (wchar_t& c : shown)
      if (c == L'\\') c = L'/';
    errorMessage_ = shown.empty() ? reason : reason + L": " + shown;
    if (osError != 0) errorMessage_ += L" (os_error=" + std::to_wstring(osError) + L")";
  }
  // The same answer whether or not the failure was recorded, so callers can return it straight to
  // the library.
  return E_ABORT;
}

HRESULT CArchiveExtractCallback::BadProperties() {
  // Records the failure like the others but answers E_FAIL in place of Fail's E_ABORT.
  Fail("7z_item_properties_invalid", L"the item's properties cannot be read");
  return E_FAIL;
}

void CArchiveExtractCallback::AbandonOpenFile() {
  // The writer removes the pieces it was given; a file not started was never created.
  ReleaseStream();
}

bool CArchiveExtractCallback::MakeFolders(const std::wstring& folder) {
  // Neighbouring items tend to share a folder, and remembering the last one saves the file system
  // calls. It is set after success alone, so a failed folder is tried again.
  if (folder == lastFolder_) return true;
  // Plain creation first: the item's parent nearly always exists already.
  if (!CreateDirectoryW(ForCreate(folder).c_str(), nullptr) && !Utils::IsDirectory(ForCreate(folder)) &&
      !Utils::EnsureDirectory(folder, false))
    return false;
  lastFolder_ = folder;
  return true;
}

STDMETHODIMP CArchiveExtractCallback::GetStream(UInt32 index, ISequentialOutStream** out,
                                                Int32 askMode) throw() {
  *out = nullptr;
  // A stream still open here belongs to an item that never got its result; closing it as not
  // complete discards that file before the next one starts.
  ReleaseStream();
  // A write that failed for an earlier item ends the extraction here, before anything more is
  // decoded.
  if (const HRESULT written = CheckWrites(); written != S_OK) return written;
  PROPVARIANT prop = {};
  if (archive_->GetProperty(index, kpidPath, &prop) != S_OK) return BadProperties();
  // An item may have no stored path, as in formats that pack a single stream; it then gets this
  // fixed name, which passes the path rule like any other.
  if (prop.vt == VT_EMPTY) {
    itemPath_ = L"[Content]";
  } else if (prop.vt == VT_BSTR) {
    itemPath_ = prop.bstrVal ? prop.bstrVal : L"";
  } else {
    PropVariantClear(&prop);
    return BadProperties();
  }
  // Frees the string just copied and empties prop for the next property.
  PropVariantClear(&prop);
  // With no stream given, the library tests or skips the item. The path is already set, so
  // messages can still name it.
  if (askMode != NArchive::NExtract::NAskMode::kExtract) return S_OK;

  // This property and the next ones follow one pattern: empty means not given and resets the flag,
  // the expected type is taken, and any other type is cleared and fails the item. Resetting
  // matters because these members live on from item to item.
  if (archive_->GetProperty(index, kpidAttrib, &prop) != S_OK) return BadProperties();
  if (prop.vt == VT_EMPTY) {
    attributesDefined_ = false;
  } else if (prop.vt == VT_UI4) {
    attributes_ = prop.ulVal;
    attributesDefined_ = true;
  } else {
    PropVariantClear(&prop);
    return BadProperties();
  }
  if (archive_->GetProperty(index, kpidIsDir, &prop) != S_OK) return BadProperties();
  if (prop.vt == VT_EMPTY) {
    isFolder_ = false;
  } else if (prop.vt == VT_BOOL) {
    isFolder_ = prop.boolVal != VARIANT_FALSE;
  } else {
    PropVariantClear(&prop);
    return BadProperties();
  }
  if (archive_->GetProperty(index, kpidMTime, &prop) != S_OK) return BadProperties();
  if (prop.vt == VT_EMPTY) {
    mtimeDefined_ = false;
  } else if (prop.vt == VT_FILETIME) {
    mtime_ = prop.filetime;
    mtimeDefined_ = true;
  } else {
    PropVariantClear(&prop);
    return BadProperties();
  }
  if (archive_->GetProperty(index, kpidSize, &prop) != S_OK) return BadProperties();
  const bool sizeOk = prop.vt == VT_EMPTY || prop.vt == VT_UI1 || prop.vt == VT_UI2 ||
                      prop.vt == VT_UI4 || prop.vt == VT_UI8;
  // The size may come in any of four widths; one that is not given becomes 0.
  const UInt64 itemSize = prop.vt == VT_UI8 ? prop.uhVal.QuadPart
                          : prop.vt == VT_UI4 ? prop.ulVal
                          : prop.vt == VT_UI2 ? prop.uiVal
                          : prop.vt == VT_UI1 ? prop.bVal : 0;
  PropVariantClear(&prop);
  if (!sizeOk) return BadProperties();

  // Everything lands below the destination, or nothing is written at all.
  std::wstring relative;
  if (isFolder_ && Utils::NamesExtractionFolder(itemPath_)) {
    fullPath_ = destination_;  // the destination itself, which exists
    return S_OK;
  }
  if (!Utils::RelativeArchiveEntryPath(itemPath_, relative)) {
    LogText(L"Error: Unsafe item path");
    LogText(itemPath_);
    return Fail("7z_unsafe_entry_path", L"unsafe item path");
  }
  if (IsLinkItem(attributesDefined_, attributes_))
    return Fail("7z_symlink_unsupported", L"symbolic link items are not supported on Windows");
  // Two items that Windows would write to one place: the second is refused, not merged.
  std::wstring earlier;
  // Added in normalized form, after the path and link checks, so refused items never enter the set
  // of names.
  const Utils::ArchiveEntryNames::Clash clash = names_.Add(relative, isFolder_, &earlier);
  if (clash != Utils::ArchiveEntryNames::Clash::kNone)
    return Fail("7z_entry_name_collision",
                L"item name collides with an earlier item " +
                    Utils::Utf8ToWide(Utils::ArchiveEntryNames::Describe(clash, earlier)));
  fullPath_ = destination_ + relative;
  const size_t cut = fullPath_.find_last_of(L'\\');
  const std::wstring parent = fullPath_.substr(0, cut);
  if (isFolder_) {
    if (!MakeFolders(fullPath_)) {
      const DWORD error = GetLastError();
      LogText(L"Error: Cannot create output folder");
      LogText(fullPath_);
      return Fail("7z_create_directory_failed", L"cannot create folder", error);
    }
    return S_OK;
  }
  // An item directly in the destination needs no folder: for "C:\out\a.txt" the parent is
  // "C:\out", which with its separator equals the destination "C:\out\".
  if (parent + L"\\" != destination_ && !MakeFolders(parent)) {
    const DWORD error = GetLastError();
    LogText(L"Error: Cannot create output folder");
    LogText(parent);
    return Fail("7z_create_directory_failed", L"cannot create the item's folder", error);
  }
  // The writer replaces a file already there (read-only mark cleared) and reports what fails.
  const int tag = static_cast<int>(fileItems_.size());
  // The tag just taken is this entry's index, which is how CheckWrites finds the item again.
  // Entries may be appended but not removed or reordered while writes are pending.
  fileItems_.push_back(FileItem{itemPath_});
  auto* stream = new COutFileStream(*writer_, tag, ForCreate(fullPath_), delivered_);
  stream->Expect(itemSize);
  stream_ = stream;
  // Two references exist from here on, the library's and this one. Ours lets SetOperationResult
  // close the file after the library has let go of its own.
  stream_->AddRef();
  *out = stream;  // the reference made by new goes to the library
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::PrepareOperation(Int32 askMode) throw() {
  // Remembered for SetOperationResult, which must not set attributes or count items in a test or
  // skip pass.
  extractMode_ = askMode == NArchive::NExtract::NAskMode::kExtract;
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::SetOperationResult(Int32 result) throw() {
  if (result != NArchive::NExtract::NOperationResult::kOK) {
    LogText(L"  :  ");
    if (const wchar_t* text = OperationResultText(result)) {
      LogText(L"Error : ");
      LogText(text);
    } else {
      LogText(L"Error #");
      LogText(std::to_wstring(result));
    }
    ++failedItems_;
    const wchar_t* text = OperationResultText(result);
    // The answer is ignored on purpose of the flow: a bad item is recorded and counted in
    // failedItems_, while the return value at the end depends on the writes alone, so the library
    // may go on to other items.
    Fail(OperationResultCode(result), text ? text : L"Error #" + std::to_wstring(result));
  }
  const bool ok = result == NArchive::NExtract::NOperationResult::kOK;
  if (stream_) {
    // A file whose data failed its check is not left looking like an installed one.
    DeferredFileWriter::Details details;
    if (ok && mtimeDefined_) {
      details.hasLastWrite = true;
      details.lastWrite = mtime_;
    }
    if (ok && attributesDefined_) {
      // With any of the top four bits set, the high word is taken as a Unix mode and just the low
      // 14 bits are kept: 0x81A48020 becomes 0x20, the archive attribute. Other values pass whole
      // to the mask below.
      const UInt32 applied = (attributes_ & 0xF0000000u) ? (attributes_ & 0x3FFFu) : attributes_;
      details.attributes = applied & kFileAttributesSettable;
      // If the mask leaves nothing, NORMAL stands for a file without special attributes.
      if (details.attributes == 0) details.attributes = FILE_ATTRIBUTE_NORMAL;
    }
    // Closing with false drops the file, and the details then stay empty.
    stream_->Close(ok, details);
    stream_->Release();
    stream_ = nullptr;
    // Counted by FinishWrites, once the writer has it on disk.
    if (ok) fileItems_.back().kept = true;
  } else {
    // No stream in extract mode means a folder, for instance, whose attributes are set here
    // directly because the writer never sees it.
    if (extractMode_ && attributesDefined_) {
      const UInt32 applied = (attributes_ & 0xF0000000u) ? (attributes_ & 0x3FFFu) : attributes_;
      SetFileAttributesW(ForCreate(fullPath_).c_str(), applied);
    }
    if (ok && extractMode_) ++completedItems_;
  }
  if (total_ != 0 && callback_) {
    // From 20 to 80 with half of the total done gives 20 + 60 * 1/2 = 50. A reversed range counts
    // as width 0, since a negative one would wrap when made unsigned.
    const UInt64 span = static_cast<UInt64>(std::max(0, to_ - from_));
    // Takes whichever count is further on, the library's or the bytes delivered to the streams,
    // and never more than the total.
    const UInt64 done = std::min(std::max(completed_, delivered_), total_);
    const UInt64 value = static_cast<UInt64>(from_) + span * done / total_;
    callback_(std::min(static_cast<int>(value), to_), itemPath_);
  }
  return CheckWrites();
}

STDMETHODIMP CArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) throw() {
  const HRESULT answer = AnswerPassword(passwordDefined_, password_, password);
  // Recorded here because the library sees just the result code; an earlier failure still keeps
  // its place.
  if (answer != S_OK) Fail("7z_password_not_defined", L"encrypted, and no password is given");
  return answer;
}

}  // namespace Utils
