// A control that shows a text: font of the paint manager by index, colours, alignment, optional
// word wrapping, and measuring of its text for a maximum size. UI thread only.
#pragma once
#include "foundation/ui/Control.h"

namespace ui {

class Label : public Control {
 public:
  std::wstring GetClass() const override { return L"LabelUI"; }

  void SetFont(int index);
  int GetFont() const { return font_; }
  void SetTextColor(DWORD argb);
  DWORD GetTextColor() const { return textColor_; }
  void SetWordBreak(bool wrap);
  // Space between the control's edge and its text (skin pixels, scaled).
  void SetTextPadding(const RECT& padding);
  RECT GetTextPadding() const;

  // The drawn size the text needs within <available> drawn pixels (text padding included). A
  // width of 0 measures one line without limit; a wrapping text takes the whole available width
  // and as many lines as it needs; a height of 0 means no limit.
  SIZE MeasureText(SIZE available) const;

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintText(HDC dc) override;
  virtual DWORD CurrentTextColor() const;
  // The rectangle the text is drawn in.
  virtual RECT TextRect() const;

 private:
  UINT Format() const;

  int font_ = -1;
  DWORD textColor_ = 0xFF000000;
  DWORD disabledTextColor_ = 0xFFA0A0A0;
  bool wordBreak_ = false;
  UINT align_ = DT_LEFT;
  UINT valign_ = DT_VCENTER;
  RECT textPadding_ = {};
};

}  // namespace ui
