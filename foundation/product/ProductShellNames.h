// The names under which the product family registers itself with the Windows shell: its
// context-menu extension, its image file type, its name in the shell's lists. The uninstaller
// removes these registrations; an upgrade saves them first, so that they stay when the old
// version's uninstaller has run.
#pragma once
#include <string>

#include "foundation/product/ConfigInfo.h"

namespace ProjUtils {

struct ProductShellNames {
  const wchar_t* shellExtName;
  const wchar_t* shellExtClsid;
  const wchar_t* imageProgId;
  const wchar_t* productName;
  std::wstring productExe;
  const wchar_t* roamingFolder;  // null: the kind has none
};
ProductShellNames GetProductShellNames(const ConfigInfo& config);

// The image file types whose "Open with" lists name the product's image type.
inline constexpr const wchar_t* kImageExtensions[] = {L".jpg", L".jpeg", L".jpe",  L".jfif",  L".png", L".apng",
                                                      L".webp", L".web", L".gif", L".avif", L".avifs", L".bmp",
                                                      L".dib", L".rle", L".ico",  L".cur"};

}  // namespace ProjUtils
