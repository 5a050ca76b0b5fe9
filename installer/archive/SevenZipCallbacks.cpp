/*
 * Receives the 7-Zip library's calls while an archive is opened and extracted, and turns them into
 * folders, files and progress. For an extracted file GetStream reads the properties, checks the
 * path and hands out a stream, and SetOperationResult closes that stream with the file's time and
 * attributes. The data goes to a writer with threads of its own, so a failed write can show up
 * while a later item is handled. CheckWrites picks such failures up, and FinishWrites catches the
 * last ones. Init has to come before the first item.
 */
#include "installer/archive/SevenZipCallbacks.h"

#include <oleauto.h>

#include <algorithm>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ArchivePathRule.h"
#include "foundation/utils/FolderUtils.h"
#include "installer/archive/LongPathUtils.h"
#include "installer/archive/SevenZipStreams.h"

namespace InstallUtils {
namespace {

// Texts from the library and the archive are arguments, never the format.
void LogText(const std::wstring& text) { LogInfo(L"%s", text.c_str()); }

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
      return nullptr;
  }
}

constexpr int kWriterThreads = 4;
// Bytes waiting for the writers: enough to keep them busy, small enough for the installer's
// memory budget.
constexpr size_t kMaxQueuedBytes = 8u << 20;

// Beyond this length CreateFileW needs the "\\?\" form.
std::wstring ForCreate(const std::wstring& path) {
  // MAX_PATH is 260 and counts the closing null: a path of 259 characters stays as it is, one of
  // 260 gets the prefix.
  return path.size() > MAX_PATH - 1 ? MakeExtendedLengthPath(path) : path;
}

