// The install journal: every change an upgrade makes to an install is written to disk before it
// is made, with what puts it back (saved copies of files, folders and registry keys, the
// version file set aside under a side name, the version folders moved), so that an install
// ended at any moment (a kill, a crash, a power cut) is taken back by the next start of the
// installer, the launcher or the uninstaller, and one that had succeeded gets its end steps.
//
// On disk, in the install folder: "install.journal" (text, replaced whole through a flushed
// temporary file, ending in its own digest) and "install.journal.saved\<n>.bin" (the saved
// copies, each with its digest in the journal). The journal names the product and the install
// folder; the folders it moves are derived from the reader's own configuration, never read
// from the file, and every saved copy may only name the product's own entries.
//
// One InstallJournal belongs to one install run and one thread at a time.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "foundation/product/InstallMode.h"
#include "foundation/product/SavedEntries.h"

namespace ProjUtils {

inline constexpr wchar_t kJournalFileName[] = L"install.journal";
inline constexpr wchar_t kJournalSavedDirName[] = L"install.journal.saved";
// Where the version file waits while the old uninstaller runs: the uninstaller finds no version
// file and so leaves the files alone, and the bytes stay on disk.
inline constexpr wchar_t kVersionIniAsideSuffix[] = L".aside";

// The install a journal belongs to, as the program reading it knows it.
struct JournalScope {
  std::wstring productKey;    // productInfoKey of the configuration
  std::wstring uninstallKey;  // uninstallKey of the configuration
  std::wstring installDir;
  std::wstring versionDirName;
  std::wstring productNameEn;  // the version file's older name "<name>.ini"
  std::wstring exeFileName;    // the launcher's name in the install folder
  std::wstring dataDir;        // the user data folder "<data_dir_name>\User Data" of this run
  // The product's shell registrations of a per-user install, which a saved copy may name.
  InstallUtils::ShellRegistrationPlaces shell;
};
JournalScope MakeJournalScope(const ConfigInfo& config, const std::wstring& installDir);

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
  kDeleteUpdateFiles,  // the install folder's "update" folder and "update.exe"
  kClearUserCaches,    // the browser caches of the user data folder
};

enum class JournalFound {
  kNone,       // no journal: nothing was interrupted
  kTakenBack,  // an interrupted run was taken back
  kCompleted,  // a run that had succeeded got its end steps
  kRefused,    // damaged or not of this install: left in place under another name, logged
  kNotOurs,    // may not be followed by this run (logged); the journal stays for one that may
  kFailed,     // followed, but something could not be put back (the journal stays)
};

class InstallJournal;
JournalFound ResolveInterruptedInstall(const JournalScope& scope);

class InstallJournal {
 public:
  InstallJournal(JournalScope scope, InstallMode mode);
  ~InstallJournal() = default;
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;

  // Each writes the journal before the caller changes anything; false (logged) when the write
  // failed, and the change must then not be made.
  bool RecordSaved(const std::wstring& what, const InstallUtils::SavedInstallEntries& saved);
  bool Record(JournalStep step);
  bool RecordForEnd(JournalEndStep step);
  // Every task succeeded: the journal says so, the end steps run and the journal goes.
  void Finish();
  // A task failed: every recorded change is taken back, newest first, and the journal goes.
  // Each change leaves the journal once it is back, so a take-back that is itself ended resumes
  // where it stopped. False when a change could not be put back (the journal then stays).
  bool TakeBack();
  // Called after each write of the journal with its count in this run (a test ends the run there).
  void SetAfterWrite(std::function<void(int count)> afterWrite) { afterWrite_ = std::move(afterWrite); }

 private:
  friend class JournalFile;
  friend JournalFound ResolveInterruptedInstall(const JournalScope& scope);
  struct Entry {
    std::string kind;  // "saved", or the name of a JournalStep
    int savedId = 0;
    std::string savedDigest;
    std::string what;
  };
  bool Write();
  bool TakeBackEntry(const Entry& entry);
  void RunEndSteps();
  void Remove();

  JournalScope scope_;
  InstallMode mode_;
  bool done_ = false;
  bool written_ = false;  // this run wrote the journal: it owns the file
  int writes_ = 0;
  int nextSavedId_ = 1;
  std::function<void(int)> afterWrite_;
  std::vector<Entry> steps_;
  std::vector<JournalEndStep> endSteps_;
};


// At a program's start, before it changes or starts anything of the install: finds the journal
// of an interrupted run in <scope>'s install folder and takes it back, or completes it. The
// caller holds the product's updating lock. A journal of an install for all users is followed
// only in a folder that only administrators change; a per-user one never in a run elevated for
// another process (the user's own next run takes it back).
JournalFound ResolveInterruptedInstall(const JournalScope& scope);

// True when the install folder holds a journal (an upgrade is running or was interrupted).
bool HasInstallJournal(const std::wstring& installDir);

}  // namespace ProjUtils
