// What a journal's saved copy says of each entry it holds: the entry's role in the install,
// never its place. The writer turns each place into its role; the reader turns each role into
// the place its own configuration gives (JournalScope), so a copy planted by another program can
// name nothing but the product's own entries, and nothing in it says where to write.
//
// A role reference is the role alone, or the role, a backslash and a plain name below it:
//   files    "version-file", "older-version-file", "launcher", "uninstaller", "icon" (the install
//            folder's own), "desktop-shortcut\<link>", "start-menu-shortcut\<link>" (a link named
//            after the product)
//   folders  "start-menu-folder\<the product's name>", "link-router"; the files of a saved folder
//            by their plain relative path below it
//   keys     "product-key", "uninstall-key", "link-router-protocol" and the shell registrations'
//            roles (ShellRegistrationPlaces); sub keys by their one-level name
//   values   the shell registrations' value roles; the value's name comes with its role
// Stateless; any thread.
#pragma once
#include "foundation/product/InstallMode.h"
#include "foundation/product/journal/JournalScope.h"
#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

// Rewrites every place in <saved> as its role reference; false (logged, naming the first) when a
// place is no entry of <scope>'s install, so that nothing is written that a reader would refuse.
bool ToSavedRoles(SavedInstallEntries* saved, const JournalScope& scope, InstallMode mode);

enum class SavedRoles {
  kPlaced,    // every role turned into this reader's place
  kRefused,   // a known role with a name that is not the product's (logged)
  kUnknown,   // a role this program does not know: a newer writer's (logged)
};
// Rewrites every role reference in <saved> into the place this reader's <scope> gives it.
SavedRoles ToSavedPlaces(SavedInstallEntries* saved, const JournalScope& scope, InstallMode mode);

}  // namespace ProjUtils
