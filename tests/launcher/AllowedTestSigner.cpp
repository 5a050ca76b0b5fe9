// Linked into a test variant of the launcher: it allows, besides the settings built in, the
// signer certificate whose SHA-256 thumbprint ORVIK_TEST_ALLOWED_SIGNER names (the test
// publisher's keys are made at build time, after the launcher's settings are fixed).
#include <windows.h>

#include <string>

#include "launcher/LauncherApp.h"

namespace {

bool AllowFromEnvironment() {
  wchar_t value[128] = {};
  const DWORD n = GetEnvironmentVariableW(L"ORVIK_TEST_ALLOWED_SIGNER", value, ARRAYSIZE(value));
  if (n > 0 && n < ARRAYSIZE(value)) CLauncherApp::AllowSignerForTest(std::wstring(value, n));
  return true;
}

[[maybe_unused]] const bool g_allowed = AllowFromEnvironment();

}  // namespace
