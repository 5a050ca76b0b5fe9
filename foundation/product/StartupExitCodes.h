// Exit codes of the start-up steps that the three programs share. Each program's own codes are
// in its exit-code header; callers and scripts rely on the numbers, so they never change.
#pragma once

constexpr int kExitConfigInvalid = -2;   // the product configuration is missing or invalid
constexpr int kExitLanguageFailed = -3;  // the UI language or the UI texts could not be set up
// Refusals of a run elevated for another process, the same in the three programs.
constexpr int kExitElevatedRepeatedOption = -17;  // an option that decides the run given twice
constexpr int kExitElevatedPlaceRefused = -18;    // it would act on a place its caller can change
// An all-users install registered in a folder outside Program Files whose access list lets
// others than administrators change it: upgrading or removing it elevated would act for them.
constexpr int kExitElevatedFolderNotAdminOnly = -25;
// An Active Setup command ("msi_install", "msi_uninstall"): the component it names would be any
// product's machine entry, so such a run does it only for its own administrator.
constexpr int kExitElevatedActiveSetupRefused = -26;
// "unzip" into a folder that is no version folder of the install the product's records name.
constexpr int kExitElevatedNotOwnFolder = -27;
// An elevated run told to act on a folder that is no install the records name for its kind of
// run (the uninstaller logs it and, as always, ends its process with 0).
constexpr int kExitElevatedNotRecordedInstall = -28;
constexpr int kExitElevatedUserFoldersRefused = -30;  // the token names LocalAppData or temp in a machine folder
