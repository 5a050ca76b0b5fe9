/*
 * Keeps the undo list of one install run on disk. RecordSaved, Record and RecordForEnd append to
 * steps_ or endSteps_ and rewrite the whole journal through Write before the caller changes
 * anything; Finish then marks the run done and runs the end steps, while TakeBack undoes steps_
 * from the back and rewrites the journal after each one. ResolveInterruptedInstall rebuilds the
 * same object from the file through JournalFile::Parse and takes one of these two paths, chosen by
 * the recorded state. Saved copies must match their digest and pass SavedScope before RestoreSaved
 * writes them back.
 */
#include "foundation/product/InstallJournal.h"

#include <windows.h>

#include <sstream>

#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/product/SavedEntriesCodec.h"
#include "foundation/product/UserCaches.h"
#include "foundation/utils/AdminOnlyFolder.h"
#include "foundation/utils/CallerRunPolicy.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/FolderUtils.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/Md5.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/StringUtils.h"

namespace ProjUtils {
namespace {

// Parse compares this line whole, so a journal with any other number here is refused, not read in
// part.
constexpr char kHeader[] = "orvik-install-journal 1";

struct StepName {
  JournalStep step;
  const char* name;
};
// These names are the file format: Record stores them, Parse accepts no others, and TakeBackEntry
// compares against the same literals, so a renamed or added step has to change there too.
const StepName kStepNames[] = {
    {JournalStep::kVersionIniAside, "version-file-aside"},
    {JournalStep::kStaging, "staging"},
    {JournalStep::kOldVersionAside, "old-version-aside"},
    {JournalStep::kNewVersion, "new-version"},
};
struct EndStepName {
  JournalEndStep step;
  const char* name;
};
// Format skips an end step that has no row here, and Parse refuses a name that has none, so a new
// JournalEndStep needs its row.
const EndStepName kEndStepNames[] = {
    {JournalEndStep::kDeleteOldVersion, "delete-old-version"},
    {JournalEndStep::kDeleteUpdateFiles, "delete-update-files"},
    {JournalEndStep::kClearUserCaches, "clear-user-caches"},
};

std::wstring JournalPath(const std::wstring& installDir) { return Utils::PathJoin(installDir, kJournalFileName); }
std::wstring SavedDir(const std::wstring& installDir) { return Utils::PathJoin(installDir, kJournalSavedDirName); }
// Id 3 gives "install.journal.saved\3.bin" in the install folder.
std::wstring SavedPath(const std::wstring& installDir, int id) {
  return Utils::PathJoin(SavedDir(installDir), std::to_wstring(id) + L".bin");
}
std::wstring VersionDir(const JournalScope& scope) { return Utils::PathJoin(scope.installDir, scope.versionDirName); }

// MD5 as 32 characters of text, the length Parse demands of a saved step's digest. It guards both
// the journal text and each saved copy.
std::string Digest(const std::string& bytes) {
  CMd5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.ToString();
}

// One line of free text for the log: no line breaks.
std::string OneLine(const std::wstring& text) {
  // The result also ends a "step saved" line of the journal. A line break in it would split that
  // line, and Parse would refuse the second half as an unknown key.
  std::string line = Utils::WideToUtf8(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

// --- what a saved copy may name -------------------------------------------------------------

bool SameText(const std::wstring& a, const std::wstring& b) { return Utils::EqualsNoCase(a, b); }

// Stops at three characters so that a drive root such as "C:\" keeps its slash; "C:\App\\" becomes
// "C:\App".
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The parent must equal the folder and the last part must be a plain name, so deeper paths do not
// match. An empty folder matches nothing, which keeps a location that could not be found from
// allowing a path.
bool IsDirectlyIn(const std::wstring& path, const std::wstring& folder) {
  return !folder.empty() && SameText(WithoutTrailingSlash(Utils::GetDirPath(path)), WithoutTrailingSlash(folder)) &&
         Utils::IsPlainName(Utils::GetFileName(path, true));
}

// The size is compared first, because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool EndsWithNoCase(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && SameText(text.substr(text.size() - end.size()), end);
}

// Decides which files, folders, keys and values a saved copy may name. The copy is read from disk
// and restoring it writes wherever it says, so whatever no rule here lists is refused. Holds a
// reference to the scope and must not outlive it.
class SavedScope {
 public:
  SavedScope(const JournalScope& scope, InstallMode mode) : scope_(scope), mode_(mode) {
    // The shortcut path of a dummy name "x" is asked for and the name dropped, which yields the
    // folder that this mode's shortcuts lie in.
    desktop_ = Utils::GetDirPath(GetDesktopShortcutPath(L"x", mode));
    startMenu_ = Utils::GetDirPath(GetStartMenuShortcutPath(L"x", mode));
    // Stays empty for an all-users install, and AllowsFolder then skips its comparison.
    if (mode != kInstallModeMachine) router_ = Utils::GetLocalAppDataPath(L"KestroLinkRouter");
  }

  // The first foreign entry refuses the whole copy, before anything of it is restored. Files of a
  // saved folder may lie at any depth, but must be below that folder.
  bool Allows(const InstallUtils::SavedInstallEntries& saved) const {
    for (const auto& file : saved.files)
      if (!AllowsFile(file.path)) return Refuse(file.path);
    for (const auto& folder : saved.folders) {
      if (!AllowsFolder(folder.path)) return Refuse(folder.path);
      for (const auto& file : folder.files)
        if (!Utils::IsPathBelow(file.path, folder.path)) return Refuse(file.path);
    }
    for (const auto& [root, key] : saved.keys)
      if (!AllowsKey(root, key.name)) return Refuse(key.name);
    for (const auto& [root, value] : saved.values)
      if (!AllowsValue(root, value.key, value.name)) return Refuse(value.key + L"\\" + value.name);
    return true;
  }

 private:
  static bool Refuse(const std::wstring& what) {
    LogError(L"install journal refused, it names '%s', which is not an entry of this install", what.c_str());
    return false;
  }
  bool AllowsFile(const std::wstring& path) const {
    if (IsDirectlyIn(path, scope_.installDir)) {
      const std::wstring name = Utils::GetFileName(path, true);
      // An unset exeFileName gives an empty entry, which is skipped.
      for (const std::wstring& own : {std::wstring(kVersionIniName), scope_.productNameEn + L".ini",
                                      std::wstring(kUninstallerFileName), std::wstring(L"icon.ico"), scope_.exeFileName})
        if (!own.empty() && SameText(name, own)) return true;
      // A file directly in the install folder is decided here and does not go on to the shortcut
      // rules, so a stray link there is refused.
      return false;
    }
    // The product's shortcuts: links on the desktop and in the Start menu, or in a folder of
    // its own there.
    if (!EndsWithNoCase(path, L".lnk")) return false;
    // The last alternative takes a link one folder down, as in "<Start menu>\Name\App.lnk": the
    // parent of its parent is the Start menu. Links nested deeper are refused.
    return IsDirectlyIn(path, desktop_) || IsDirectlyIn(path, startMenu_) ||
           IsDirectlyIn(WithoutTrailingSlash(Utils::GetDirPath(path)), startMenu_);
  }
  bool AllowsFolder(const std::wstring& path) const {
    return IsDirectlyIn(WithoutTrailingSlash(path), startMenu_) ||
           (!router_.empty() && SameText(WithoutTrailingSlash(path), WithoutTrailingSlash(router_)));
  }
  // The product and uninstall keys count only under the root of the journal's mode. Shell
  // registration keys count only for a per-user install and only under HKEY_CURRENT_USER. The
  // match is on the full key name, so a parent or subkey of a listed key does not pass.
  bool AllowsKey(HKEY root, const std::wstring& name) const {
    if (root == GetRegRoot(mode_)) {
      if (!scope_.productKey.empty() && SameText(name, GetProductRegKey(scope_.productKey))) return true;
      if (!scope_.uninstallKey.empty() && SameText(name, GetUninstallRegKey(scope_.uninstallKey))) return true;
    }
    if (mode_ == kInstallModeMachine || root != HKEY_CURRENT_USER) return false;
    if (SameText(name, L"Software\\Classes\\kestro")) return true;
    for (const std::wstring& own : scope_.shell.keys)
      if (SameText(name, own)) return true;
    return false;
  }
  bool AllowsValue(HKEY root, const std::wstring& key, const std::wstring& name) const {
    if (mode_ == kInstallModeMachine || root != HKEY_CURRENT_USER) return false;
    // Key and name must match the same pair; a listed name under another listed key is not enough.
    for (const auto& [ownKey, ownName] : scope_.shell.values)
      if (SameText(key, ownKey) && SameText(name, ownName)) return true;
    return false;
  }

  const JournalScope& scope_;
  InstallMode mode_;
  std::wstring desktop_, startMenu_, router_;
};

// A file that cannot be written in place is usually a running program: Windows lets it be
// renamed, so it moves out of the way under a name the next start removes.
bool RestoreFileMovingARunningOne(const InstallUtils::SavedFile& file) {
  if (InstallUtils::RestoreFile(file)) return true;
  // Moving aside helps only when there are saved bytes to put back and a file stands in their way.
  if (!file.existed || !Utils::FileExists(file.path)) return false;
  // Process id and tick count keep the name apart from earlier ones; RemoveLeftoverFiles finds it
  // by ".replaced-".
  const std::wstring aside = file.path + L".replaced-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64());
  if (!MoveFileExW(file.path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  LogInfo(L"install journal, '%s' was in use, moved to '%s'", file.path.c_str(), aside.c_str());
  return InstallUtils::RestoreFile(file);
}

bool RestoreSaved(const InstallUtils::SavedInstallEntries& saved) {
  bool ok = true;
  // The restore stands before "&& ok" so that it still runs for the remaining files after one has
  // failed.
  for (const auto& file : saved.files) ok = RestoreFileMovingARunningOne(file) && ok;
  InstallUtils::SavedInstallEntries rest = saved;
  // The files are done already, with the fallback for running programs; left in, they would be
  // restored a second time without it.
  rest.files.clear();
  return InstallUtils::RestoreInstallEntries(rest) && ok;
}

// Files set aside by an earlier take-back, and version-file temporaries of ended writers.
void RemoveLeftoverFiles(const std::wstring& installDir) {
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(installDir, L"*").c_str(), &found));
  if (!find) return;
  const std::wstring iniTemp = std::wstring(kVersionIniName) + L".tmp-";
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = found.cFileName;
    // For "KestroDesk.ini.tmp-4321" the prefix ends after the hyphen and wcstoul reads process id
    // 4321, stopping at the first character that is no digit.
    if (name.rfind(iniTemp, 0) == 0) {
      // Only the temporary of a writer that has ended.
      const DWORD pid = static_cast<DWORD>(wcstoul(name.c_str() + iniTemp.size(), nullptr, 10));
      if (HANDLE writer = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        // An ended process can still be opened while someone holds a handle to it, so the zero
        // wait decides: WAIT_TIMEOUT means it still runs and its temporary stays.
        const bool running = WaitForSingleObject(writer, 0) == WAIT_TIMEOUT;
        CloseHandle(writer);
        if (running) continue;
      }
    } else if (name.find(L".replaced-") == std::wstring::npos) {
      continue;
    }
    const std::wstring path = Utils::PathJoin(installDir, name);
    // A failed delete, as for a program still running from the file, is no error: the next call
    // tries again.
    if (DeleteFileW(path.c_str())) LogInfo(L"install journal, removed leftover '%s'", path.c_str());
  } while (FindNextFileW(find.get(), &found));
}

}  // namespace

// The journal's text form: written by InstallJournal, read back for a resolve.
class JournalFile {
 public:
  static std::string Format(const InstallJournal& journal) {
    std::ostringstream out;
    out << kHeader << "\n";
    out << "product " << Utils::WideToUtf8(journal.scope_.productKey) << "\n";
    out << "dir " << Utils::WideToUtf8(journal.scope_.installDir) << "\n";
    out << "mode " << static_cast<int>(journal.mode_) << "\n";
    out << "state " << (journal.done_ ? "done" : "running") << "\n";
    // Must come before the steps: Parse checks each saved id against this number while reading,
    // and with its initial 1 even id 1 would be refused.
    out << "next " << journal.nextSavedId_ << "\n";
    for (const InstallJournal::Entry& entry : journal.steps_) {
      out << "step " << entry.kind;
      // The free text goes last because it may hold spaces; Parse reads the two fields before it
      // and then takes the rest of the line.
      if (entry.kind == "saved") out << " " << entry.savedId << " " << entry.savedDigest << " " << entry.what;
      out << "\n";
    }
    for (JournalEndStep step : journal.endSteps_) {
      for (const EndStepName& known : kEndStepNames)
        if (known.step == step) out << "end " << known.name << "\n";
    }
    std::string text = out.str();
    // The digest covers every byte before its own line, so a file cut short or changed anywhere
    // fails in Parse.
    return text + "md5 " + Digest(text) + "\n";
  }

