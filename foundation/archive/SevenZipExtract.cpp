#include "foundation/archive/SevenZipExtract.h"

#include <windows.h>

#include "foundation/archive/ArchiveErrorCode.h"
#include "foundation/archive/LogCallback.h"
#include "foundation/archive/SevenZipCallbacks.h"
#include "foundation/archive/SevenZipStreams.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/logging/Logger.h"

namespace Utils {
namespace {

// {23170F69-40C1-278A-1000-000110070000}: the 7z format's handler in the library.
const GUID kClsidFormat7z = {0x23170F69, 0x40C1, 0x278A,
                             {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
constexpr UInt64 kMaxSignatureStart = 0x800000;

void LogFailure(const wchar_t* text) { LogInfo(L"Error: %s", text); }

// Releases a COM object made with new (reference count 1) when the scope ends.
template <class T>
struct Releaser {
  T* object;
  ~Releaser() {
    if (object) object->Release();
  }
};

bool Run7z(const std::wstring& libraryPath, const std::wstring& archivePath,
           const std::wstring& destination, const ProgressCallback& callback, int from, int to,
           std::string& code, std::wstring& message) {
  auto fail = [&](const wchar_t* text, const std::string& failure, DWORD osError = 0) {
    LogFailure(text);
    code = Utils::ArchiveErrorCodeText(failure, osError);
    message = text;
    return false;
  };
  UniqueModule library(LoadLibraryExW(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library) return fail(L"Cannot load 7-zip library", "7z_load_library_failed", GetLastError());
  using CreateObjectFn = HRESULT(WINAPI*)(const GUID*, const GUID*, void**);
  auto createObject = reinterpret_cast<CreateObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "CreateObject")));
  if (!createObject) return fail(L"Cannot get CreateObject", "7z_create_object_missing");
  bool ok = false;
  {
    ComPtr<IInArchive> archive;
    if (createObject(&kClsidFormat7z, &IID_IInArchive, archive.put_void()) != S_OK || !archive)
      return fail(L"Cannot get class object", "7z_class_object_failed");
    // One decoding thread: the parallel decoder holds a block's whole output per thread, some
    // hundred MiB here, while the files are written on the writer's threads anyway.
    ComPtr<ISetProperties> properties;
    if (archive->QueryInterface(IID_ISetProperties, properties.put_void()) == S_OK && properties) {
      const wchar_t* const names[] = {L"mt"};
      PROPVARIANT values[1] = {};
      values[0].vt = VT_UI4;
      values[0].ulVal = 1;
      properties->SetProperties(names, values, 1);
    }
    auto* stream = new CInFileStream();
    Releaser<CInFileStream> streamOwner{stream};
    if (!stream->Open(archivePath)) {
      const DWORD error = GetLastError();
      fail(L"Cannot open archive file", "7z_open_archive_file_failed", error);
      LogInfo(L"%s", archivePath.c_str());
      return false;
    }
    auto* openCallback = new CArchiveOpenCallback();
    Releaser<CArchiveOpenCallback> openOwner{openCallback};
    const UInt64 maxStart = kMaxSignatureStart;
    if (archive->Open(stream, &maxStart, openCallback) != S_OK) {
      fail(L"Cannot open file as archive", "7z_open_archive_failed");
      LogInfo(L"%s", archivePath.c_str());
      return false;
    }
    UInt32 itemCount = 0;
    if (archive->GetNumberOfItems(&itemCount) != S_OK) {
      archive->Close();
      return fail(L"Cannot read the item count", "7z_open_archive_failed");
    }
    // Items at the archive's top level are written straight into the destination.
    Utils::EnsureDirectory(destination, false);
    auto* extractCallback = new CArchiveExtractCallback();
    Releaser<CArchiveExtractCallback> extractOwner{extractCallback};
    extractCallback->Init(archive.get(), destination,
                          callback ? callback : ProgressCallback(_LogCallback(L"7z")), from, to);
    const HRESULT result = archive->Extract(nullptr, static_cast<UInt32>(-1), 0, extractCallback);
    if (result != S_OK) extractCallback->AbandonOpenFile();
    // Every file handed over is on disk, or removed again, before anything is judged.
    const bool written = extractCallback->FinishWrites();
    if (!extractCallback->ErrorCode().empty()) {
      // The item that failed, and why; the library's own lines are above.
      if (result != S_OK || !written) LogFailure(L"Extract Error");
      code = extractCallback->ErrorCode();
      message = extractCallback->ErrorMessage();
    } else if (result != S_OK) {
      fail(L"Extract Error", "7z_extract_failed",
           HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : 0);
      message = L"Extract Error (hresult=" + std::to_wstring(static_cast<unsigned long>(result)) +
                L") at " + extractCallback->CurrentItem();
    } else if (extractCallback->CompletedItems() != itemCount) {
      // Every item is written or made, or the package is not installed.
      code = "7z_items_not_extracted";
      message = L"only " + std::to_wstring(extractCallback->CompletedItems()) + L" of " +
                std::to_wstring(itemCount) + L" items were extracted";
      LogFailure(message.c_str());
    } else {
      ok = true;
    }
    archive->Close();
    // The callback holds the reader: release it before the library goes.
    extractOwner.object->Release();
    extractOwner.object = nullptr;
  }
  return ok;
}

}  // namespace

bool Extract7zArchive(const std::wstring& libraryPath, const std::wstring& archivePath,
                      const std::wstring& destination, const ProgressCallback& callback, int from,
                      int to, std::string* errorCode) {
  std::string code;
  std::wstring message;
  const bool ok =
      Run7z(libraryPath, archivePath, destination, callback, from, to, code, message);
  if (!ok) {
    // The texts come from the archive: they go in as arguments, never as the format.
    LogError(L"extract 7z failed, archive='%s', code: %hs, 7z_err: %s", archivePath.c_str(),
             code.c_str(), message.c_str());
  }
  if (errorCode) *errorCode = ok ? std::string() : code;
  return ok;
}

}  // namespace Utils
