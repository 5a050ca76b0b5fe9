// The offline-package commands: "pack" writes an offline installer (this installer with a ZIP
// appended and the trailer), "unpack" checks the trailer of the own file, "unzip" unpacks the
// carried package into a folder and signals the program that started it. No window; each
// result is the exit code.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/ElevatedTarget.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "installer/modes/InstallApp.h"
#include "installer/modes/InstallerExitCodes.h"
#include "installer/modes/OfflinePackage.h"
#include "installer/package/PackageInstall.h"

namespace {

constexpr size_t kPackChunkBytes = 1024 * 1024;

struct FileCloser {
  void operator()(FILE* file) const {
    if (file) fclose(file);
  }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// The own executable's path with its extension cut off.
std::wstring OwnPathWithoutExtension() {
  const std::wstring own = Utils::GetModulePath();
  return Utils::PathJoin(Utils::GetDirPath(own), Utils::GetFileName(own, false));
}

}  // namespace

int CInstallApp::_RunPackZip() {
  LogInfo(L"CApplication::_RunPackZip");
  // Making offline installers is a build step: never with rights lent to another process.
  if (IsElevatedForCaller()) {
    LogError(L"elevated run refused, pack for another process");
    return kExitElevatedPlaceRefused;
  }
  const std::wstring exePath = Utils::GetModulePath();
  const std::wstring exeDir = Utils::GetDirPath(exePath);
  const std::wstring outputPath = Utils::PathJoin(exeDir, L"output.exe");
  std::wstring zipPath = GetOption(InstallerSwitches::kOrvikZip);
  if (zipPath.empty())
    zipPath = Utils::PathJoin(Utils::GetDirPath(Utils::GetDirPath(exeDir)), L"orvik.zip");
  if (!Utils::FileExists(zipPath)) {
    LogError(L"CApplication::_RunPackZip, orvikZipPath not exists, %s", zipPath.c_str());
    return kExitPackNoZip;
  }
  if (!CopyFileW(exePath.c_str(), outputPath.c_str(), FALSE)) {
    LogError(L"CApplication::_RunPackZip, copy failed, '%s' -> '%s', error=%d", exePath.c_str(), outputPath.c_str(),
             static_cast<int>(GetLastError()));
    return kExitPackCopyFailed;
  }
  UniqueFile zip(_wfopen(zipPath.c_str(), L"rb"));
  if (!zip) {
    LogError(L"CApplication::_RunPackZip, _wfopen failed, '%s', errno=%d", zipPath.c_str(), errno);
    return kExitPackOpenZipFailed;
  }
  UniqueFile output(_wfopen(outputPath.c_str(), L"a+b"));
  if (!output) {
    LogError(L"CApplication::_RunPackZip, _wfopen failed, '%s', errno=%d", outputPath.c_str(), errno);
    return kExitPackOpenOutputFailed;
  }
  const int64_t zipSize = Utils::GetFileLength(zip.get());
  const int64_t exeSize = Utils::GetFileLength(output.get());
  // The trailer holds 32-bit sizes: a larger offline installer could not be read back.
  const bool fits = zipSize > 0 && exeSize > 0 &&
                    static_cast<uint64_t>(exeSize) + static_cast<uint64_t>(zipSize) + 4 <=
                        InstallUtils::kPackZipMaxFileSize;
  if (!fits) {
    LogError(L"CApplication::_RunPackZip, GetFileSize failed, errno=%d", errno);
    return kExitPackSizeFailed;
  }
  std::vector<char> chunk(kPackChunkBytes);
  for (int64_t left = zipSize; left > 0;) {
    const size_t want = static_cast<size_t>(left < static_cast<int64_t>(chunk.size()) ? left : chunk.size());
    if (fread(chunk.data(), 1, want, zip.get()) != want) {
      LogError(L"CApplication::_RunPackZip, fread zip failed, '%s', errno=%d", zipPath.c_str(), errno);
      return kExitPackReadFailed;
    }
    if (fwrite(chunk.data(), 1, want, output.get()) != want) {
      LogError(L"CApplication::_RunPackZip, fwrite exe zip failed, '%s', errno=%d", outputPath.c_str(), errno);
      return kExitPackWriteFailed;
    }
    left -= static_cast<int64_t>(want);
  }
  const uint32_t length = static_cast<uint32_t>(exeSize);
  const unsigned char trailer[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length >> 16),
                                    static_cast<unsigned char>(length >> 24)};
  // The flush belongs to the write: a trailer lost on close would leave no offline installer.
  if (fwrite(trailer, 1, sizeof(trailer), output.get()) != sizeof(trailer) || fflush(output.get()) != 0) {
    LogError(L"CApplication::_RunPackZip, fwrite exe size failed, errno=%d", errno);
    return kExitPackTrailerFailed;
  }
  return 0;
}

int CInstallApp::_RunUnpack() {
  // The check only: the package is found inside the own file and no file is written, so
  // "dest_path" has nothing to name.
  return InstallUtils::ReleaseZip([](int value, const std::wstring& message) {
    if (value < 0) {
      LogError(L"CApplication::_RunUnpack faied, %s", message.c_str());
    } else if (value == 100) {
      LogInfo(L"CApplication::_RunUnpack success");
    }
  });
}

int CInstallApp::_RunUnzip() {
  std::wstring target = GetOption(InstallerSwitches::kDestDir);
  if (target.empty()) target = OwnPathWithoutExtension() + L"_Unzip";
  // For another process only into a version folder of the install the product's records name.
  if (IsElevatedForCaller()) {
    const int refusal = ProjUtils::CheckElevatedUnzipTarget(configInfo_, IsConfirmedAtPrompt(), target);
    if (refusal != 0) return refusal;
  }
  int result = InstallUtils::Install(
      target,
      [](int value, const std::wstring& message) {
        if (value < 0) {
          LogError(L"CApplication::_RunUnzip faied, %s", message.c_str());
        } else if (value == 100) {
          LogInfo(L"CApplication::_RunUnzip success, %s", message.c_str());
        }
      },
      0, 100, nullptr);
  if (result == 0) {
    InstallUtils::ReleaseEmbeddedPrograms(target, configInfo_);
    const std::wstring eventName = configInfo_.productInfoKey + L"RunExeUnzipSuccessEvent";
    UniqueHandle done(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
    if (done) SetEvent(done.get());
    result = kExitUnzipDone;
  }
  LogInfo(L"RunUnzip done, %d", result);
  return result;
}
