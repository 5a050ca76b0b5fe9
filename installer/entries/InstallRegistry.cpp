/*
 * Writes an install's product values and its uninstall entry to the registry. Both functions take
 * the root from the install mode and the key from the configuration, then try each value that
 * applies even after an earlier one failed. They return false if a write failed, and values
 * already written stay in place.
 */
#include "installer/entries/InstallRegistry.h"

#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/RegistryUtils.h"

namespace InstallUtils {
namespace {

// An uninstall command line with a space in its path, such as one under "C:\Program Files", would
// otherwise be split at the space.
std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// The failure format must take exactly one int, the error code, which is read right after the
// failed write.
bool WriteString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                 const wchar_t* failureFormat) {
  if (Utils::WriteRegString(root, key, name, value)) return true;
  LogWarn(failureFormat, static_cast<int>(GetLastError()));
  return false;
}

}  // namespace

bool AddInstallReg(const InstallEntryFacts& facts, const ConfigInfo& config) {
  const HKEY root = ProjUtils::GetRegRoot(facts.installMode);
  const std::wstring key = ProjUtils::GetProductRegKey(config.productInfoKey);
  LogInfo(L"Add Install Reg to '%s", key.c_str());
  bool ok = true;
  // The write stands left of "&& ok" so that short-circuiting cannot skip it. If InstallDir fails,
  // ok turns false, ExeFileName is still written, and the result stays false.
  ok = WriteString(root, key, L"LocaleName", facts.displayName, L"save localeName failed, error=%d") && ok;
  ok = WriteString(root, key, ProjUtils::kInstallDirValue, facts.installDir, L"save InstallDir failed, error=%d") && ok;
  ok = WriteString(root, key, L"ExeFileName", facts.exeFileName, L"save ExeFileName failed, error=%d") && ok;
  ok = WriteString(root, key, L"Version", config.productVersion, L"save Version failed, error=%d") && ok;
  ok = WriteString(root, key, L"DataDir", facts.dataDir, L"save DataDir failed, error=%d") && ok;
  return ok;
}

bool AddUninstallReg(const InstallEntryFacts& facts, const ConfigInfo& config) {
  const HKEY root = ProjUtils::GetRegRoot(facts.installMode);
  const std::wstring key = ProjUtils::GetUninstallRegKey(config.uninstallKey);
  LogInfo(L"Add Uninstall Reg to '%s", key.c_str());
  bool ok = true;
  ok = WriteString(root, key, L"DisplayName", facts.displayName, L"save DisplayName failed, error=%d") && ok;
  ok = WriteString(root, key, L"UninstallString", Quoted(facts.uninstallerPath),
              L"save UninstallString failed, error=%d") && ok;
  ok = WriteString(root, key, L"DisplayIcon", Quoted(facts.iconPath),
              L"save DisplayIcon failed, error=%d") && ok;
  ok = WriteString(root, key, L"DisplayVersion", config.productVersion,
              L"save DisplayVersion failed, error=%d") && ok;
  // A size of 0 or less skips the write and does not count as a failure; here the short circuit is
  // wanted.
  if (config.installSizeKb > 0 &&
      !Utils::WriteRegDword(root, key, L"EstimatedSize", static_cast<uint32_t>(config.installSizeKb))) {
    LogWarn(L"save EstimatedSize failed, error=%d", static_cast<int>(GetLastError()));
    ok = false;
  }
  // With an empty company name, a Publisher value already under the key is left as it is.
  if (!config.companyName.empty())
    ok = WriteString(root, key, L"Publisher", config.companyName, L"save Publisher failed, error=%d") && ok;
  return ok;
}

}  // namespace InstallUtils
