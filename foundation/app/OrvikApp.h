// Application base of the three programs: command line split into options and positional
// arguments, product configuration, install mode and the atomically shared install stage and
// download counters. One object per process, built by wWinMain and reachable through g_app.
// Start-up state is written on the main thread only; afterwards it is read from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"
#include "foundation/product/InstallStage.h"
#include "foundation/updatetask/ElevatedRun.h"

struct cJSON;

class COrvikApp {
 public:
  COrvikApp();
  virtual ~COrvikApp();
  COrvikApp(const COrvikApp&) = delete;
  COrvikApp& operator=(const COrvikApp&) = delete;

  // Runs the program with the command line wWinMain received; returns the exit code.
  virtual int Run(const std::wstring& cmdLine) = 0;

  std::wstring GetOption(const std::wstring& name) const;
  bool HasOption(const std::wstring& name) const;
  // True when the command line gave the option more than once (GetOption reads the last).
  bool IsOptionRepeated(const std::wstring& name) const;
  std::wstring GetPositionalArg(size_t index) const;
  const std::map<std::wstring, std::wstring>& GetOptions() const { return options_; }
  const std::vector<std::wstring>& GetPositionalArgs() const { return positional_; }

  ProjUtils::InstallMode GetInstallMode() const { return installMode_; }
  void SetInstallMode(ProjUtils::InstallMode mode) { installMode_ = mode; }

  ConfigInfo& GetConfigInfo() { return configInfo_; }
  const ConfigInfo& GetConfigInfo() const { return configInfo_; }
  const std::wstring& GetRawCmdLine() const { return rawCmdLine_; }
  // True when this run has administrator rights and works for another process: started by the
  // machine update task, relaunched elevated by one of our programs (ProjUtils::IsElevatedForCaller),
  // or serving a request that only the task makes (_ServesCaller).
  bool IsElevatedForCaller() const;
  // True only for a run elevated for a caller that is positively the prompt relaunch the user
  // confirmed: it carries the relaunch option and no mark of the machine update task. Every other
  // elevated run counts as started by the task and keeps the strict rule; the mark comes from the
  // launcher's own environment and no caller can take it off a task run.
  bool IsConfirmedAtPrompt() const;

  const std::wstring& GetLanguage() const { return language_; }
  // The UI text of <key> in the chosen language; the key itself when it has none.
  std::wstring GetLocaleText(const std::string& key) const;
  std::wstring GetProductDisplayName() const;

  // Opens "<folder>\<en product name>-<module>.log" for this run; always true (a file that
  // cannot be opened leaves the log closed). Needs the configuration loaded first.
  bool InitLog(const std::wstring& folder, const std::wstring& module);
  // As InitLog, in "<baseFolder>\sdk_storage\log".
  bool InitLogInStorage(const std::wstring& baseFolder, const std::wstring& module);

  // Stores the stage, then reports it; failures and download failures go out as events too.
  void SetInstallStage(InstallStage stage);
  static void ReportInstallError(InstallStateCode code, int errorNumber, const std::string& unzipError);
  static void ReportDownloadError(const std::string& errorText);
  std::wstring GetInstallErrorNote(int code) const;
  static InstallStage GetInstallStage();
  static void SetDownloadTotalSize(int64_t size);
  static int64_t GetDownloadTotalSize();
  static void SetDownloadedSize(int64_t size);
  static int64_t GetDownloadedSize();

 protected:
  // The start-up steps that every Run is built from. Each program's Run calls them in its own
  // fixed order, one line per step: options first, then configuration, log, language and texts;
  // where the log tag and the compatibility entry come differs by program.
  void _ParseCmdLine(const std::wstring& cmdLine);
  // This run serves another process's request (the launcher's "run_update"): with administrator
  // rights it is a run for a caller from its first step, whatever marks its start carries. Only
  // ever stricter, so a caller's option may set it.
  void _ServesCaller() { servesCaller_ = true; }
  void _AddCmdLineToken(const std::wstring& cmdLine, size_t first, size_t last, ptrdiff_t equalsIndex);
  void _SetOption(const std::wstring& name, const std::wstring& value);
  // For a run elevated for another process: true (and logged) when one of <names>, the options
  // that decide what the run does, was given more than once. A second value is an attempt to
  // make the run do other than what its caller's request was checked for.
  bool _RefusesRepeatedOptions(std::initializer_list<const wchar_t*> names) const;
  // ProjUtils::RelaunchElevated for this run's command line and configuration; refused when
  // this run is already the relaunched one.
  ProjUtils::RelaunchOutcome _RelaunchElevated(const std::wstring& taskRunType, bool allowPrompt) const;
  void _AddAppCompatFlagsEntry();
  // Tells the file and folder helpers whether this run is elevated for a caller (right after the
  // options are parsed, before anything is written). Such a run whose token names its
  // LocalAppData or temp folder in a machine folder is refused: kExitElevatedUserFoldersRefused,
  // logged below the machine's own temp folder; else 0.
  int _ApplyCallerRunPolicy(const std::wstring& module);
  // The program's tag in every log line; path tokens stay plain with "disallow_encode_log".
  void _InitLogTag(const std::wstring& tag);
  bool _InitConfigInfo();
  bool _InitLanguage();
  static bool _IsSupportedLanguage(const std::wstring& code);

  std::map<std::wstring, std::wstring> options_;
  std::set<std::wstring> repeatedOptions_;
  std::vector<std::wstring> positional_;
  std::wstring language_;
  std::string languageUtf8_;
  std::wstring command_;
  std::wstring rawCmdLine_;
  bool systemLanguageIsChinese_ = false;
  ConfigInfo configInfo_;
  cJSON* configRoot_ = nullptr;
  bool servesCaller_ = false;
  cJSON* textRoot_ = nullptr;
  std::string configText_;
  ProjUtils::InstallMode installMode_ = ProjUtils::kInstallModeNone;
  std::atomic<InstallStage> installStage_{kStageLaunchDownloader};
  std::atomic<int64_t> downloadTotalSize_{0};
  std::atomic<int64_t> downloadedSize_{0};
};

extern COrvikApp* g_app;
