// Named moments of an install run where a test may hold the installer or end it, to see that an
// upgrade stopped at any moment is taken back. Nothing happens at them in the shipped installer:
// only a test program installs a hook.
#pragma once

namespace InstallUtils {

using StopPointHook = void (*)(const char* name);
void SetStopPointHook(StopPointHook hook);
void StopPoint(const char* name);

}  // namespace InstallUtils
