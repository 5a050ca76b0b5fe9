/*
 * Fetches the package named by the version settings in InstallInfo, so those must be filled in
 * first. The file is downloaded to a path built from the version, reopened and compared with the
 * expected MD5. Only a matching package has its path and its open handle stored in InstallInfo for
 * the later tasks.
 */
#include "installer/pipeline/tasks/DownloadPackageTask.h"

#include <windows.h>

#include <cctype>

#include "foundation/files/PathUtils.h"
#include "foundation/product/InstallStage.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/Md5.h"
#include "foundation/text/StringUtils.h"
#include "installer/network/UrlDownloader.h"

namespace {

constexpr int kDownloadRetryCount = 3;

// Digests are hexadecimal text; the service may write them in either case.
bool SameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::wstring GetPackageFilePath(const std::wstring& productNameEn, const std::wstring& version) {
  return Utils::PathJoin(Utils::GetTempDir(productNameEn), version + L".zip");
}

InstallResult DownloadPackage(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                              std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from, int to) {
  context.setStage(kStageDownloadPackage);
  const VersionSettings settings = info->versionSettings;
  const std::wstring packagePath = GetPackageFilePath(context.config.productNameEn, settings.version);
  // Every install starts at byte 0; resume only joins the attempts of this one download.
  DeleteFileW(packagePath.c_str());
  CUrlBase::UrlOptResult result;
  {
    // Destroyed at the end of this block, before the package is opened with read sharing only; a
    // write handle still open then would make that open fail.
    CUrlDownloader downloader(settings.host, settings.path, packagePath);
    downloader.SetRetryCount(kDownloadRetryCount);
    downloader.SetByteCounts({context.countDownloadTotal, context.countDownloaded});
    result = downloader.DownloadFile([&](int percent, const std::wstring&) {
      if (percent < 0) return;
      // Multiplies before dividing to keep the integer steps: from 10, to 50 and percent 25 give
      // 10 + 40 * 25 / 100 = 20.
      progress(from + (to - from) * percent / 100, L"");
    });
  }
  if (result.code != CUrlBase::kOK) {
    context.reportDownloadFailure(UrlOptResultText(result));
    return FailedResult(kDownloadPackageFailed);
  }
  context.setStage(kStageCheckPackageMd5);
  // Checked through the handle that holds it until task 5 has unpacked it.
  const HANDLE held = CreateFileW(packagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A failed open becomes null so that the test of lock works; the deleter still runs for a null
  // pointer, hence its own check.
  std::shared_ptr<void> lock(held == INVALID_HANDLE_VALUE ? nullptr : held, [](void* h) {
    if (h) CloseHandle(h);
  });
  const std::string actual = lock ? Utils::GetFileMd5(lock.get()) : std::string();
  // A package that could not be opened arrives here with an empty digest and fails like a
  // mismatch.
  if (actual.empty() || !SameDigest(actual, Utils::WideToUtf8(settings.md5))) {
    return context.Fail(kCheckPackageMd5Failed, 0);
  }
  info->packagePath = packagePath;
  info->packageLock = std::move(lock);
  progress(to, L"");
  return {kInstallSuccess, L""};
}