  // False when the text is damaged or not of <scope>'s install (logged).
  static bool Parse(const std::string& text, const JournalScope& scope, InstallJournal* journal) {
    // The last "md5 " must start a line and be followed by exactly the digest and one line break.
    // On a later failure the journal may be half filled, so the caller must drop it.
    const size_t mark = text.rfind("md5 ");
    if (mark == std::string::npos || (mark > 0 && text[mark - 1] != '\n') ||
        text.substr(mark) != "md5 " + Digest(text.substr(0, mark)) + "\n") {
      LogError(L"install journal refused, its digest does not match");
      return false;
    }
    std::istringstream in(text.substr(0, mark));
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return Damaged("header");
    bool haveProduct = false, haveDir = false, haveMode = false;
    while (std::getline(in, line)) {
      // Splits at the first space only: "dir C:\Program Files\App" gives key "dir" and value
      // "C:\Program Files\App". A line without a space is all key with an empty value.
      const size_t space = line.find(' ');
      const std::string key = line.substr(0, space);
      const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "product") {
        if (!SameText(Utils::Utf8ToWide(value), scope.productKey)) return Foreign("product", value);
        haveProduct = true;
      } else if (key == "dir") {
        if (!SameText(WithoutTrailingSlash(Utils::Utf8ToWide(value)), scope.installDir))
          return Foreign("install folder", value);
        haveDir = true;
      } else if (key == "mode") {
        // Format writes the enumerator's number, so the numeric values of InstallMode are part of
        // the file format.
        if (value != "1" && value != "2") return Damaged("mode");
        journal->mode_ = value == "2" ? kInstallModeMachine : kInstallModeUser;
        haveMode = true;
      } else if (key == "state") {
        if (value != "running" && value != "done") return Damaged("state");
        journal->done_ = value == "done";
      } else if (key == "next") {
        // atoi gives 0 for text that is no number, which the range check then refuses.
        journal->nextSavedId_ = std::atoi(value.c_str());
        if (journal->nextSavedId_ < 1) return Damaged("next");
      } else if (key == "step") {
        InstallJournal::Entry entry;
        std::istringstream fields(value);
        fields >> entry.kind;
        if (entry.kind == "saved") {
          fields >> entry.savedId >> entry.savedDigest;
          std::getline(fields, entry.what);
          // With "next 3" the ids 1 and 2 are valid. A field that could not be read leaves the id
          // at 0 or the digest short, and is refused here as well.
          if (entry.savedId < 1 || entry.savedId >= journal->nextSavedId_ || entry.savedDigest.size() != 32)
            return Damaged("saved step");
        } else {
          bool known = false;
          for (const StepName& step : kStepNames) known = known || entry.kind == step.name;
          // A step without an undo rule refuses the whole journal at once, before TakeBack could
          // undo half of it.
          if (!known) return Damaged("step");
        }
        journal->steps_.push_back(entry);
      } else if (key == "end") {
        bool known = false;
        for (const EndStepName& step : kEndStepNames) {
          if (value != step.name) continue;
          journal->endSteps_.push_back(step.step);
          known = true;
        }
        if (!known) return Damaged("end step");
      } else {
        return Damaged("line");
      }
    }
    // Without this check a journal that leaves out its product or folder line would pass as
    // belonging to this install.
    if (!haveProduct || !haveDir || !haveMode) return Damaged("identity");
    return true;
  }

