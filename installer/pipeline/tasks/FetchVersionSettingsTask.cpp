/*
 * Builds the settings request from the product kind, the product version and the Windows version
 * text, and sends it through CVersionFetcher. A valid answer is reported and kept in InstallInfo,
 * where the download reads its host, path, version and MD5. An invalid one fails the task and
 * leaves InstallInfo as it was.
 */
#include "installer/pipeline/tasks/FetchVersionSettingsTask.h"

#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/product/InstallStage.h"
#include "foundation/switches/InstallerSwitches.h"
#include "foundation/text/StringUtils.h"
#include "installer/network/OsVersionText.h"
#include "installer/network/VersionFetcher.h"

#ifndef ORVIK_SETTINGS_HOST_1
#error "ORVIK_SETTINGS_HOST_1 comes from the build"
#endif
#ifndef ORVIK_SETTINGS_HOST_2
#error "ORVIK_SETTINGS_HOST_2 comes from the build"
#endif

namespace {

constexpr int kSettingsRetryCount = 3;

}  // namespace

std::wstring GetSettingsHost(ProductKind kind) {
  // The empty wide literal joins with the build's narrow one into a single wide literal, as L""
  // "abc" is L"abc"; the macros must therefore be string literals.
  return kind == kProductKindMabeTilo ? L"" ORVIK_SETTINGS_HOST_2 : L"" ORVIK_SETTINGS_HOST_1;
}

std::wstring BuildSettingsPath(const ConfigInfo& config, const std::wstring& osVersion) {
  std::wstring path;
  switch (config.GetProductKind()) {
    case kProductKindKestroDesk:
      path = L"service/settings/v3/?device_platform=pc&brand=kestrodesk&aid=1190538&os=windows&update_type=downloader";
      break;
    case kProductKindMabeTilo:
      path = L"service/settings/v3/?device_platform=pc&brand=tilo&aid=613894&os=windows&update_type=downloader";
      break;
    // Kinds without a case of their own share this request.
    default:
      path = L"service/settings/v3/?device_platform=pc&brand=kestro&aid=613907&os=windows&update_type=downloader";
      break;
  }
  // Both values are appended as they are, without URL encoding, and each brings its own "&"
  // because the path already has a query.
  path += L"&version_code=" + config.productVersion;
  if (!osVersion.empty()) path += L"&os_version=" + osVersion;
  return path;
}

InstallResult FetchVersionSettings(const InstallContext& context, std::shared_ptr<CInstallConfig>,
                                   std::shared_ptr<InstallInfo> info, const ProgressCallback& progress, int from,
                                   int to) {
  context.setStage(kStageFetchVersion);
  CVersionFetcher fetcher(GetSettingsHost(context.config.GetProductKind()),
                          BuildSettingsPath(context.config, InstallUtils::GetOSVersionText()));
  fetcher.SetRetryCount(kSettingsRetryCount);
  fetcher.SetByteCounts({context.countDownloadTotal, context.countDownloaded});
  if (context.HasOption(InstallerSwitches::kQle)) {
    fetcher.SetHeader(L"x-qv-env", context.GetOption(InstallerSwitches::kQle));
    fetcher.SetHeader(L"x-qv-staging", L"1");
  }
  const VersionSettings settings = fetcher.FetchSettings();
  // Reached whether or not the answer is valid: from 10 and to 20 report 15 before the check.
  progress((from + to) / 2, L"");
  if (!settings.IsValid()) {
    return context.Fail(kFetchVersionFailed, settings.code);
  }
  context.reportPackageVersion(settings.version);
  info->versionSettings = settings;
  progress(to, L"");
  return {kInstallSuccess, L""};
}
