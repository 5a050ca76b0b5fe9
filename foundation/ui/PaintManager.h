// One per window: owns the window's control tree, fonts and image cache, its DPI object and
// skin-given initial DPI/scale; lays out and paints the tree, turns mouse messages into control
// events and sends the controls' notifications to its listeners. Also keeps the process-wide
// DPI/scale defaults and the list of all managers. UI thread only.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ui/DpiInfo.h"
#include "foundation/ui/ImageLoader.h"
#include "foundation/ui/Notification.h"

namespace ui {

class Control;
class Option;

class PaintManager {
 public:
  PaintManager();
  ~PaintManager();
  PaintManager(const PaintManager&) = delete;
  PaintManager& operator=(const PaintManager&) = delete;

  void Init(HWND window);
  HWND GetPaintWindow() const { return window_; }

  // Takes ownership of the tree.
  void AttachRoot(Control* root);
  Control* GetRoot() const { return root_.get(); }
  Control* FindControl(const std::wstring& name) const;
  // The innermost visible control at a client point, or null.
  Control* FindControl(POINT pt);
  std::vector<Option*> GetOptionGroup(const std::wstring& group) const;

  void AddNotifier(INotifyListener* listener);
  void RemoveNotifier(INotifyListener* listener);
  void SendNotify(Control* sender, const wchar_t* type, WPARAM wParam = 0, LPARAM lParam = 0);

  // The skin's "Window" element.
  void SetInitSize(SIZE size) { initSize_ = size; }
  SIZE GetInitSize() const { return initSize_; }
  void SetInitDPI(int dpi) { initDpi_ = dpi; }
  int GetInitDPI() const { return initDpi_; }
  void SetInitScale(int scale) { initScale_ = scale; }
  int GetInitScale() const { return initScale_; }
  // The skin's "shape": the control whose rectangle is all the window shows. The rest of the
  // window (a frame around a card) is not part of the window at all, so what lies behind it
  // stays visible and takes the clicks there. Empty: the whole window.
  void SetShapeControl(const std::wstring& name) { shapeControl_ = name; }

  DpiInfo& GetDPIObj() { return dpi_; }
  const DpiInfo& GetDPIObj() const { return dpi_; }
  int GetScale() const { return dpi_.GetScale(); }
  int GetDPI() const { return dpi_.GetDPI(); }
  void SetDPI(int dpi);
  // Stores the scale, drops scaled fonts and images, sends the window "WM_DUILIB_SETDPI"
  // (wParam: new scale << 16 | old scale); when the window leaves it unhandled (0) and is not
  // maximised, resizes it by new / old itself; then lays the tree out again.
  void SetScale(int scale);

  static void SetAllDPI(int dpi);
  static int GetAllDPI();
  static void SetAllScale(int scale);
  static int GetAllScale();
  static UINT GetSetDpiMessage();

  // Fonts of the skin by id, sizes in skin pixels; id -1 (or an unknown id) gives the default.
  // <face> may list faces separated by "," in order of preference: the first one installed on
  // the machine is used (the last one when none is).
  void AddFont(int id, const std::wstring& face, int size, bool bold, bool isDefault);
  HFONT GetFont(int id);
  // The face that font <id> is made with.
  std::wstring GetFontFace(int id);
  static std::wstring ChooseInstalledFace(const std::wstring& faces);
  // An image of the skin at this manager's scale, decoded once until the scale changes.
  ImagePtr GetImage(const std::wstring& name);

  // The layout is stale: it runs before the next paint, hit test or position query.
  void NeedUpdate();
  void EnsureLayout();
  void Invalidate(const RECT& rc);

  // The window's messages that the manager takes for itself (painting, mouse); true when
  // handled, with the result in <result>.
  bool MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A modal loop asks the toolkit first; this layer takes no message before its window.
  static bool TranslateMessage(const MSG* msg);

 private:
  struct FontEntry {
    std::wstring face;
    int size = 12;
    bool bold = false;
    HFONT font = nullptr;
  };
  FontEntry& FontOf(int id);
  void ResetScaledResources();
  void ApplyShape();
  void Paint();
  void ForEachControl(const std::function<void(Control*)>& visit) const;

  HWND window_ = nullptr;
  std::unique_ptr<Control> root_;
  std::vector<INotifyListener*> listeners_;
  DpiInfo dpi_;
  SIZE initSize_ = {};
  int initDpi_ = 0;
  int initScale_ = 0;
  std::wstring shapeControl_;
  RECT shapeApplied_ = {};
  std::map<int, FontEntry> fonts_;
  int defaultFont_ = -1;
  FontEntry fallbackFont_;
  std::map<std::wstring, ImagePtr> images_;
  bool layoutStale_ = true;
  bool layingOut_ = false;
  Control* hot_ = nullptr;
  Control* pressed_ = nullptr;
};

}  // namespace ui
