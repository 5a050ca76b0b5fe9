// The install journal's files and text form: what a journal records (its steps, its end steps,
// its saved copies by number and digest) and how that record is written and read back. Parsing
// checks the digest, the form and the install the journal names; nothing here acts on a journal.
// Stateless; any thread.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/JournalScope.h"

namespace ProjUtils {

inline constexpr wchar_t kJournalFileName[] = L"install.journal";
inline constexpr wchar_t kJournalSavedDirName[] = L"install.journal.saved";
// Where the version file waits while the old uninstaller runs: the uninstaller finds no version
// file and so leaves the files alone, and the bytes stay on disk.
inline constexpr wchar_t kVersionIniAsideSuffix[] = L".aside";

// A change that is put back by a rule of its own rather than from a saved copy.
enum class JournalStep {
  kVersionIniAside,  // the version file is renamed to its side name
  kStaging,          // the package unpacks into "<version folder>.tmp"
  kOldVersionAside,  // the version folder moves to "<version folder>.todelete"
  kNewVersion,       // a first install's version folder comes into place
};
// Steps kept for the end of a run that succeeded.
enum class JournalEndStep {
  kDeleteOldVersion,   // "<version folder>.todelete"
  kDeleteUpdateFiles,  // the install folder's "update" folder when empty, and "update.exe"
  kClearUserCaches,    // the browser caches of the user data folder
  kClearUserData,      // the user data folder reset, its profiles kept (UserDataReset.h)
};

// One recorded change: a saved copy (with its number, digest and description) or a JournalStep.
struct JournalEntry {
  enum class Kind { kSaved, kStep };
  Kind kind = Kind::kStep;
  JournalStep step = JournalStep::kStaging;  // of a kStep entry
  int savedId = 0;
  std::string savedDigest;
  std::string what;

  static JournalEntry Saved(int id, std::string digest, std::string what) {
    return {Kind::kSaved, JournalStep::kStaging, id, std::move(digest), std::move(what)};
  }
  static JournalEntry Step(JournalStep step) { return {Kind::kStep, step, 0, {}, {}}; }
};

// What one journal file says.
struct JournalRecord {
  InstallMode mode = kInstallModeUser;
  bool done = false;
  int nextSavedId = 1;
  std::vector<JournalEntry> steps;
  std::vector<JournalEndStep> endSteps;
};

// The entry's name in the journal's text: "saved" or its step's name.
const char* JournalEntryName(const JournalEntry& entry);

std::wstring JournalPath(const std::wstring& installDir);
std::wstring JournalSavedDir(const std::wstring& installDir);
// Where a journal being removed waits until its saved copies are gone.
std::wstring JournalEndingPath(const std::wstring& installDir);
std::wstring JournalSavedPath(const std::wstring& installDir, int id);
// The digest a journal line keeps of a saved copy, and the journal keeps of itself.
std::string JournalDigest(const std::string& bytes);

// The text of <record> for <scope>'s install, ending in its digest.
std::string FormatJournal(const JournalRecord& record, const JournalScope& scope);

enum class JournalText {
  kRead,     // a journal of <scope>'s install in the form this program writes
  kDamaged,  // not whole, or not of this install (logged)
  kNewer,    // whole, but of a form or with steps this program does not know (logged)
};
// The install folder a journal names is <scope>'s when it is the same folder, however spelled.
JournalText ParseJournal(const std::string& text, const JournalScope& scope, JournalRecord* record);

}  // namespace ProjUtils
