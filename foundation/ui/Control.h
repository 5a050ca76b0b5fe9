// Base of every control of a skin: name, texts, visibility, enabled state, fixed size, outer
// padding (optionally unscaled), colours, border and background image, and its place in drawn
// pixels. A control belongs to its parent container (the root to its paint manager). UI thread only.
#pragma once
#include <windows.h>

#include <map>
#include <string>

#include "foundation/ui/Notification.h"

namespace ui {

class PaintManager;

class Control {
 public:
  Control() = default;
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The class name that hit testing and callers tell controls apart by.
  virtual std::wstring GetClass() const { return L"ControlUI"; }

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  virtual std::wstring GetText() const { return text_; }
  virtual void SetText(const std::wstring& text);

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // Fixed sizes are in skin (unscaled) pixels; 0 means the layout decides.
  int GetFixedWidth() const { return fixedWidth_; }
  void SetFixedWidth(int width);
  int GetFixedHeight() const { return fixedHeight_; }
  void SetFixedHeight(int height);

  // The space kept free around the control inside its parent: scaled by the manager's scale
  // unless "paddingnoscale" is set.
  RECT GetPadding() const;
  const RECT& GetSkinPadding() const { return padding_; }
  void SetPadding(const RECT& padding);
  bool IsPaddingNoScale() const { return paddingNoScale_; }
  void SetPaddingNoScale(bool noScale);

  // Colours are ARGB; 0 draws nothing.
  DWORD GetBkColor() const { return bkColor_; }
  void SetBkColor(DWORD argb);
  DWORD GetBorderColor() const { return borderColor_; }
  void SetBorderColor(DWORD argb);
  int GetBorderSize() const { return borderSize_; }
  void SetBorderSize(int size);
  const std::wstring& GetBkImage() const { return bkImage_; }
  void SetBkImage(const std::wstring& image);

  // A floating control is placed at its "pos" (skin pixels, relative to the parent's inner
  // area) and takes no part in the parent's flow.
  bool IsFloat() const { return float_; }
  const RECT& GetFloatPos() const { return floatPos_; }
  void SetFloatPos(const RECT& pos);

  // Where the control is drawn, in client pixels; laid out first when the layout is stale.
  const RECT& GetPos() const;
  virtual void SetPos(const RECT& pos);

  // Attributes the skin may set; unknown names are kept as custom attributes.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  std::wstring GetCustomAttribute(const std::wstring& name) const;

  PaintManager* GetManager() const { return manager_; }
  Control* GetParent() const { return parent_; }
  virtual void SetManager(PaintManager* manager, Control* parent);

  // The innermost visible control at <pt>, or null.
  virtual Control* FindControlAt(POINT pt);
  virtual Control* FindControlByName(const std::wstring& name);

  // The size the control asks its parent for, in drawn pixels (0 = as the parent gives).
  virtual SIZE EstimateSize(SIZE available);
  virtual void DoPaint(HDC dc, const RECT& clip);
  virtual void DoEvent(MouseEvent event, POINT pt);

  // The layout must run again / the control must be drawn again.
  void NeedUpdate();
  void Invalidate();

 protected:
  virtual void PaintBackground(HDC dc);
  virtual void PaintStatus(HDC /*dc*/) {}
  virtual void PaintText(HDC /*dc*/) {}
  virtual void PaintBorder(HDC dc);
  void DrawImage(HDC dc, const std::wstring& description, const RECT& dest);
  int Scale(int length) const;

  RECT pos_ = {};

 private:
  PaintManager* manager_ = nullptr;
  Control* parent_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  bool visible_ = true;
  bool enabled_ = true;
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  RECT padding_ = {};
  bool paddingNoScale_ = false;
  DWORD bkColor_ = 0;
  DWORD borderColor_ = 0;
  int borderSize_ = 0;
  std::wstring bkImage_;
  bool float_ = false;
  RECT floatPos_ = {};
  std::map<std::wstring, std::wstring> custom_;
};

}  // namespace ui
