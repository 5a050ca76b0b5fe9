// COrvikApp's install stage and failure reports, and the failure notes shown for them.
#include <string>

#include "foundation/app/EventReporter.h"
#include "foundation/product/InstallStage.h"
#include "foundation/app/OrvikApp.h"

// The stage is stored before its event goes out, so a reader never lags behind the events.
void COrvikApp::SetInstallStage(InstallStage stage) {
  installStage_.exchange(stage);
  EventReporter::Instance().Report({{"install_stage", GetInstallStageName(stage)}});
}

// The number goes out as decimal text, and the unzip key is present only when there is unzip text:
// errorNumber 5 with an empty unzipError sends two entries, the code's name and "5".
void COrvikApp::ReportInstallError(InstallStateCode code, int errorNumber, const std::string& unzipError) {
  EventParams params = {{"error", GetInstallStateCodeName(code)},
                        {"last_error_code", std::to_string(errorNumber)}};
  if (!unzipError.empty()) params["unzip_error_code"] = unzipError;
  EventReporter::Instance().Report(params);
}

// Here "last_error_code" carries the caller's text as it is, while ReportInstallError puts a
// number there, so whatever reads the events cannot count on digits.
void COrvikApp::ReportDownloadError(const std::string& errorText) {
  EventReporter::Instance().Report(
      {{"error", GetInstallStateCodeName(kDownloadPackageFailed)}, {"last_error_code", errorText}});
}

// A code without a case of its own gets the general retry note. The text comes through
// GetLocaleText, so before _InitLanguage has loaded the texts the caller gets the bare key.
std::wstring COrvikApp::GetInstallErrorNote(int code) const {
  switch (code) {
    case kKillProcessTimeout:
    case kCheckPackageMd5Failed:
    case kUnzipPackageFailed:
    case -1:
      return GetLocaleText("Orvik_Installer_CloseAntivirusNote");
    case kFetchVersionFailed:
      return GetLocaleText("Orvik_Installer_FetchVersionFail");
    case kDownloadPackageFailed:
      return GetLocaleText("Orvik_Installer_DownloadPackageFail");
    case kInstallDirTooDeep:
      return GetLocaleText("Orvik_Installer_FolderPathTooLong");
    case kInstallDirNameInvalid:
      return GetLocaleText("Orvik_Installer_FolderNameInvalid");
    default:
      return GetLocaleText("Orvik_Installer_RetryNote");
  }
}