// What a file's attributes may carry; the rest belongs to the file system.
constexpr DWORD kFileAttributesSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                          FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The string in <out> belongs to the caller, which frees it with SysFreeString. Without a defined
// password E_ABORT stops the work.
HRESULT AnswerPassword(bool defined, const std::wstring& password, BSTR* out) {
  if (!defined) {
    LogText(L"Error: Password is not defined");
    return E_ABORT;
  }
  *out = SysAllocString(password.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// IUnknown is answered through one fixed base, since both interfaces contain an IUnknown and COM
// requires the same pointer each time. A successful query adds a reference that the caller has to
// release.
STDMETHODIMP CArchiveOpenCallback::QueryInterface(REFIID iid, void** out) throw() {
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
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CArchiveOpenCallback::SetTotal(const UInt64*, const UInt64*) throw() { return S_OK; }
STDMETHODIMP CArchiveOpenCallback::SetCompleted(const UInt64*, const UInt64*) throw() { return S_OK; }

STDMETHODIMP CArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) throw() {
  return AnswerPassword(passwordDefined_, password_, password);
}

CArchiveExtractCallback::~CArchiveExtractCallback() {
  // The stream is closed through the writer, so it goes first, while writer_ still exists.
  ReleaseStream();
  writer_.reset();  // finishes what it was handed
  if (archive_) archive_->Release();
}

void CArchiveExtractCallback::Init(IInArchive* archive, const std::wstring& destination,
                                   ProgressCallback callback, int from, int to) {
  // The new archive is referenced before the old one is released, so passing the same archive
  // again cannot delete it in between.
  if (archive) archive->AddRef();
  if (archive_) archive_->Release();
  archive_ = archive;
  destination_ = destination;
  if (!destination_.empty() && destination_.back() != L'\\' && destination_.back() != L'/')
    destination_ += L'\\';
  callback_ = std::move(callback);
  from_ = from;
  to_ = to;
  writer_ = std::make_unique<DeferredFileWriter>(kWriterThreads, kMaxQueuedBytes,
                                                 DeferredFileWriter::Replace::kDeleteFirst);
}

// Returns the first failure found and keeps it: once writeResult_ is set, later calls return the
// same error and leave further failures in the writer.
HRESULT CArchiveExtractCallback::CheckWrites() {
  if (writeResult_ != S_OK || !writer_ || !writer_->HasFailures()) return writeResult_;
  std::vector<DeferredFileWriter::Failure> failures = writer_->TakeFailures();
  // Writers finish in no fixed order. Tags count up in GetStream, so of failures with tags 7 and 3
  // the one with 3, the earlier item, is reported.
  const auto first = std::min_element(failures.begin(), failures.end(),
                                      [](const auto& a, const auto& b) { return a.tag < b.tag; });
  std::wstring path = first->path;
  // Takes off the four characters that ForCreate may have added, so the log shows the usual path.
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  switch (first->stage) {
    case DeferredFileWriter::Stage::kDelete:
      LogText(L"Error: Cannot delete output file");
      LogText(path);
      writeResult_ = E_ABORT;
      break;
    case DeferredFileWriter::Stage::kWrite:
      // As a failed write on the library's own thread: the library stops with its error.
      writeResult_ = first->windowsError != 0 ? HRESULT_FROM_WIN32(first->windowsError) : E_FAIL;
      break;
    default:
      LogText(L"Error: Cannot open output file");
      LogText(path);
      writeResult_ = E_ABORT;
      break;
  }
  return writeResult_;
}

// To be called when the library has finished. The queue is drained before the check, because a
// file still waiting has not had the chance to fail. Without Init there is nothing to finish and
// the answer is true.
bool CArchiveExtractCallback::FinishWrites() {
  ReleaseStream();
  if (!writer_) return true;
  writer_->Drain();
  return CheckWrites() == S_OK;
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
  if (completed) completed_ = *completed;
  return S_OK;
}

void CArchiveExtractCallback::ReleaseStream() {
  if (stream_) {
    stream_->Close(false, {});  // an item the library left unfinished
    stream_->Release();
    stream_ = nullptr;
  }
}

bool CArchiveExtractCallback::MakeFolders(const std::wstring& folder) {
  // Only a folder that succeeded is remembered, so a run of files in one folder asks Windows once.
  if (folder == lastFolder_) return true;
  // CreateDirectoryW makes only the last level and also fails when the folder exists, so an
  // existing folder is accepted next. The two helpers are tried only after that, the last one on
  // the extended form of the path.
  if (!CreateDirectoryW(ForCreate(folder).c_str(), nullptr) && !Utils::IsDirectory(ForCreate(folder)) &&
      !Utils::EnsureDirectory(folder, false) &&
      !CreateDirectoriesExtended(MakeExtendedLengthPath(folder)))
    return false;
  lastFolder_ = folder;
  return true;
}

STDMETHODIMP CArchiveExtractCallback::GetStream(UInt32 index, ISequentialOutStream** out,
                                                Int32 askMode) throw() {
  *out = nullptr;
  ReleaseStream();
  if (const HRESULT written = CheckWrites(); written != S_OK) return written;
  PROPVARIANT prop = {};
  if (archive_->GetProperty(index, kpidPath, &prop) != S_OK) return E_FAIL;
  if (prop.vt == VT_EMPTY) {
    itemPath_ = L"[Content]";
  } else if (prop.vt == VT_BSTR) {
    itemPath_ = prop.bstrVal ? prop.bstrVal : L"";
  } else {
    PropVariantClear(&prop);
    return E_FAIL;
  }
  PropVariantClear(&prop);
  // In other modes <out> stays null and nothing is written; the fields set below keep the values
  // of an earlier item, which is why SetOperationResult looks at extractMode_.
  if (askMode != NArchive::NExtract::NAskMode::kExtract) return S_OK;

  if (archive_->GetProperty(index, kpidAttrib, &prop) != S_OK) return E_FAIL;
  if (prop.vt == VT_EMPTY) {
    // The flag is reset for each item, or the item would get the previous one's attributes.
    attributesDefined_ = false;
  } else if (prop.vt == VT_UI4) {
    attributes_ = prop.ulVal;
    attributesDefined_ = true;
  } else {
    PropVariantClear(&prop);
    return E_FAIL;
  }
  if (archive_->GetProperty(index, kpidIsDir, &prop) != S_OK) return E_FAIL;
  if (prop.vt == VT_EMPTY) {
    isFolder_ = false;
  } else if (prop.vt == VT_BOOL) {
    isFolder_ = prop.boolVal != VARIANT_FALSE;
  } else {
    PropVariantClear(&prop);
    return E_FAIL;
  }
  if (archive_->GetProperty(index, kpidMTime, &prop) != S_OK) return E_FAIL;
  if (prop.vt == VT_EMPTY) {
    mtimeDefined_ = false;
  } else if (prop.vt == VT_FILETIME) {
    mtime_ = prop.filetime;
    mtimeDefined_ = true;
  } else {
    PropVariantClear(&prop);
    return E_FAIL;
  }
  if (archive_->GetProperty(index, kpidSize, &prop) != S_OK) return E_FAIL;
  const bool sizeOk = prop.vt == VT_EMPTY || prop.vt == VT_UI1 || prop.vt == VT_UI2 ||
                      prop.vt == VT_UI4 || prop.vt == VT_UI8;
  const UInt64 itemSize = prop.vt == VT_UI8 ? prop.uhVal.QuadPart
                          : prop.vt == VT_UI4 ? prop.ulVal
                          : prop.vt == VT_UI2 ? prop.uiVal
                          : prop.vt == VT_UI1 ? prop.bVal : 0;
  PropVariantClear(&prop);
  if (!sizeOk) return E_FAIL;

  // Everything lands below the destination, or nothing is written at all.
  std::wstring joined;
  if (!Utils::JoinArchiveEntryPath(destination_, itemPath_, joined)) {
    LogText(L"Error: Unsafe item path");
    LogText(itemPath_);
    return E_ABORT;
  }
  fullPath_ = joined;
  const size_t cut = fullPath_.find_last_of(L'\\');
  const std::wstring parent = fullPath_.substr(0, cut);
  if (isFolder_) {
    if (!MakeFolders(fullPath_)) {
      LogText(L"Error: Cannot create output folder");
      LogText(fullPath_);
      return E_ABORT;
    }
    return S_OK;
  }
  if (parent + L"\\" != destination_ && !MakeFolders(parent)) {
    LogText(L"Error: Cannot create output folder");
    LogText(parent);
    return E_ABORT;
  }
  // The writer replaces a file already there (read-only mark cleared) and reports what fails.
  auto* stream = new COutFileStream(*writer_, nextTag_++, ForCreate(fullPath_), delivered_);
  stream->Expect(itemSize);
  // A second reference stays here, because SetOperationResult still has to close the stream after
  // the library has let go of its own.
  stream_ = stream;
  stream_->AddRef();
  *out = stream;  // the reference made by new goes to the library
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::PrepareOperation(Int32 askMode) throw() {
  extractMode_ = askMode == NArchive::NExtract::NAskMode::kExtract;
  return S_OK;
}

// Ends one item. A bad result is logged and counted in failedItems_ but does not stop the
// extraction by itself; the return value comes from CheckWrites alone.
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
  }
  if (stream_) {
    // A file whose data failed its check is not left looking like an installed one.
    const bool keep = result == NArchive::NExtract::NOperationResult::kOK;
    DeferredFileWriter::Details details;
    if (keep && mtimeDefined_) {
      details.hasLastWrite = true;
      details.lastWrite = mtime_;
    }
    if (keep && extractMode_ && attributesDefined_) {
      // When one of the top four bits is set, only the low 14 bits are used: 0x81A40020 gives
      // 0x20, FILE_ATTRIBUTE_ARCHIVE.
      const UInt32 applied = (attributes_ & 0xF0000000u) ? (attributes_ & 0x3FFFu) : attributes_;
      details.attributes = applied & kFileAttributesSettable;
      if (details.attributes == 0) details.attributes = FILE_ATTRIBUTE_NORMAL;
    }
    stream_->Close(keep, details);
    stream_->Release();
    stream_ = nullptr;
  } else if (extractMode_ && attributesDefined_) {
    // A folder comes here: it already exists, so its attributes are set at once instead of by the
    // writer.
    const UInt32 applied = (attributes_ & 0xF0000000u) ? (attributes_ & 0x3FFFu) : attributes_;
    SetFileAttributesW(ForCreate(fullPath_).c_str(), applied);
  }
  if (total_ != 0 && callback_) {
    const UInt64 span = static_cast<UInt64>(std::max(0, to_ - from_));
    // The larger count is used and capped at the total. With a range of 10 to 90, a total of 200,
    // 50 completed and 100 delivered, the value is 10 + 80 * 100 / 200 = 50.
    const UInt64 done = std::min(std::max(completed_, delivered_), total_);
    const UInt64 value = static_cast<UInt64>(from_) + span * done / total_;
    callback_(std::min(static_cast<int>(value), to_), itemPath_);
  }
  return CheckWrites();
}

STDMETHODIMP CArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) throw() {
  return AnswerPassword(passwordDefined_, password_, password);
}

}  // namespace InstallUtils
