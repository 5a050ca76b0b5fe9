// Where the shipped install window skin puts its start button, for tests that press it from
// outside the installer: centred across the client area, 280 pixels below its top on the
// collapsed page at scale 100. The window tests prove that the point hits the button.
#pragma once
#include <windows.h>

namespace install_window_test {

inline POINT StartInstallPoint(HWND window) {
  RECT client = {};
  GetClientRect(window, &client);
  return {(client.right - client.left) / 2, 280};
}

}  // namespace install_window_test
