// The operating system's version as the settings request sends it. Stateless; any thread.
#pragma once
#include <string>

namespace InstallUtils {
// "major.minor.build" as the system's version call reports it under the installer's own
// compatibility manifest; empty when the call fails.
std::wstring GetOSVersionText();
}  // namespace InstallUtils
