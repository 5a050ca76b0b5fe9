// A window's scale in percent of 96 DPI and the DPI awareness that decides which scale it reports.
// Each paint manager owns one; the process-wide default (GetDefaultDPIObj) serves image loading
// without a window and records the process's awareness. UI thread only.
#pragma once
#include <windows.h>

namespace ui {

enum DpiAwareness { kDpiUnaware = 0, kDpiSystemAware = 1, kDpiPerMonitorAware = 2 };

class DpiInfo {
 public:
  explicit DpiInfo(int awareness = kDpiPerMonitorAware) : awareness_(awareness) {}

  static int DpiToScale(int dpi) { return MulDiv(dpi, 100, 96); }
  static int ScaleToDpi(int scale) { return MulDiv(scale, 96, 100); }

  void SetAwareness(int awareness) { awareness_ = awareness; }
  int GetAwareness() const { return awareness_; }

  // The first scale ever set is kept as the system scale.
  void SetScale(int scale);
  void SetDPI(int dpi) { SetScale(DpiToScale(dpi)); }
  // The scale in use: 100 when unaware, the system scale when system aware, else the current one.
  int GetScale() const;
  int GetDPI() const { return ScaleToDpi(GetScale()); }

  // Skin pixels to drawn pixels and back.
  int Scale(int length) const { return MulDiv(length, GetScale(), 100); }
  int Unscale(int length) const { return MulDiv(length, 100, GetScale()); }
  // Left and top are scaled as points, width and height as lengths.
  RECT ScaleRect(const RECT& rc) const;
  SIZE ScaleSize(SIZE size) const { return {Scale(size.cx), Scale(size.cy)}; }

 private:
  int awareness_;
  int scale_ = 100;
  int systemScale_ = 0;  // 0 until the first SetScale
};

DpiInfo& GetDefaultDPIObj();

}  // namespace ui
