// The install journal: every change an upgrade makes to an install is written to disk before it
// is made, with what puts it back (saved copies of files, folders and registry keys, the
// version file set aside under a side name, the version folders moved), so that an install
// ended at any moment (a kill, a crash, a power cut) is taken back by the next start of the
// installer, the launcher or the uninstaller, and one that had succeeded gets its end steps.
//
// On disk, in the install folder: "install.journal" (text, replaced whole through a flushed
// temporary file, ending in its own digest; JournalFormat.h) and "install.journal.saved\<n>.bin"
// (the saved copies, each with its digest in the journal). The journal names the product and
// the install folder; the folders it moves are derived from the reader's own configuration,
// never read from the file (JournalTakeBack.h), every saved copy may only name the product's own
// entries, by role (SavedEntryRoles.h), and who may follow a journal is JournalFollowRule.h's decision.
//
// One InstallJournal belongs to one install run and one thread at a time.
#pragma once
#include <functional>
#include <string>

#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/InstallFolderLock.h"
#include "foundation/product/journal/JournalFormat.h"
#include "foundation/product/journal/JournalScope.h"
#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

enum class JournalFound {
  kNone,       // no journal: nothing was interrupted
  kTakenBack,  // an interrupted run was taken back
  kCompleted,  // a run that had succeeded got its end steps
  kRefused,    // damaged or not of this install: left in place under another name, logged
  kNotOurs,    // may not be followed by this run (logged); the journal stays for one that may
  kFailed,     // followed, but something could not be put back (the journal stays)
};

class InstallJournal {
 public:
  InstallJournal(JournalScope scope, InstallMode mode);
  ~InstallJournal() = default;
  InstallJournal(const InstallJournal&) = delete;
  InstallJournal& operator=(const InstallJournal&) = delete;

  // Each writes the journal before the caller changes anything; false (logged) when the write
  // failed, and the change must then not be made.
  bool RecordSaved(const std::wstring& what, const SavedInstallEntries& saved);
  bool Record(JournalStep step);
  bool RecordForEnd(JournalEndStep step);
  // Every task succeeded: the journal says so, then the end steps run and the journal goes. When
  // that cannot be written the run is taken back instead, and false says so (logged).
  bool Finish();
  // A task failed: every recorded change is taken back, newest first, and the journal goes.
  // Each change leaves the journal once it is back, so a take-back that is itself ended resumes
  // where it stopped. False when a change could not be put back (the journal then stays).
  bool TakeBack();
  // Called after each write of the journal with its count in this run (a test ends the run there).
  void SetAfterWrite(std::function<void(int count)> afterWrite) { afterWrite_ = std::move(afterWrite); }
  // Each write is progress of the change that <lock>'s holder makes: runs waiting for the folder
  // keep waiting while it goes on. The lock outlives the journal.
  void BeatOn(const InstallFolderLock* lock) { lock_ = lock; }

 private:
  friend JournalFound ResolveInterruptedInstall(const JournalScope& scope, InstallMode recordedKind,
                                                const InstallFolderLock& lock);
  bool Write();
  void RunEndSteps();
  void Remove();

  JournalScope scope_;
  JournalRecord record_;
  bool written_ = false;  // this run wrote the journal: it owns the file
  int writes_ = 0;
  std::function<void(int)> afterWrite_;
  const InstallFolderLock* lock_ = nullptr;
};

// At a program's start, before it changes or starts anything of the install: finds the journal
// of an interrupted run in <scope>'s install folder and takes it back, or completes it, where
// JournalFollowRule.h lets this run follow it. <recordedKind>: what the reader's own registry
// records say of the folder (FindInstallModeOfFolder). Only under the folder's lock, which
// <lock> must hold: a journal whose writer still runs is never touched.
JournalFound ResolveInterruptedInstall(const JournalScope& scope, InstallMode recordedKind,
                                       const InstallFolderLock& lock);

// A journal that this run could not settle is set aside with its saved copies (logged), so that
// a new install can write every entry anew; true when none is left in the folder. Of the journals
// set aside only the newest stays (older ones go then, and when a run settles the folder).
bool SetAsideUnsettledJournal(const std::wstring& installDir);

// An uninstall removes every journal file of the folder that <lock> holds: the journal, its saved
// copies and those set aside or refused, whether or not they could be settled, so that the
// folder itself can go. Nothing without the lock: a live run's journal stays.
void RemoveJournalFiles(const InstallFolderLock& lock);

// True when the install folder holds a journal (an upgrade is running or was interrupted).
bool HasInstallJournal(const std::wstring& installDir);

}  // namespace ProjUtils
