// Registry helpers. Stateless; any thread.
#pragma once

namespace Utils {
// Marks the own executable in the Compatibility Assistant's list (HKCU, key opened, not created).
bool AddAppCompatFlagsEntry();
}  // namespace Utils
