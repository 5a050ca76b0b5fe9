#include "foundation/product/journal/InstallJournal.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <utility>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/journal/JournalFollowRule.h"
#include "foundation/product/journal/JournalLimits.h"
#include "foundation/product/journal/JournalTakeBack.h"
#include "foundation/product/journal/SavedEntriesCodec.h"
#include "foundation/product/journal/SavedEntryRoles.h"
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

// A saved copy of a form or with a role this program does not know: a newer writer's journal,
// which only a program that knows it may follow, whole.
bool HasCopyNotOurs(const JournalRecord& record, const JournalScope& scope, InstallMode mode) {
  for (const JournalEntry& entry : record.steps) {
    SavedInstallEntries ignored;
    if (entry.kind == JournalEntry::Kind::kSaved && LoadSavedCopy(entry, scope, mode, &ignored) == SavedCopy::kNotOurs) return true;
  }
  return false;
}

constexpr wchar_t kSetAsideMark[] = L".unsettled-";

// The names a set-aside journal and its saved copies take: "<name>.unsettled-<stamp>".
std::wstring SetAsideStampOf(const std::wstring& fileName) {
  for (const wchar_t* base : {kJournalFileName, kJournalSavedDirName}) {
    const std::wstring prefix = std::wstring(base) + kSetAsideMark;
    if (fileName.size() > prefix.size() && Utils::StartsWithNoCase(fileName, prefix))
      return fileName.substr(prefix.size());
  }
  return {};
}

// "<UTC time, 16 hex digits>-<process id>": the time orders the stamps. A stamp of another form
// (an older writer's, or planted) is older than any of this form.
uint64_t SetAsideTimeOf(const std::wstring& stamp) {
  if (stamp.size() < 17 || stamp[16] != L'-') return 0;
  uint64_t time = 0;
  for (size_t i = 0; i < 16; ++i) {
    const wchar_t c = stamp[i];
    const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
    if (digit < 0) return 0;
    time = time * 16 + static_cast<uint64_t>(digit);
  }
  return time;
}

std::wstring NewSetAsideStamp() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const uint64_t time = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  wchar_t stamp[40];
  swprintf(stamp, ARRAYSIZE(stamp), L"%016llx-%lu", static_cast<unsigned long long>(time),
           static_cast<unsigned long>(GetCurrentProcessId()));
  return stamp;
}

bool IsNewerStamp(const std::wstring& a, const std::wstring& b) {
  const uint64_t timeA = SetAsideTimeOf(a), timeB = SetAsideTimeOf(b);
  return timeA != timeB ? timeA > timeB : a > b;
}

// Only the newest journal set aside is kept, with its saved copies: those of <kept>, or else those
// of the latest stamp. Each goes as a file or folder of the install folder itself; a link of such
// a name goes as a link, never what it leads to.
void RemoveOlderSetAsideJournals(const std::wstring& installDir, const std::wstring& kept) {
  std::vector<std::pair<std::wstring, std::wstring>> found;  // name, stamp
  WIN32_FIND_DATAW entry = {};
  UniqueFindHandle find(
      FindFirstFileW(Utils::PathJoin(installDir, std::wstring(kJournalFileName) + L".*").c_str(), &entry));
  if (!find) return;
  do {
    const std::wstring name = entry.cFileName;
    const std::wstring stamp = SetAsideStampOf(name);
    if (!stamp.empty()) found.emplace_back(name, stamp);
  } while (FindNextFileW(find.get(), &entry));
  find.reset();
  std::wstring keep = kept;
  if (keep.empty())
    for (const auto& [name, stamp] : found)
      if (keep.empty() || IsNewerStamp(stamp, keep)) keep = stamp;
  for (const auto& [name, stamp] : found) {
    if (Utils::EqualsNoCase(stamp, keep)) continue;
    const std::wstring path = Utils::PathJoin(installDir, name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    DWORD error = 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      Utils::DeleteDirRecursive(path);  // logs what stays
    } else {
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(path.c_str())) error = GetLastError();
    }
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      LogInfo(L"install journal, an older one set aside removed: '%s'", path.c_str());
    else
      LogError(L"install journal, an older one set aside could not be removed: '%s', error=%d", path.c_str(),
               static_cast<int>(error));
  }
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
  if (lock_) lock_->Beat();
  if (afterWrite_) afterWrite_(++writes_);
  return true;
}

