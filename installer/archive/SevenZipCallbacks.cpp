#include "installer/archive/SevenZipCallbacks.h"

#include <oleauto.h>

#include <algorithm>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ArchiveErrorCode.h"
#include "foundation/utils/ArchivePathRule.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "installer/archive/LongPathUtils.h"
#include "installer/archive/SevenZipStreams.h"

namespace InstallUtils {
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
      return "7z_item_error_" + std::to_string(result);
  }
}

// 7-Zip keeps a Unix mode in the high word when this bit is set.
constexpr UInt32 kUnixModeInAttributes = 0x8000;

bool IsLinkItem(bool attributesDefined, UInt32 attributes) {
  if (!attributesDefined) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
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
      return nullptr;
  }
}

// Beyond this length CreateFileW needs the "\\?\" form.
std::wstring ForCreate(const std::wstring& path) {
  return path.size() > MAX_PATH - 1 ? MakeExtendedLengthPath(path) : path;
}

HRESULT AnswerPassword(bool defined, const std::wstring& password, BSTR* out) {
  if (!defined) {
    LogText(L"Error: Password is not defined");
    return E_ABORT;
  }
  *out = SysAllocString(password.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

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
  ReleaseStream();
  if (archive_) archive_->Release();
}

void CArchiveExtractCallback::Init(IInArchive* archive, const std::wstring& destination,
                                   ProgressCallback callback, int from, int to) {
  if (archive) archive->AddRef();
  if (archive_) archive_->Release();
  archive_ = archive;
  destination_ = destination;
  if (!destination_.empty() && destination_.back() != L'\\' && destination_.back() != L'/')
    destination_ += L'\\';
  callback_ = std::move(callback);
  from_ = from;
  to_ = to;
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
    stream_->Close();
    stream_->Release();
    stream_ = nullptr;
  }
}

HRESULT CArchiveExtractCallback::Fail(const std::string& code, const std::wstring& reason,
                                      DWORD osError) {
  if (errorCode_.empty()) {
    errorCode_ = Utils::ArchiveErrorCodeText(code, osError);
    std::wstring shown = itemPath_;  // named as archives name items
    for (wchar_t& c : shown)
      if (c == L'\\') c = L'/';
    errorMessage_ = shown.empty() ? reason : reason + L": " + shown;
    if (osError != 0) errorMessage_ += L" (os_error=" + std::to_wstring(osError) + L")";
  }
  return E_ABORT;
}

HRESULT CArchiveExtractCallback::BadProperties() {
  Fail("7z_item_properties_invalid", L"the item's properties cannot be read");
  return E_FAIL;
}

void CArchiveExtractCallback::AbandonOpenFile() {
  if (!stream_) return;
  ReleaseStream();
  DeleteFileW(ForCreate(fullPath_).c_str());
}

bool CArchiveExtractCallback::MakeFolders(const std::wstring& folder) {
  if (folder == lastFolder_) return true;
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
  PROPVARIANT prop = {};
  if (archive_->GetProperty(index, kpidPath, &prop) != S_OK) return BadProperties();
  if (prop.vt == VT_EMPTY) {
    itemPath_ = L"[Content]";
  } else if (prop.vt == VT_BSTR) {
    itemPath_ = prop.bstrVal ? prop.bstrVal : L"";
  } else {
    PropVariantClear(&prop);
    return BadProperties();
  }
  PropVariantClear(&prop);
  if (askMode != NArchive::NExtract::NAskMode::kExtract) return S_OK;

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
  if (parent + L"\\" != destination_ && !MakeFolders(parent)) {
    const DWORD error = GetLastError();
    LogText(L"Error: Cannot create output folder");
    LogText(parent);
    return Fail("7z_create_directory_failed", L"cannot create the item's folder", error);
  }
  const std::wstring target = ForCreate(fullPath_);
  const DWORD existing = GetFileAttributesW(target.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (existing & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(target.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
    if (!DeleteFileW(target.c_str())) {
      const DWORD error = GetLastError();
      LogText(L"Error: Cannot delete output file");
      LogText(fullPath_);
      return Fail("7z_delete_file_failed", L"cannot delete the file in the way", error);
    }
  }
  auto* stream = new COutFileStream();
  if (!stream->Create(target)) {
    const DWORD error = GetLastError();
    stream->Release();
    LogText(L"Error: Cannot open output file");
    LogText(fullPath_);
    return Fail("7z_create_file_failed", L"cannot create file", error);
  }
  stream_ = stream;
  stream_->AddRef();
  *out = stream;  // the reference made by new goes to the library
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::PrepareOperation(Int32 askMode) throw() {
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
    Fail(OperationResultCode(result), text ? text : L"Error #" + std::to_wstring(result));
  }
  if (stream_) {
    if (mtimeDefined_) stream_->SetMTime(mtime_);
    const HRESULT closed = stream_->Close();
    if (closed != S_OK) {
      Fail("7z_write_file_failed", L"closing the written file failed",
           HRESULT_FACILITY(closed) == FACILITY_WIN32 ? HRESULT_CODE(closed) : 0);
      ReleaseStream();
      DeleteFileW(ForCreate(fullPath_).c_str());
      return closed;
    }
  }
  const bool wroteFile = stream_ != nullptr;
  ReleaseStream();
  if (wroteFile && result != NArchive::NExtract::NOperationResult::kOK) {
    // A file whose data failed its check is not left looking like an installed one.
    DeleteFileW(ForCreate(fullPath_).c_str());
  } else if (extractMode_ && attributesDefined_) {
    const UInt32 applied = (attributes_ & 0xF0000000u) ? (attributes_ & 0x3FFFu) : attributes_;
    SetFileAttributesW(ForCreate(fullPath_).c_str(), applied);
  }
  if (result == NArchive::NExtract::NOperationResult::kOK && extractMode_) ++completedItems_;
  if (total_ != 0 && callback_) {
    const UInt64 span = static_cast<UInt64>(std::max(0, to_ - from_));
    const UInt64 value = static_cast<UInt64>(from_) + span * std::min(completed_, total_) / total_;
    callback_(std::min(static_cast<int>(value), to_), itemPath_);
  }
  return S_OK;
}

STDMETHODIMP CArchiveExtractCallback::CryptoGetTextPassword(BSTR* password) throw() {
  const HRESULT answer = AnswerPassword(passwordDefined_, password_, password);
  if (answer != S_OK) Fail("7z_password_not_defined", L"encrypted, and no password is given");
  return answer;
}

}  // namespace InstallUtils
