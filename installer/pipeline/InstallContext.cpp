#include "installer/pipeline/InstallContext.h"

#include "foundation/app/OrvikApp.h"

InstallContext MakeInstallContext(COrvikApp& app) {
  InstallContext context{app.GetConfigInfo()};
  context.installMode = app.GetInstallMode();
  context.displayName = app.GetProductDisplayName();
  context.options = app.GetOptions();
  context.text = [&app](const std::string& key) { return app.GetLocaleText(key); };
  context.setStage = [&app](int stage) { app.SetInstallStage(stage); };
  context.reportFailure = &COrvikApp::ReportInstallError;
  context.reportDownloadFailure = &COrvikApp::ReportDownloadError;
  return context;
}
