// A user's press on a skinned window of another program, for scripts (the demo): waits up to
// <seconds> for a shown window of <class>, then presses <control> as laid out by <file> in
// <folder>, or Esc when the control is "escape". Exit code 0 when it pressed, 1 when no window
// came, 2 for wrong arguments.
//   orvik_press <seconds> <class> <folder> <file> <control|escape>
#include <windows.h>

#include <cwchar>

#include "tests/support/SkinnedWindows.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) return 2;
  const int seconds = _wtoi(argv[1]);
  const bool escape = wcscmp(argv[5], L"escape") == 0;
  for (int i = 0; i <= seconds * 10; ++i) {
    if (testing_support::FindShownWindow(argv[2])) {
      Sleep(300);  // let the window finish its first layout and paint
      const bool pressed = escape ? testing_support::PressEscape(argv[2])
                                  : testing_support::PressSkinnedControl(argv[2], argv[3], argv[4], argv[5]);
      return pressed ? 0 : 1;
    }
    Sleep(100);
  }
  return 1;
}
