// What the install tasks read from the program that runs them: its configuration, install mode,
// options and UI texts, and where the tasks report their stage, failure, the package version and
// the download's byte counts. The mode builds it from its application object before the run and
// keeps that object alive through it; the runner hands the one context to every task. Read on
// the install worker or the quiet install's thread.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"
#include "foundation/product/InstallStage.h"
#include "installer/pipeline/InstallResult.h"

class COrvikApp;

struct InstallContext {
  explicit InstallContext(ConfigInfo& config) : config(config) {}

  // The program's own configuration; task 1 stores in it the installer tag it found.
  ConfigInfo& config;
  ProjUtils::InstallMode installMode = ProjUtils::kInstallModeNone;
  std::wstring displayName;  // the product's name in the UI language
  std::map<std::wstring, std::wstring> options;
  // The UI text of <key> in the chosen language; the key itself when it has none.
  std::function<std::wstring(const std::string& key)> text;
  // Stores the stage where the window reads it, then reports it.
  std::function<void(InstallStage stage)> setStage;
  std::function<void(InstallStateCode code, int errorNumber, const std::string& detail)> reportFailure;
  std::function<void(const std::string& errorText)> reportDownloadFailure;
  std::function<void(const std::wstring& version)> reportPackageVersion;  // the package the settings named
  // The byte counts of the settings request and the download, where the window reads them.
  std::function<void(int64_t bytes)> countDownloadTotal;
  std::function<void(int64_t bytes)> countDownloaded;

  // A task's failure in one call: reported with the system's error number and the detail, and
  // handed back as the task's result.
  InstallResult Fail(InstallStateCode code, int errorNumber, const std::string& detail = "") const {
    reportFailure(code, errorNumber, detail);
    return FailedResult(code);
  }

  bool HasOption(const std::wstring& name) const { return options.count(name) != 0; }
  std::wstring GetOption(const std::wstring& name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::wstring() : it->second;
  }
};

// The context of a run of <app>: its configuration by reference, the rest read now, the stage
// and the failures reported through it.
InstallContext MakeInstallContext(COrvikApp& app);
