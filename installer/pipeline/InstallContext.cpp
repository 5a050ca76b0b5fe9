/*
 * Ties the install tasks to the running application: mode, display name and options are copied
 * once, while UI texts and stage changes go through the application object at each call.
 */
#include "installer/pipeline/InstallContext.h"

#include "foundation/app/EventReporter.h"
#include "foundation/app/OrvikApp.h"
#include "foundation/text/StringUtils.h"

InstallContext MakeInstallContext(COrvikApp& app) {
  InstallContext context(app.GetConfigInfo());
  context.installMode = app.GetInstallMode();
  context.displayName = app.GetProductDisplayName();
  context.options = app.GetOptions();
  context.text = [&app](const std::string& key) { return app.GetLocaleText(key); };
  context.setStage = [&app](InstallStage stage) { app.SetInstallStage(stage); };
  // These members fit without an object because they are static, unlike the lambdas above, which
  // hold a reference to the application.
  context.reportFailure = &COrvikApp::ReportInstallError;
  context.reportDownloadFailure = &COrvikApp::ReportDownloadError;
  context.reportPackageVersion = [](const std::wstring& version) {
    EventReporter::Instance().Report({{"package_version", Utils::WideToUtf8(version)}});
  };
  context.countDownloadTotal = &COrvikApp::SetDownloadTotalSize;
  context.countDownloaded = &COrvikApp::SetDownloadedSize;
  return context;
}
