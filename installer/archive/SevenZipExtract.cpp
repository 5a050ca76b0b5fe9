#include "installer/archive/SevenZipExtract.h"

#include <windows.h>
#include <bcrypt.h>

#include "foundation/logging/Logger.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/ResourceUtils.h"
#include "installer/archive/LogCallback.h"
#include "installer/archive/SevenZipCallbacks.h"
#include "installer/archive/SevenZipStreams.h"

namespace InstallUtils {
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

// A folder nobody else can have prepared: a random name that CreateDirectoryW must make anew.
std::wstring MakeFreshFolder(const std::wstring& parent) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8] = {};
    if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      return {};
    wchar_t name[32] = {};
    for (size_t i = 0; i < sizeof(random); ++i) swprintf(name + 2 * i, 3, L"%02x", random[i]);
    const std::wstring folder = Utils::PathJoin(parent, std::wstring(L"orvik7z-") + name);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace

bool Extract7z(ArchiveJob& job, const std::wstring& libraryFolder, const std::wstring& destination,
               const ProgressCallback& callback, int from, int to) {
  job.libraryFolder = MakeFreshFolder(libraryFolder);
  const std::wstring folder = job.libraryFolder.empty() ? libraryFolder : job.libraryFolder;
  const std::wstring libraryPath = Utils::PathJoin(folder, L"7z_dll.dll");
  if (job.libraryFolder.empty() ||
      Utils::ReleaseResourceToFile(k7zLibraryResourceId, L"BIN", libraryPath) != 0) {
    LogError(L"release 7z_dll.dll to '%s' failed, error=%d", libraryPath.c_str(),
             static_cast<int>(GetLastError()));
    return false;
  }
  job.libraryPath = libraryPath;
  return Extract7zArchive(libraryPath, job.archivePath, destination, callback, from, to);
}

bool Extract7zArchive(const std::wstring& libraryPath, const std::wstring& archivePath,
                      const std::wstring& destination, const ProgressCallback& callback, int from,
                      int to) {
  UniqueModule library(LoadLibraryExW(libraryPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!library) {
    LogFailure(L"Cannot load 7-zip library");
    return false;
  }
  using CreateObjectFn = HRESULT(WINAPI*)(const GUID*, const GUID*, void**);
  auto createObject = reinterpret_cast<CreateObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "CreateObject")));
  if (!createObject) {
    LogFailure(L"Cannot get CreateObject");
    return false;
  }
  bool ok = false;
  {
    ComPtr<IInArchive> archive;
    if (createObject(&kClsidFormat7z, &IID_IInArchive, archive.put_void()) != S_OK || !archive) {
      LogFailure(L"Cannot get class object");
      return false;
    }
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
      LogFailure(L"Cannot open archive file");
      LogInfo(L"%s", archivePath.c_str());
      return false;
    }
    auto* openCallback = new CArchiveOpenCallback();
    Releaser<CArchiveOpenCallback> openOwner{openCallback};
    const UInt64 maxStart = kMaxSignatureStart;
    if (archive->Open(stream, &maxStart, openCallback) != S_OK) {
      LogFailure(L"Cannot open file as archive");
      LogInfo(L"%s", archivePath.c_str());
      return false;
    }
    // Items at the archive's top level are written straight into the destination.
    Utils::EnsureDirectory(destination, false);
    auto* extractCallback = new CArchiveExtractCallback();
    Releaser<CArchiveExtractCallback> extractOwner{extractCallback};
    extractCallback->Init(archive.get(), destination,
                          callback ? callback : ProgressCallback(_LogCallback(L"7z")), from, to);
    const HRESULT result = archive->Extract(nullptr, static_cast<UInt32>(-1), 0, extractCallback);
    const bool written = extractCallback->FinishWrites();
    if (result != S_OK || !written) {
      LogFailure(L"Extract Error");
    } else if (extractCallback->FailedItems() > 0) {
      // The library finished, but an item's data was broken: the package is not installed.
      LogInfo(L"Error: %d items failed", extractCallback->FailedItems());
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

}  // namespace InstallUtils
