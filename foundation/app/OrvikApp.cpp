#include "foundation/app/OrvikApp.h"

#include <windows.h>

#include <cJSON.h>

#include "foundation/app/EventReporter.h"
#include "foundation/base/CallerRunPolicy.h"
#include "foundation/files/PathUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/StartupExitCodes.h"
#include "foundation/switches/CommonSwitches.h"
#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/RegistryUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"
#include "resources/ResourceIds.h"

COrvikApp* g_app = nullptr;

COrvikApp::COrvikApp() { g_app = this; }

COrvikApp::~COrvikApp() {
  g_app = nullptr;
  EventReporter::Instance().Uninit();
  cJSON_Delete(textRoot_);
  cJSON_Delete(configRoot_);
}

// Only the blank separates tokens. The in-quotes flag carries over from one token to the next,
// and a backslash before a double quote keeps that quote from flipping it.
void COrvikApp::_ParseCmdLine(const std::wstring& cmdLine) {
  const size_t length = cmdLine.size();
  bool inQuotes = false;
  wchar_t previous = L'\0';
  size_t i = 0;
  while (i < length) {
    while (i < length && cmdLine[i] == L' ') {
      previous = L' ';
      ++i;
    }
    if (i >= length) break;
    const size_t first = i;
    ptrdiff_t equalsIndex = -1;
    size_t last = length - 1;
    for (; i < length; ++i) {
      const wchar_t c = cmdLine[i];
      if (c != L' ') {
        if (c == L'=' && equalsIndex < 0) equalsIndex = static_cast<ptrdiff_t>(i);
        if (c == L'"' && previous != L'\\') inQuotes = !inQuotes;
      } else if (!inQuotes) {
        last = i - 1;
        break;
      }
      previous = c;
    }
    _AddCmdLineToken(cmdLine, first, last, equalsIndex);
  }
}

namespace {

// An option token wrapped whole in one pair of quotes is what every argument-list caller writes
// for a value with blanks; Windows reads it as that option, and so do we. Another quote inside,
// or a backslash before the closing one, keeps the token as it is: Windows would read those
// differently, and an elevated run must not see an option its caller's tools do not.
bool IsWrappedOption(const std::wstring& cmdLine, size_t first, size_t last) {
  if (last < first + 2 || cmdLine[first] != L'"' || cmdLine[last] != L'"') return false;
  if (cmdLine[first + 1] != L'-' && cmdLine[first + 1] != L'/') return false;
  if (cmdLine[last - 1] == L'\\') return false;
  return cmdLine.find(L'"', first + 1) == last;
}

}  // namespace

void COrvikApp::_AddCmdLineToken(const std::wstring& cmdLine, size_t first, size_t last,
                                 ptrdiff_t equalsIndex) {
  if (IsWrappedOption(cmdLine, first, last)) {
    ++first;
    --last;
  }
  const wchar_t lead = cmdLine[first];
  if (lead != L'-' && lead != L'/') {
    positional_.push_back(cmdLine.substr(first, last - first + 1));
    return;
  }
  size_t nameStart = first + 1;
  if (nameStart <= last && cmdLine[nameStart] == L'-') ++nameStart;
  if (nameStart > last) return;  // a lone "-", "--" or "/"

  if (equalsIndex < 0) {
    _SetOption(cmdLine.substr(nameStart, last - nameStart + 1), L"");
    return;
  }
  const size_t eq = static_cast<size_t>(equalsIndex);
  std::wstring name = cmdLine.substr(nameStart, eq - nameStart);
  std::wstring value;
  if (eq < last) {
    size_t valueFirst = eq + 1;
    size_t valueLast = last;
    // One surrounding pair of quotes goes; a lone quote has no pair and stays.
    if (valueLast > valueFirst && cmdLine[valueFirst] == L'"' && cmdLine[valueLast] == L'"') {
      ++valueFirst;
      --valueLast;
    }
    if (valueFirst <= valueLast) value = cmdLine.substr(valueFirst, valueLast - valueFirst + 1);
  }
  _SetOption(name, value);
}

