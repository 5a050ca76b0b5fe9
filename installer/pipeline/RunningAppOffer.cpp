/*
 * Searches for the product's processes, logs what it finds and leaves the decision to the caller's
 * question. The one list serves the log, the question and the closing.
 */
#include "installer/pipeline/RunningAppOffer.h"

#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/text/FormatUtils.h"

namespace InstallUtils {

RunningAppAnswer OfferToCloseRunningApp(const ConfigInfo& product, const std::wstring& noteFormat,
                                        const std::wstring& productName,
                                        const std::function<bool(const std::wstring& note)>& askToClose) {
  std::vector<CFoundProcess> found;
  ProjUtils::FindProductProcesses(product, &found, L"");
  LogInfo(L"InstallUtils::Install, find process finish");
  if (found.empty()) return RunningAppAnswer::kNoneRunning;
  for (const CFoundProcess& process : found)
    LogWarn(L"InstallUtils::Install, new running pid=%d, %s", static_cast<int>(process.pid),
            process.imagePath.c_str());
  // The format must take two wide strings, since the product name is passed twice. A no returns
  // before any process is touched.
  if (!askToClose(Utils::Format(noteFormat.c_str(), productName.c_str(), productName.c_str())))
    return RunningAppAnswer::kKept;
  LogInfo(L"InstallUtils::Install, user choose kill");
  // Works on the processes found before the question; one started while it was open is not in the
  // list.
  for (const CFoundProcess& process : found) Utils::KillProcess(process);
  return RunningAppAnswer::kClosed;
}

}  // namespace InstallUtils