bool InstallJournal::RecordSaved(const std::wstring& what, const SavedInstallEntries& saved) {
  std::string bytes;
  const int id = record_.nextSavedId;
  SavedInstallEntries byRole = saved;
  if (!ToSavedRoles(&byRole, scope_, record_.mode) || !EncodeSavedEntries(byRole, &bytes) ||
      !Utils::EnsureDirectory(JournalSavedDir(scope_.installDir), true) ||
      !Utils::ReplaceFileWhole(JournalSavedPath(scope_.installDir, id), bytes)) {
    const DWORD error = GetLastError();
    LogError(L"install journal, saving '%s' failed, error=%d", what.c_str(), static_cast<int>(error));
    SetLastError(error);
    return false;
  }
  ++record_.nextSavedId;
  record_.steps.push_back(JournalEntry::Saved(id, JournalDigest(bytes), OneLine(what)));
  if (Write()) return true;
  record_.steps.pop_back();
  return false;
}

bool InstallJournal::Record(JournalStep step) {
  record_.steps.push_back(JournalEntry::Step(step));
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

bool InstallJournal::Finish() {
  if (!written_) return true;
  record_.done = true;
  // Once the journal says the run succeeded, an ended run is completed, never taken back; until
  // that is on disk no end step may run.
  if (!Write()) {
    LogError(L"install journal, the end of the run could not be written, error=%d: the run is taken back",
             static_cast<int>(GetLastError()));
    record_.done = false;
    TakeBack();
    return false;
  }
  RunEndSteps();
  Remove();
  RemoveJournalLeftovers(scope_.installDir);
  return true;
}

void InstallJournal::RunEndSteps() {
  RunJournalEndSteps(record_.endSteps, scope_);
  record_.endSteps.clear();
}

void InstallJournal::Remove() {
  record_.steps.clear();
  record_.endSteps.clear();
  // The journal goes first: one that named saved copies already gone would be taken back wrong.
  const std::wstring journal = JournalPath(scope_.installDir);
  const std::wstring ending = JournalEndingPath(scope_.installDir);
  if (!MoveFileExW(journal.c_str(), ending.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (GetFileAttributesW(journal.c_str()) != INVALID_FILE_ATTRIBUTES) {
      LogError(L"install journal could not be removed, error=%d; its saved copies stay",
               static_cast<int>(GetLastError()));
      return;
    }
  }
  Utils::DeleteDirRecursive(JournalSavedDir(scope_.installDir));
  DeleteFileW(ending.c_str());
  // The folder is settled: of the journals set aside before, the newest is all a reader may want.
  RemoveOlderSetAsideJournals(scope_.installDir, L"");
}

bool InstallJournal::TakeBack() {
  if (!written_) return true;
  bool ok = true;
  std::vector<JournalEntry>& steps = record_.steps;
  for (size_t i = steps.size(); i-- > 0;) {
    if (lock_) lock_->Beat();
    if (TakeBackJournalEntry(steps[i], scope_, record_.mode)) {
      steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ok = false;
      LogError(L"install journal, a change could not be taken back: %s", Utils::Utf8ToWide(JournalEntryName(steps[i])).c_str());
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

void RemoveJournalFiles(const InstallFolderLock& lock) {
  if (!lock.held()) return;
  const std::wstring& installDir = lock.installDir();
  // Every name the journal's life gives: "install.journal", ".saved", ".refused", ".ending" and
  // the ".unsettled-" names of both.
  WIN32_FIND_DATAW found = {};
  UniqueFindHandle find(FindFirstFileW(Utils::PathJoin(installDir, std::wstring(kJournalFileName) + L"*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring path = Utils::PathJoin(installDir, found.cFileName);
    // A link of that name goes as a link, never what it leads to.
    DWORD error = 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Utils::DeleteDirRecursive(path);
    } else {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileW(path.c_str())) error = GetLastError();
    }
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      LogInfo(L"install journal file '%s' removed with the install", path.c_str());
    else
      LogError(L"install journal file '%s' could not be removed, error=%d", path.c_str(), static_cast<int>(error));
  } while (FindNextFileW(find.get(), &found));
}

bool HasInstallJournal(const std::wstring& installDir) {
  return GetFileAttributesW(JournalPath(installDir).c_str()) != INVALID_FILE_ATTRIBUTES;
}

JournalFound ResolveInterruptedInstall(const JournalScope& scope, InstallMode recordedKind,
                                       const InstallFolderLock& lock) {
  if (!HasInstallJournal(scope.installDir)) return JournalFound::kNone;
  LogWarn(L"install journal found in '%s'", scope.installDir.c_str());
  if (!lock.held() || !Utils::IsSameFileObject(lock.installDir(), scope.installDir)) {
    LogError(L"install journal not followed: the install folder's lock is not held");
    return JournalFound::kNotOurs;
  }
  JournalFollow follow;
  if (!MayFollowJournal(scope, recordedKind, &follow)) return JournalFound::kNotOurs;
  // Runs waiting for the folder see the settle's progress; a holder that was changing nothing
  // before (an install's first task) changes nothing again once it is done.
  struct SettleChange {
    const InstallFolderLock& lock;
    const bool wasChanging = lock.changing();
    ~SettleChange() {
      if (!wasChanging) lock.EndChange();
    }
  } change{lock};
  lock.Beat();
  RemoveJournalLeftovers(scope.installDir);
  const std::wstring path = JournalPath(scope.installDir);
  std::string text;
  InstallJournal journal(scope, follow.kind);
  journal.BeatOn(&lock);
  const JournalText read = Utils::ReadFileBytesAtMost(path, kJournalMaxBytes, &text)
                               ? ParseJournal(text, scope, &journal.record_)
                               : JournalText::kDamaged;
  if (read == JournalText::kNewer || (read == JournalText::kRead && HasCopyNotOurs(journal.record_, scope, follow.kind)))
    return JournalFound::kNotOurs;
  if (read == JournalText::kDamaged) {
    // Never followed, and kept for whoever looks into it; the next install writes its own.
    const std::wstring refused = path + L".refused";
    MoveFileExW(path.c_str(), refused.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return JournalFound::kRefused;
  }
  // What the entries mean comes from the kind this run decided, never from the file's own line.
  journal.record_.mode = follow.kind;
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

bool SetAsideUnsettledJournal(const std::wstring& installDir) {
  if (!HasInstallJournal(installDir)) return true;
  const std::wstring stamp = NewSetAsideStamp();
  const std::wstring journal = JournalPath(installDir);
  const std::wstring saved = JournalSavedDir(installDir);
  // The saved copies first: a journal whose copies went would be taken back wrong.
  if (GetFileAttributesW(saved.c_str()) != INVALID_FILE_ATTRIBUTES &&
      !MoveFileExW(saved.c_str(), (saved + kSetAsideMark + stamp).c_str(), MOVEFILE_WRITE_THROUGH))
    LogError(L"install journal's saved copies could not be set aside, error=%d", static_cast<int>(GetLastError()));
  if (!MoveFileExW(journal.c_str(), (journal + kSetAsideMark + stamp).c_str(), MOVEFILE_WRITE_THROUGH)) {
    LogError(L"install journal could not be set aside, error=%d", static_cast<int>(GetLastError()));
    return false;
  }
  LogWarn(L"install journal that could not be settled is set aside as '%s'",
          (journal + kSetAsideMark + stamp).c_str());
  RemoveOlderSetAsideJournals(installDir, stamp);
  return true;
}

}  // namespace ProjUtils
