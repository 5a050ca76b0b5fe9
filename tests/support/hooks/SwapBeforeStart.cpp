// Linked into a test variant of the launcher: between the check of the program to start and
// its start, it does what a same-user program racing the elevated run would do. It moves
// ORVIK_TEST_SWAP_TARGET (a file or a folder) aside and moves ORVIK_TEST_SWAP_WITH into its
// place; either move may fail, as it would for the racing program.
#include <windows.h>

#include <string>

#include "foundation/trust/CheckedProgram.h"

namespace {

std::wstring Variable(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2] = {};
  const DWORD n = GetEnvironmentVariableW(name, value, ARRAYSIZE(value));
  return n > 0 && n < ARRAYSIZE(value) ? std::wstring(value, n) : std::wstring();
}

void Swap(const std::wstring&) {
  const std::wstring target = Variable(L"ORVIK_TEST_SWAP_TARGET");
  const std::wstring with = Variable(L"ORVIK_TEST_SWAP_WITH");
  if (target.empty() || with.empty()) return;
  if (MoveFileExW(target.c_str(), (target + L".before-swap").c_str(), 0)) MoveFileExW(with.c_str(), target.c_str(), 0);
}

[[maybe_unused]] const bool g_hooked = (Utils::SetCheckedProgramSwapHookForTest(Swap), true);

}  // namespace