 private:
  static bool Damaged(const char* what) {
    LogError(L"install journal refused, damaged %s", Utils::Utf8ToWide(what).c_str());
    return false;
  }
  static bool Foreign(const char* what, const std::string& value) {
    LogError(L"install journal refused, it is of another %s '%s'", Utils::Utf8ToWide(what).c_str(),
             Utils::Utf8ToWide(value).c_str());
    return false;
  }
};

// The folder is stored without its trailing slash, the form Parse compares with. The shell places
// are those of a per-user install in either mode, since SavedScope consults them for no other.
JournalScope MakeJournalScope(const ConfigInfo& config, const std::wstring& installDir) {
  return {config.productInfoKey,
          config.uninstallKey,
          WithoutTrailingSlash(installDir),
          config.versionDirName,
          config.productNameEn,
          config.exeFileName,
          Utils::GetLocalAppDataPath(config.dataDirName + L"\\User Data"),
          InstallUtils::GetShellRegistrationPlaces(config, kInstallModeUser)};
}

InstallJournal::InstallJournal(JournalScope scope, InstallMode mode) : scope_(std::move(scope)), mode_(mode) {}

// written_ is set only after a successful write and tells Finish and TakeBack that there is a
// journal to act on.
bool InstallJournal::Write() {
  const std::string text = JournalFile::Format(*this);
  if (!Utils::ReplaceFileWhole(JournalPath(scope_.installDir), text)) {
    LogError(L"install journal write failed, error=%d", static_cast<int>(GetLastError()));
    return false;
  }
  written_ = true;
  if (afterWrite_) afterWrite_(++writes_);
  return true;
}

