// Exit codes of the start-up steps that the three programs share. Each program's own codes are
// in its exit-code header; callers and scripts rely on the numbers, so they never change.
#pragma once

constexpr int kExitConfigInvalid = -2;   // the product configuration is missing or invalid
constexpr int kExitLanguageFailed = -3;  // the UI language or the UI texts could not be set up
// Refusals of a run elevated for another process, the same in the three programs.
constexpr int kExitElevatedRepeatedOption = -17;  // an option that decides the run given twice
constexpr int kExitElevatedPlaceRefused = -18;    // it would act on a place its caller can change
constexpr int kExitElevatedUserFoldersRefused = -30;  // the token names LocalAppData or temp in a machine folder
