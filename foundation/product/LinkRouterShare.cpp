/*
 * Builds the path of the router store and cuts the program out of a registered command.
 */
#include "foundation/product/LinkRouterShare.h"

#include "foundation/system/KnownFolderUtils.h"

namespace ProjUtils {

std::wstring GetLinkRouterFolder() { return Utils::GetLocalAppDataPath(L"KestroLinkRouter"); }

std::wstring RouterPathOfCommand(const std::wstring& command) {
  if (!command.empty() && command[0] == L'"') {
    const size_t closing = command.find(L'"', 1);
    if (closing != std::wstring::npos) return command.substr(1, closing - 1);
  }
  // Without a blank, find returns npos and the whole command is kept; an unclosed quote ends here
  // too.
  return command.substr(0, command.find(L' '));
}

}  // namespace ProjUtils
