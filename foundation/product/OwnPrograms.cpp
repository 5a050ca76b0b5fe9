#include "foundation/product/OwnPrograms.h"

#include <cwctype>
#include <string>

#include "foundation/text/StringUtils.h"

namespace ProjUtils {
namespace {

// The build names of our installer, uninstaller and launcher, their version blocks' internal and
// original name: "<stem>.exe", or "<stem>_<variant>.exe" for a build variant of the same program.
constexpr wchar_t kInstallerBuildStem[] = L"OrvikDownloader";
constexpr wchar_t kUninstallerBuildStem[] = L"OrvikUninstaller";
constexpr wchar_t kLauncherBuildStem[] = L"OrvikLauncher";

bool IsBuildName(const std::wstring& name, const std::wstring& stem) {
  if (!Utils::StartsWithNoCase(name, stem) || name.size() < stem.size() + 4 ||
      !Utils::EqualsNoCase(name.substr(name.size() - 4), L".exe"))
    return false;
  const std::wstring variant = name.substr(stem.size(), name.size() - 4 - stem.size());
  if (variant.empty()) return true;
  if (variant.size() < 2 || variant[0] != L'_') return false;
  for (size_t i = 1; i < variant.size(); ++i) {
    if (!std::iswalnum(variant[i])) return false;
  }
  return true;
}

}  // namespace

OwnProgram OwnProgramOf(const Utils::FileVersionInfo& info) {
  const struct {
    const wchar_t* stem;
    OwnProgram kind;
  } programs[] = {{kInstallerBuildStem, OwnProgram::kInstaller},
                  {kUninstallerBuildStem, OwnProgram::kUninstaller},
                  {kLauncherBuildStem, OwnProgram::kLauncher}};
  for (const auto& program : programs) {
    if (IsBuildName(info.InternalName, program.stem) || IsBuildName(info.OriginalFilename, program.stem))
      return program.kind;
  }
  return OwnProgram::kNone;
}

}  // namespace ProjUtils
