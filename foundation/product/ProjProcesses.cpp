#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/product/InstallLayout.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/text/StringUtils.h"

namespace ProjUtils {

COrvikProcessFinder::COrvikProcessFinder(std::wstring exeFileName, std::wstring versionFileName,
                                         std::wstring folderFilter)
    : exeFileName_(std::move(exeFileName)),
      versionFileName_(std::move(versionFileName)),
      // A filter names a folder: "...\\KestroDesk" must not also match "...\\KestroDesk2".
      folderFilter_(Utils::EnsureTrailingSlash(folderFilter)) {}

void COrvikProcessFinder::OnFoundProcess(const CFoundProcess& process, bool& matched, bool&) {
  if (process.pid == GetCurrentProcessId() || process.imageDir.empty()) return;
  // The application runs in a version folder; its install folder is one level up. The
  // launcher itself runs at the install root and is matched by its own folder's parent too.
  std::wstring imageDir = process.imageDir;
  while (!imageDir.empty() && imageDir.back() == L'\\') imageDir.pop_back();
  const std::wstring installDir = Utils::GetDirPath(imageDir);
  if (installDir.empty()) return;
  if (!folderFilter_.empty() && !Utils::StartsWithNoCase(installDir, folderFilter_)) return;
  if (!Utils::EqualsNoCase(process.exeName, exeFileName_)) return;
  if (!Utils::FileExists(Utils::PathJoin(installDir, versionFileName_))) return;
  found_.push_back(process);
  matched = true;
}

bool FindProductProcesses(const ConfigInfo& config, std::vector<CFoundProcess>* found,
                          const std::wstring& folderFilter) {
  COrvikProcessFinder finder(config.exeFileName, kVersionIniName, folderFilter);
  Utils::FindProcess([&finder](const CFoundProcess& process, bool& matched, bool& stop) {
    finder.OnFoundProcess(process, matched, stop);
  });
  std::vector<CFoundProcess> result = finder.TakeFound();
  const bool any = !result.empty();
  if (found) *found = std::move(result);
  return any;
}

}  // namespace ProjUtils
