#include "foundation/ui/DpiInfo.h"

namespace ui {

void DpiInfo::SetScale(int scale) {
  if (systemScale_ == 0) systemScale_ = scale;
  scale_ = scale;
}

int DpiInfo::GetScale() const {
  switch (awareness_) {
    case kDpiUnaware:
      return 100;
    case kDpiSystemAware:
      return systemScale_ != 0 ? systemScale_ : 100;
    default:
      return scale_;
  }
}

RECT DpiInfo::ScaleRect(const RECT& rc) const {
  const int left = Scale(rc.left);
  const int top = Scale(rc.top);
  return {left, top, left + Scale(rc.right - rc.left), top + Scale(rc.bottom - rc.top)};
}

DpiInfo& GetDefaultDPIObj() {
  // The default starts per-monitor aware at 96 DPI; the skin set-up may record another awareness.
  static DpiInfo object = [] {
    DpiInfo dpi(kDpiPerMonitorAware);
    dpi.SetDPI(96);
    return dpi;
  }();
  return object;
}

}  // namespace ui
