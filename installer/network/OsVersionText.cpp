#include "installer/network/OsVersionText.h"

#include <windows.h>

#include "foundation/text/FormatUtils.h"

namespace InstallUtils {

std::wstring GetOSVersionText() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // GetVersionExW answers as the manifest allows, which is what the settings service expects.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&info)) return {};
#pragma GCC diagnostic pop
  return Utils::Format(L"%ld.%ld.%ld", static_cast<long>(info.dwMajorVersion),
                       static_cast<long>(info.dwMinorVersion), static_cast<long>(info.dwBuildNumber));
}

}  // namespace InstallUtils
