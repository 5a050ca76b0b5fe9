// Linked into a test variant of a program: the access list of a folder is the SDDL that the test
// stated for it under HKLM "Software\OrvikTest\FolderAccess" (value named by the folder's final
// path), since Wine keeps none; a folder without a stated list reads its own.
#include <windows.h>

#include <string>

#include "foundation/system/AdminOnlyFolder.h"

namespace {

std::wstring StatedSddl(const std::wstring& folder) {
  wchar_t sddl[1024] = {};
  DWORD size = sizeof(sddl);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\OrvikTest\\FolderAccess", folder.c_str(), RRF_RT_REG_SZ, nullptr,
                   sddl, &size) != ERROR_SUCCESS)
    return L"";
  return sddl;
}

[[maybe_unused]] const bool g_stated = (Utils::OverrideFolderAccessForTest(&StatedSddl), true);

}  // namespace