bool InstallJournal::RecordSaved(const std::wstring& what, const InstallUtils::SavedInstallEntries& saved) {
  const std::string bytes = InstallUtils::EncodeSavedEntries(saved);
  const int id = nextSavedId_;
  // The copy reaches the disk before the journal line that names it. A run ended in between leaves
  // an unnamed copy, not a journal pointing at a missing one.
  if (!Utils::EnsureDirectory(SavedDir(scope_.installDir), true) ||
      !Utils::ReplaceFileWhole(SavedPath(scope_.installDir, id), bytes)) {
    LogError(L"install journal, saving '%s' failed, error=%d", what.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  // Not given back when the journal write fails: after a failed id 2 the next copy is 3, so ids
  // may have gaps but are not reused within a run.
  ++nextSavedId_;
  steps_.push_back({"saved", id, Digest(bytes), OneLine(what)});
  if (Write()) return true;
  // Removes the entry again, because the caller will not make the change and a later write must
  // not list it.
  steps_.pop_back();
  return false;
}

bool InstallJournal::Record(JournalStep step) {
  for (const StepName& known : kStepNames) {
    if (known.step != step) continue;
    steps_.push_back({known.name, 0, "", ""});
    if (Write()) return true;
    steps_.pop_back();
    return false;
  }
  return false;
}

// The step is only noted here. It runs once the journal says done, and a take-back drops it.
bool InstallJournal::RecordForEnd(JournalEndStep step) {
  endSteps_.push_back(step);
  if (Write()) return true;
  endSteps_.pop_back();
  return false;
}

void InstallJournal::Finish() {
  // No successful write means that no step or end step is recorded either.
  if (!written_) return;
  done_ = true;
  // Once the journal says the run succeeded, an ended run is completed, never taken back.
  if (!Write()) LogError(L"install journal, the end of the run could not be written");
  // The end steps run while the journal is still on disk, so a run ended among them is completed
  // at the next start.
  RunEndSteps();
  Remove();
}

// The steps are not struck from the file one by one, so an ended run repeats all of them; each
// therefore has to accept that its files are already gone.
void InstallJournal::RunEndSteps() {
  const std::wstring backupDir = VersionDir(scope_) + kSetAsideSuffix;
  for (JournalEndStep step : endSteps_) {
    if (step == JournalEndStep::kDeleteOldVersion && Utils::IsDirectory(backupDir)) {
      LogInfo(L"InstallUtils::Install delete target directory '%s'", backupDir.c_str());
      Utils::DeleteDirRecursive(backupDir);
    }
    if (step == JournalEndStep::kDeleteUpdateFiles) {
      const std::wstring updateDir = Utils::PathJoin(scope_.installDir, L"update");
      const std::wstring updateExe = Utils::PathJoin(scope_.installDir, L"update.exe");
      if (Utils::IsDirectory(updateDir)) Utils::DeleteDirRecursive(updateDir);
      if (Utils::FileExists(updateExe) && !DeleteFileW(updateExe.c_str()))
        LogWarn(L"delete '%s' failed, error=%d", updateExe.c_str(), static_cast<int>(GetLastError()));
    }
    if (step == JournalEndStep::kClearUserCaches && !scope_.dataDir.empty()) ClearUserCaches(scope_.dataDir);
  }
  endSteps_.clear();
}

void InstallJournal::Remove() {
  steps_.clear();
  endSteps_.clear();
  // The journal goes before the copies it names. In the other order, a run ended in between would
  // leave a journal whose saved steps cannot be undone.
  DeleteFileW(JournalPath(scope_.installDir).c_str());
  Utils::DeleteDirRecursive(SavedDir(scope_.installDir));
}

// A step is recorded before its change, so the change may not have happened. The folder and
// version-file rules look at the disk first and report success when there is nothing to undo,
// which also lets a take-back be repeated.
bool InstallJournal::TakeBackEntry(const Entry& entry) {
  const std::wstring versionDir = VersionDir(scope_);
  if (entry.kind == "saved") {
    std::string bytes;
    InstallUtils::SavedInstallEntries saved;
    if (!Utils::ReadFileBytes(SavedPath(scope_.installDir, entry.savedId), &bytes) ||
        Digest(bytes) != entry.savedDigest || !InstallUtils::DecodeSavedEntries(bytes, &saved)) {
      LogError(L"install journal, saved copy %d of '%s' is missing or damaged", entry.savedId,
               Utils::Utf8ToWide(entry.what).c_str());
      return false;
    }
    // Comes after the digest and decoding and before the first write, so a refused copy changes
    // nothing.
    if (!SavedScope(scope_, mode_).Allows(saved)) return false;
    LogInfo(L"Install failed, undo%s", Utils::Utf8ToWide(entry.what).c_str());
    return RestoreSaved(saved);
  }
  if (entry.kind == "version-file-aside") {
    const std::wstring ini = Utils::PathJoin(scope_.installDir, kVersionIniName);
    const std::wstring aside = ini + kVersionIniAsideSuffix;
    if (!Utils::FileExists(aside)) return true;
    LogInfo(L"Install failed, undo version file set aside");
    // A version file written since then is replaced by the one set aside.
    return MoveFileExW(aside.c_str(), ini.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }
  if (entry.kind == "staging") {
    const std::wstring staging = versionDir + L".tmp";
    if (!Utils::IsDirectory(staging)) return true;
    LogInfo(L"Install failed, undo staging folder '%s'", staging.c_str());
    // What counts is that the folder is gone, even when the delete reported a failure.
    return Utils::DeleteDirRecursive(staging) || !Utils::IsDirectory(staging);
  }
  if (entry.kind == "new-version") {
    if (!Utils::IsDirectory(versionDir)) return true;
    LogWarn(L"delete target directory '%s'", versionDir.c_str());
    return Utils::DeleteDirRecursive(versionDir) || !Utils::IsDirectory(versionDir);
  }
  if (entry.kind == "old-version-aside") {
    // This check has to precede the delete below: without a folder set aside, the version folder
    // is still the old version itself. When both exist, the one in place is the new version and
    // blocks the move back.
    const std::wstring backupDir = versionDir + kSetAsideSuffix;
    if (!Utils::IsDirectory(backupDir)) return true;  // the move never happened, or is back
    LogInfo(L"Install failed, undo move %s back", backupDir.c_str());
    if (Utils::IsDirectory(versionDir)) {
      LogWarn(L"delete target directory '%s'", versionDir.c_str());
      Utils::DeleteDirRecursive(versionDir);
    }
    if (Utils::MoveFileWithRetry(backupDir, versionDir)) return true;
    LogError(L"Install failed, restore old version failed, error=%d", static_cast<int>(GetLastError()));
    return false;
  }
  return false;
}

bool InstallJournal::TakeBack() {
  if (!written_) return true;
  bool ok = true;
  // Newest first, since later changes rest on earlier ones. Erasing at i shifts only entries
  // already visited: if B of A, B, C fails, C and A are erased and B alone stays recorded.
  for (size_t i = steps_.size(); i-- > 0;) {
    if (TakeBackEntry(steps_[i])) {
      steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ok = false;
      LogError(L"install journal, a change could not be taken back: %s", Utils::Utf8ToWide(steps_[i].kind).c_str());
    }
    // Written after each change is back, so that an ended take-back resumes with the rest; a
    // change that failed stays recorded for the next start.
    Write();
  }
  endSteps_.clear();
  if (!ok) {
    Write();
    return false;
  }
  Remove();
  // The restores above may have moved running programs aside; those that still cannot be deleted
  // wait for the next start.
  RemoveLeftoverFiles(scope_.installDir);
  return true;
}

bool HasInstallJournal(const std::wstring& installDir) {
  return GetFileAttributesW(JournalPath(installDir).c_str()) != INVALID_FILE_ATTRIBUTES;
}

JournalFound ResolveInterruptedInstall(const JournalScope& scope) {
  RemoveLeftoverFiles(scope.installDir);
  const std::wstring path = JournalPath(scope.installDir);
  if (!HasInstallJournal(scope.installDir)) return JournalFound::kNone;
  LogWarn(L"install journal found in '%s'", scope.installDir.c_str());
  std::string text;
  // The mode is a placeholder: Parse requires a mode line and overwrites it.
  InstallJournal journal(scope, kInstallModeUser);
  const bool parsed = Utils::ReadFileBytes(path, &text) && JournalFile::Parse(text, scope, &journal);
  if (!parsed) {
    // Never followed, and kept for whoever looks into it; the next install writes its own.
    const std::wstring refused = path + L".refused";
    // With the name free again, later starts find no journal. A newer refused one replaces the
    // older.
    MoveFileExW(path.c_str(), refused.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return JournalFound::kRefused;
  }
  // Following a journal deletes and writes with the rights of this run, so who can change the
  // folder, or for whom the run is elevated, is settled before any step.
  const bool mayFollow = journal.mode_ == kInstallModeMachine
                             ? Utils::IsUnderProgramFiles(scope.installDir) || Utils::IsAdminOnlyFolder(scope.installDir)
                             : !Utils::IsElevatedForCallerRun();
  if (!mayFollow) {
    LogError(L"install journal not followed: %s",
             journal.mode_ == kInstallModeMachine ? L"the install folder is one that others can change"
                                                  : L"a per-user install in a run elevated for another process");
    return JournalFound::kNotOurs;
  }
  // This object did not write the file but takes it over. Left false, TakeBack would return true
  // at once with nothing undone.
  journal.written_ = true;
  if (journal.done_) {
    LogInfo(L"install journal, the interrupted run had succeeded: its end steps run now");
    // Finish is not needed, as the file already says done.
    journal.RunEndSteps();
    journal.Remove();
    return JournalFound::kCompleted;
  }
  LogWarn(L"install journal, an interrupted install is taken back");
  return journal.TakeBack() ? JournalFound::kTakenBack : JournalFound::kFailed;
}

}  // namespace ProjUtils
