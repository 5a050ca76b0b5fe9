/*
 * Runs the controls of one window. Window messages enter through MessageHandler, which paints or
 * turns mouse input into control events; painting and hit tests by point call EnsureLayout first.
 * Layout is lazy: NeedUpdate marks it stale and invalidates the window, and the tree is positioned
 * only when something needs it. Fonts and images are made on first use and kept until SetScale
 * drops them, tells the window and lays the tree out again. A function-local static holds the
 * process-wide defaults and the list of managers through which SetAllDPI and SetAllScale reach
 * each window.
 */
#include "foundation/ui/PaintManager.h"

#include <windowsx.h>

#include <algorithm>
#include <map>

#include "foundation/ui/Container.h"
#include "foundation/ui/Control.h"
#include "foundation/ui/Option.h"

namespace ui {

namespace {
struct ProcessDefaults {
  int allDpi = 0;
  int allScale = 0;
  std::vector<PaintManager*> managers;
};
ProcessDefaults& Defaults() {
  static ProcessDefaults defaults;
  return defaults;
}

// Called once per matching font. Returning 0 stops the enumeration at the first match, which is
// enough to prove the face exists; with no match it is not called and the caller's flag stays
// false.
int CALLBACK NoteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool IsFaceInstalled(const std::wstring& face) {
  // LF_FACESIZE (32) includes the terminating null, so a longer name could not be copied into
  // lfFaceName. An empty name would make the enumeration match whatever fonts there are.
  if (face.empty() || face.size() >= LF_FACESIZE) return false;
  LOGFONTW wanted = {};
  wanted.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(wanted.lfFaceName, face.c_str());
  bool found = false;
  HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &wanted, NoteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// Depth first, each parent before its children, which are visited in index order. A null control
// is skipped, so an empty tree needs no check by the caller.
void VisitTree(Control* control, const std::function<void(Control*)>& visit) {
  if (!control) return;
  visit(control);
  if (auto* container = dynamic_cast<Container*>(control)) {
    for (int i = 0; i < container->GetCount(); ++i) VisitTree(container->GetItemAt(i), visit);
  }
}
}  // namespace

PaintManager::PaintManager() : dpi_(GetDefaultDPIObj().GetAwareness()) {
  fallbackFont_.face = L"Segoe UI";
  EnsureGdiplus();
  Defaults().managers.push_back(this);
}

PaintManager::~PaintManager() {
  // Leaves the list first, so that SetAllDPI and SetAllScale no longer reach this manager while it
  // is torn down.
  auto& managers = Defaults().managers;
  managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
  // Members are destroyed in reverse order of declaration, so without this reset the controls
  // would outlive the font and image maps.
  root_.reset();
  ResetScaledResources();
}

void PaintManager::Init(HWND window) {
  window_ = window;
  // Forgets the rectangle of the previous window, or ApplyShape would take an equal one as already
  // applied and leave the new window unshaped.
  shapeApplied_ = {};
  NeedUpdate();
}

void PaintManager::AttachRoot(Control* root) {
  // Both point into the old tree, which the next line deletes. A null root is allowed and just
  // detaches the tree.
  hot_ = pressed_ = nullptr;
  root_.reset(root);
  if (root_) root_->SetManager(this, nullptr);
  NeedUpdate();
}

Control* PaintManager::FindControl(const std::wstring& name) const {
  return root_ && !name.empty() ? root_->FindControlByName(name) : nullptr;
}

Control* PaintManager::FindControl(POINT pt) {
  EnsureLayout();
  return root_ ? root_->FindControlAt(pt) : nullptr;
}

void PaintManager::ForEachControl(const std::function<void(Control*)>& visit) const { VisitTree(root_.get(), visit); }

std::vector<Option*> PaintManager::GetOptionGroup(const std::wstring& group) const {
  std::vector<Option*> options;
  ForEachControl([&](Control* control) {
    auto* option = dynamic_cast<Option*>(control);
    if (option && option->GetGroup() == group) options.push_back(option);
  });
  return options;
}

void PaintManager::AddNotifier(INotifyListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

void PaintManager::RemoveNotifier(INotifyListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void PaintManager::SendNotify(Control* sender, const wchar_t* type, WPARAM wParam, LPARAM lParam) {
  Notification msg{type, sender, wParam, lParam};
  // A listener may add or remove listeners (a modal box inside a handler): walk a copy.
  const std::vector<INotifyListener*> listeners = listeners_;
  for (INotifyListener* listener : listeners) listener->Notify(msg);
}

void PaintManager::SetDPI(int dpi) { SetScale(DpiInfo::DpiToScale(dpi)); }

void PaintManager::SetScale(int scale) {
  const int old = GetScale();
  if (old == scale || scale <= 0) return;
  dpi_.SetScale(scale);
  // Must come before the message: a handler that measures or draws then gets fonts and images made
  // at the new scale.
  ResetScaledResources();
  if (window_ && IsWindow(window_)) {
    const WPARAM wParam = (static_cast<WPARAM>(scale) << 16) | (static_cast<WPARAM>(old) & 0xFFFF);
    if (SendMessageW(window_, GetSetDpiMessage(), wParam, 0) == 0 && !IsZoomed(window_)) {
      RECT rc = {};
      GetWindowRect(window_, &rc);
      // From scale 100 to 150 an 800 x 600 window becomes 1200 x 900, with its top left corner
      // unmoved. Multiplying before dividing keeps the fraction that integer division would lose.
      SetWindowPos(window_, nullptr, 0, 0, (rc.right - rc.left) * scale / old, (rc.bottom - rc.top) * scale / old,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  if (root_) {
    NeedUpdate();
    EnsureLayout();
  }
}

void PaintManager::SetAllDPI(int dpi) {
  // Stored even when zero or negative, so GetAllDPI returns what was last set, but only a positive
  // value that differs from the default object's goes on to the managers.
  Defaults().allDpi = dpi;
  if (dpi <= 0 || GetDefaultDPIObj().GetDPI() == dpi) return;
  GetDefaultDPIObj().SetDPI(dpi);
  // Walks a copy, because SetDPI sends a message to the window, and a handler that creates a
  // manager would grow the list during the loop.
  const std::vector<PaintManager*> managers = Defaults().managers;
  for (PaintManager* manager : managers) manager->SetDPI(dpi);
}

int PaintManager::GetAllDPI() { return Defaults().allDpi; }

void PaintManager::SetAllScale(int scale) {
  Defaults().allScale = scale;
  if (scale <= 0 || GetDefaultDPIObj().GetScale() == scale) return;
  GetDefaultDPIObj().SetScale(scale);
  const std::vector<PaintManager*> managers = Defaults().managers;
  for (PaintManager* manager : managers) manager->SetScale(scale);
}

int PaintManager::GetAllScale() { return Defaults().allScale; }

UINT PaintManager::GetSetDpiMessage() {
  static const UINT message = RegisterWindowMessageW(L"WM_DUILIB_SETDPI");
  return message;
}

void PaintManager::AddFont(int id, const std::wstring& face, int size, bool bold, bool isDefault) {
  FontEntry& entry = fonts_[id];
  // An id used again replaces its entry, so the old handle is deleted before the assignment
  // overwrites it. The new font is created only when GetFont asks for it. The first font added
  // serves as the default until another is flagged as such.
  if (entry.font) DeleteObject(entry.font);
  entry = FontEntry{face, size > 0 ? size : 12, bold, nullptr};
  if (isDefault || defaultFont_ < 0) defaultFont_ = id;
}

std::wstring PaintManager::ChooseInstalledFace(const std::wstring& faces) {
  // Asked once per list: the fonts of a machine do not change while a window is up.
  static std::map<std::wstring, std::wstring> chosen;
  auto known = chosen.find(faces);
  if (known != chosen.end()) return known->second;
  std::wstring last;
  std::wstring pick;
  // For "Foo, Segoe UI" without Foo installed, the first pass cuts out "Foo" and keeps it as last,
  // then start moves to 4 and "Segoe UI" is trimmed and picked. Blank pieces are skipped. At the
  // end of the text start becomes size + 1, which ends the loop.
  for (size_t start = 0; start <= faces.size() && pick.empty();) {
    size_t end = faces.find(L',', start);
    if (end == std::wstring::npos) end = faces.size();
    const std::wstring face = Trimmed(faces.substr(start, end - start));
    if (!face.empty()) {
      last = face;
      if (IsFaceInstalled(face)) pick = face;
    }
    start = end + 1;
  }
  if (pick.empty()) pick = last;
  chosen[faces] = pick;
  return pick;
}

// Falls back from the id to the default font, then to the built-in one, so callers get a usable
// entry even before any AddFont. It is a reference because GetFont stores the created handle in
// it.
PaintManager::FontEntry& PaintManager::FontOf(int id) {
  auto it = fonts_.find(id);
  if (it == fonts_.end()) it = fonts_.find(defaultFont_);
  return it == fonts_.end() ? fallbackFont_ : it->second;
}

std::wstring PaintManager::GetFontFace(int id) { return ChooseInstalledFace(FontOf(id).face); }

HFONT PaintManager::GetFont(int id) {
  FontEntry& entry = FontOf(id);
  if (!entry.font) {
    // A negative height asks for the character height, without the internal leading that a
    // positive cell height includes. The handle stays the manager's and is valid until the scale
    // changes or AddFont replaces the id.
    entry.font = CreateFontW(-dpi_.Scale(entry.size), 0, 0, 0, entry.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, ChooseInstalledFace(entry.face).c_str());
  }
  return entry.font;
}

// The key is the name alone, without the scale, so the cache has to be emptied whenever the scale
// changes.
ImagePtr PaintManager::GetImage(const std::wstring& name) {
  auto it = images_.find(name);
  if (it != images_.end()) return it->second;
  ImagePtr image = LoadImageForScale(this, name);
  images_[name] = image;  // a missing image is remembered too, so that painting does not retry
  return image;
}

void PaintManager::ResetScaledResources() {
  for (auto& [id, entry] : fonts_) {
    if (entry.font) DeleteObject(entry.font);
    entry.font = nullptr;
  }
  if (fallbackFont_.font) DeleteObject(fallbackFont_.font);
  fallbackFont_.font = nullptr;
  images_.clear();
}

void PaintManager::NeedUpdate() {
  layoutStale_ = true;
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

void PaintManager::EnsureLayout() {
  if (!layoutStale_ || layingOut_ || !root_ || !window_) return;
  layingOut_ = true;
  // Cleared before SetPos, so that a NeedUpdate raised during the layout marks it stale again for
  // the next pass instead of being lost. layingOut_ stops such a call from running a second layout
  // inside this one.
  layoutStale_ = false;
  RECT client = {};
  GetClientRect(window_, &client);
  root_->SetPos(client);
  layingOut_ = false;
  ApplyShape();
}

void PaintManager::ApplyShape() {
  if (shapeControl_.empty()) return;
  Control* shape = FindControl(shapeControl_);
  if (!shape) return;
  const RECT rc = shape->GetPos();
  // An unchanged rectangle is skipped, since setting the window region on each layout would cause
  // needless redrawing.
  if (IsRectEmpty(&rc) || EqualRect(&rc, &shapeApplied_)) return;
  // The window has no frame of the system's: client and window coordinates are the same.
  HRGN region = CreateRectRgnIndirect(&rc);
  if (!region) return;
  if (SetWindowRgn(window_, region, IsWindowVisible(window_))) shapeApplied_ = rc;
  else DeleteObject(region);  // the window owns the region only once it took it
}

void PaintManager::Invalidate(const RECT& rc) {
  if (window_ && !layingOut_) InvalidateRect(window_, &rc, FALSE);
}

void PaintManager::Paint() {
  PAINTSTRUCT ps = {};
  HDC dc = BeginPaint(window_, &ps);
  EnsureLayout();
  RECT client = {};
  GetClientRect(window_, &client);
  if (client.right > 0 && client.bottom > 0) {
    // Drawn off screen first, so that layered backgrounds and texts never flicker.
    HDC memory = CreateCompatibleDC(dc);
    // Made from the window's DC: a new memory DC holds a monochrome bitmap, and one compatible
    // with it would have no colours.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, bitmap);
    FillRect(memory, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (root_) root_->DoPaint(memory, ps.rcPaint);
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top,
           memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
  EndPaint(window_, &ps);
}

bool PaintManager::MessageHandler(UINT message, WPARAM /*wParam*/, LPARAM lParam, LRESULT* result) {
  // The macros keep the sign: while the mouse is captured, a point left of or above the client
  // area is negative. Only the mouse messages with a position use it meaningfully; WM_MOUSELEAVE
  // carries none.
  const POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT:
      Paint();
      *result = 0;
      return true;
    case WM_ERASEBKGND:
      *result = 1;
      return true;
    case WM_SIZE:
      // Returns false so that the window can still do its own work for the new size.
      NeedUpdate();
      return false;
    case WM_MOUSEMOVE: {
      Control* over = FindControl(pt);
      if (over != hot_) {
        if (hot_) hot_->DoEvent(MouseEvent::kLeave, pt);
        hot_ = over;
        if (hot_) hot_->DoEvent(MouseEvent::kEnter, pt);
      }
      *result = 0;
      return true;
    }
    case WM_MOUSELEAVE:
      if (hot_) hot_->DoEvent(MouseEvent::kLeave, pt);
      hot_ = nullptr;
      *result = 0;
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      Control* target = FindControl(pt);
      // A press on a disabled control leaves pressed_ null, so the release does nothing. The
      // second press of a double click arrives as WM_LBUTTONDBLCLK and counts as a press like the
      // first.
      pressed_ = target && target->IsEnabled() ? target : nullptr;
      if (pressed_) {
        // With the capture, the release reaches this window even when the button is let go outside
        // it.
        SetCapture(window_);
        pressed_->DoEvent(MouseEvent::kButtonDown, pt);
      }
      *result = 0;
      return true;
    }
    case WM_LBUTTONUP: {
      // The release goes to the control that was pressed, wherever the pointer is now; the point
      // lets the control tell whether it was left.
      Control* target = pressed_;
      pressed_ = nullptr;
      if (GetCapture() == window_) ReleaseCapture();
      // The release may open a modal box or close the window: nothing of the manager is used
      // after it.
      if (target) target->DoEvent(MouseEvent::kButtonUp, pt);
      *result = 0;
      return true;
    }
    default:
      return false;
  }
}

bool PaintManager::TranslateMessage(const MSG* /*msg*/) { return false; }

}  // namespace ui
