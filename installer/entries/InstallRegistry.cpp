#include "installer/entries/InstallRegistry.h"

#include <windows.h>

#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/utils/RegistryUtils.h"

namespace InstallUtils {
namespace {

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

void WriteString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
                 const wchar_t* failureFormat) {
  if (!Utils::WriteRegString(root, key, name, value))
    LogWarn(failureFormat, static_cast<int>(GetLastError()));
}

}  // namespace

void AddInstallReg(const InstallEntryFacts& facts, const ConfigInfo& config) {
  const HKEY root = ProjUtils::GetRegRoot(facts.installMode);
  const std::wstring key = ProjUtils::GetProductRegKey(config.productInfoKey);
  LogInfo(L"Add Install Reg to '%s", key.c_str());
  WriteString(root, key, L"LocaleName", facts.displayName, L"save localeName failed, error=%d");
  WriteString(root, key, L"InstallDir", facts.installDir, L"save InstallDir failed, error=%d");
  WriteString(root, key, L"ExeFileName", facts.exeFileName, L"save ExeFileName failed, error=%d");
  WriteString(root, key, L"Version", config.productVersion, L"save Version failed, error=%d");
  WriteString(root, key, L"DataDir", facts.dataDir, L"save DataDir failed, error=%d");
}

void AddUninstallReg(const InstallEntryFacts& facts, const ConfigInfo& config) {
  const HKEY root = ProjUtils::GetRegRoot(facts.installMode);
  const std::wstring key = ProjUtils::GetUninstallRegKey(config.uninstallKey);
  LogInfo(L"Add Uninstall Reg to '%s", key.c_str());
  WriteString(root, key, L"DisplayName", facts.displayName, L"save DisplayName failed, error=%d");
  WriteString(root, key, L"UninstallString", Quoted(facts.uninstallerPath),
              L"save UninstallString failed, error=%d");
  WriteString(root, key, L"DisplayIcon", Quoted(facts.iconPath),
              L"save DisplayIcon failed, error=%d");
  WriteString(root, key, L"DisplayVersion", config.productVersion,
              L"save DisplayVersion failed, error=%d");
  if (config.installSizeKb > 0 &&
      !Utils::WriteRegDword(root, key, L"EstimatedSize", static_cast<uint32_t>(config.installSizeKb)))
    LogWarn(L"save EstimatedSize failed, error=%d", static_cast<int>(GetLastError()));
  if (!config.companyName.empty())
    WriteString(root, key, L"Publisher", config.companyName, L"save Publisher failed, error=%d");
}

}  // namespace InstallUtils
