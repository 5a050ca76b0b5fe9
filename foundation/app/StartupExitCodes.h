// Exit codes of the start-up steps that the three programs share. Each program's own codes are
// in its exit-code header; callers and scripts rely on the numbers, so they never change.
#pragma once

constexpr int kExitConfigInvalid = -2;   // the product configuration is missing or invalid
constexpr int kExitLanguageFailed = -3;  // the UI language or the UI texts could not be set up
