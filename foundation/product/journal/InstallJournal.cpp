#include "foundation/product/journal/InstallJournal.h"

#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/journal/JournalFollowRule.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/JournalTakeBack.h"
#include "foundation/product/journal/SavedEntriesCodec.h"
#include "foundation/system/FolderTree.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

// One line of free text for the log: no line breaks.
std::string OneLine(const std::wstring& text) {
  std::string line = Utils::WideToUtf8(text);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

}  // namespace

InstallJournal::InstallJournal(JournalScope scope, InstallMode mode) : scope_(std::move(scope)) { record_.mode = mode; }

bool InstallJournal::Write() {
  const std::string text = FormatJournal(record_, scope_);
  if (!Utils::ReplaceFileWhole(JournalPath(scope_.installDir), text)) {
    LogError(L"install journal write failed, error=%d", static_cast<int>(GetLastError()));
    return false;
  }
  written_ = true;
  if (afterWrite_) afterWrite_(++writes_);
  return true;
}

bool InstallJournal::RecordSaved(const std::wstring& what, const InstallUtils::SavedInstallEntries& saved) {
  std::string bytes;
  const int id = record_.nextSavedId;
  if (!InstallUtils::EncodeSavedEntries(saved, &bytes) ||
      !Utils::EnsureDirectory(JournalSavedDir(scope_.installDir), true) ||
      !Utils::ReplaceFileWhole(JournalSavedPath(scope_.installDir, id), bytes)) {
    LogError(L"install journal, saving '%s' failed, error=%d", what.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  ++record_.nextSavedId;
  record_.steps.push_back({kSavedEntryKind, id, JournalDigest(bytes), OneLine(what)});
  if (Write()) return true;
  record_.steps.pop_back();
  return false;
}

bool InstallJournal::Record(JournalStep step) {
  record_.steps.push_back({JournalStepName(step), 0, "", ""});
  if (Write()) return true;
  record_.steps.pop_back();
  return false;
}

bool InstallJournal::RecordForEnd(JournalEndStep step) {
  record_.endSteps.push_back(step);
  if (Write()) return true;
  record_.endSteps.pop_back();
  return false;
}

void InstallJournal::Finish() {
  if (!written_) return;
  record_.done = true;
  // Once the journal says the run succeeded, an ended run is completed, never taken back.
  if (!Write()) LogError(L"install journal, the end of the run could not be written");
  RunEndSteps();
  Remove();
}

void InstallJournal::RunEndSteps() {
  RunJournalEndSteps(record_.endSteps, scope_);
  record_.endSteps.clear();
}

void InstallJournal::Remove() {
  record_.steps.clear();
  record_.endSteps.clear();
  DeleteFileW(JournalPath(scope_.installDir).c_str());
  Utils::DeleteDirRecursive(JournalSavedDir(scope_.installDir));
}

bool InstallJournal::TakeBack() {
  if (!written_) return true;
  bool ok = true;
  std::vector<JournalEntry>& steps = record_.steps;
  for (size_t i = steps.size(); i-- > 0;) {
    if (TakeBackJournalEntry(steps[i], scope_, record_.mode)) {
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ok = false;
      LogError(L"install journal, a change could not be taken back: %s", Utils::Utf8ToWide(steps[i].kind).c_str());
    }
    // Written after each change is back, so that an ended take-back resumes with the rest; a
    // change that failed stays recorded for the next start.
    Write();
  }
  record_.endSteps.clear();
  if (!ok) {
    Write();
    return false;
  }
  Remove();
  RemoveJournalLeftovers(scope_.installDir);
  return true;
}

bool HasInstallJournal(const std::wstring& installDir) {
  return GetFileAttributesW(JournalPath(installDir).c_str()) != INVALID_FILE_ATTRIBUTES;
}

JournalFound ResolveInterruptedInstall(const JournalScope& scope) {
  RemoveJournalLeftovers(scope.installDir);
  const std::wstring path = JournalPath(scope.installDir);
  if (!HasInstallJournal(scope.installDir)) return JournalFound::kNone;
  LogWarn(L"install journal found in '%s'", scope.installDir.c_str());
  std::string text;
  InstallJournal journal(scope, kInstallModeUser);
  const bool parsed =
      Utils::ReadFileBytesAtMost(path, kJournalMaxBytes, &text) && ParseJournal(text, scope, &journal.record_);
  if (!parsed) {
    // Never followed, and kept for whoever looks into it; the next install writes its own.
    const std::wstring refused = path + L".refused";
    MoveFileExW(path.c_str(), refused.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return JournalFound::kRefused;
  }
  if (!MayFollowJournal(journal.record_, scope)) return JournalFound::kNotOurs;
  journal.written_ = true;
  if (journal.record_.done) {
    LogInfo(L"install journal, the interrupted run had succeeded: its end steps run now");
    journal.RunEndSteps();
    journal.Remove();
    return JournalFound::kCompleted;
  }
  LogWarn(L"install journal, an interrupted install is taken back");
  return journal.TakeBack() ? JournalFound::kTakenBack : JournalFound::kFailed;
}

}  // namespace ProjUtils
