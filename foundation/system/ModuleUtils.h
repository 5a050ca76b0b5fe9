// The own executable's path, the current folder and environment variables. Paths longer than
// 2048 characters are cut, not failed. Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
std::wstring GetModulePath();  // full path of the own executable
std::wstring GetModuleName();  // own file name without extension
std::wstring GetModuleDir();   // folder of the own executable, trailing "\"
std::wstring GetCurrentDir();
// The variable's value of any length; the empty string when it is not set.
std::wstring GetEnvVariable(const std::wstring& name);
}  // namespace Utils