void COrvikApp::_SetOption(const std::wstring& name, const std::wstring& value) {
  // The last value wins; the repeat is remembered so that elevated runs can refuse a second
  // value of an option that decides what they do.
  if (!options_.emplace(name, value).second) {
    options_[name] = value;
    repeatedOptions_.insert(name);
  }
}

std::wstring COrvikApp::GetOption(const std::wstring& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? std::wstring() : it->second;
}

bool COrvikApp::HasOption(const std::wstring& name) const { return options_.count(name) != 0; }

bool COrvikApp::IsOptionRepeated(const std::wstring& name) const { return repeatedOptions_.count(name) != 0; }

bool COrvikApp::_RefusesRepeatedOptions(std::initializer_list<const wchar_t*> names) const {
  for (const wchar_t* name : names) {
    if (IsOptionRepeated(name)) {
      LogError(L"elevated run refused, option '%s' given more than once", name);
      return true;
    }
  }
  return false;
}

bool COrvikApp::IsElevatedForCaller() const {
  return ProjUtils::IsElevatedForCaller(HasOption(ProjUtils::kTriedAdminOption) || servesCaller_);
}

bool COrvikApp::IsConfirmedAtPrompt() const {
  return IsElevatedForCaller() && HasOption(ProjUtils::kTriedAdminOption) && !ProjUtils::IsStartedByUpdateTask();
}

int COrvikApp::_ApplyCallerRunPolicy(const std::wstring& module) {
  Utils::SetElevatedForCallerRun(IsElevatedForCaller());
  std::wstring why;
  if (Utils::AreUserFoldersUsable(&why)) return 0;
  // The user's folders are out of reach: the refusal is told where only administrators write.
  if (configRoot_ || _InitConfigInfo())
    InitLogInStorage(Utils::PathJoin(Utils::GetMachineTempDir(), configInfo_.dataDirName), module);
  LogError(L"COrvikApp::_ApplyCallerRunPolicy, elevated run refused, user folder: %s", why.c_str());
  return kExitElevatedUserFoldersRefused;
}

ProjUtils::RelaunchOutcome COrvikApp::_RelaunchElevated(const std::wstring& taskRunType, bool allowPrompt) const {
  return ProjUtils::RelaunchElevated(rawCmdLine_, configInfo_.installDirName, HasOption(ProjUtils::kTriedAdminOption),
                                     taskRunType, allowPrompt);
}

std::wstring COrvikApp::GetPositionalArg(size_t index) const {
  return index < positional_.size() ? positional_[index] : std::wstring();
}

InstallStage COrvikApp::GetInstallStage() { return g_app ? g_app->installStage_.load() : kStageLaunchDownloader; }

void COrvikApp::SetDownloadTotalSize(int64_t size) {
  if (g_app) g_app->downloadTotalSize_.exchange(size);
}

int64_t COrvikApp::GetDownloadTotalSize() { return g_app ? g_app->downloadTotalSize_.load() : 0; }

void COrvikApp::SetDownloadedSize(int64_t size) {
  if (g_app) g_app->downloadedSize_.exchange(size);
}

int64_t COrvikApp::GetDownloadedSize() { return g_app ? g_app->downloadedSize_.load() : 0; }

void COrvikApp::_AddAppCompatFlagsEntry() { Utils::AddAppCompatFlagsEntry(); }

void COrvikApp::_InitLogTag(const std::wstring& tag) {
  SetLogTag(tag);
  if (HasOption(CommonSwitches::kDisallowEncodeLog)) DisallowEncodeLog();
}

bool COrvikApp::_InitConfigInfo() {
  configText_.clear();
  if (Utils::LoadBinResource(ORVIK_RES_PRODUCT_CONFIG, configText_, true) <= 0) return false;
  configRoot_ = cJSON_Parse(configText_.c_str());
  if (!configRoot_) return false;
  return configInfo_.Parse(configRoot_);
}

bool COrvikApp::InitLog(const std::wstring& folder, const std::wstring& module) {
  OpenLogFile(folder, configInfo_.productNameEn + L"-" + module + L".log");
  return true;
}

bool COrvikApp::InitLogInStorage(const std::wstring& baseFolder, const std::wstring& module) {
  return InitLog(Utils::PathJoin(baseFolder, L"sdk_storage\\log"), module);
}
