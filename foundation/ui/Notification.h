// What a control tells its window: "click", "selectchanged", "windowinit". The paint manager sends
// them synchronously to its listeners on the UI thread; the sender lives at least until the
// listeners return.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

class Control;

struct Notification {
  std::wstring type;
  Control* sender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyListener {
 public:
  virtual ~INotifyListener() = default;
  virtual void Notify(Notification& msg) = 0;
};

// Mouse input a paint manager hands to the control under the cursor (client coordinates).
enum class MouseEvent { kButtonDown, kButtonUp, kEnter, kLeave };

}  // namespace ui
