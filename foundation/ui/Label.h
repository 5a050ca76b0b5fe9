// A control that shows a text: font of the paint manager by index, colours, alignment, optional
// word wrapping, measuring of its text for a maximum size, and, with "autowidth", a width that
// grows to the text. UI thread only.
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
  bool IsWordBreak() const { return wordBreak_; }
  // With auto width the control is never narrower than its text needs (its fixed width is the least).
  void SetAutoWidth(bool autoWidth);
  // Space between the control's edge and its text (skin pixels, scaled).
  void SetTextPadding(const RECT& padding);
  RECT GetTextPadding() const;

  // The drawn size the control needs for its text within <available> drawn pixels (what the
  // control keeps beside its text included: text padding, a check box's mark). A width of 0
  // measures one line without limit; a wrapping text takes the whole available width and as
  // many lines as it needs; a height of 0 means no limit.
  SIZE MeasureText(SIZE available) const;
  // The rectangle the text is drawn in: the control less its text insets.
  RECT TextRect() const;

  SIZE EstimateSize(SIZE available) override;

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintText(HDC dc) override;
  virtual DWORD CurrentTextColor() const;
  // What the control keeps free of text on each side (drawn pixels): the text padding here.
  virtual RECT TextInsets() const;

 private:
  UINT Format() const;

  int font_ = -1;
  DWORD textColor_ = 0xFF000000;
  DWORD disabledTextColor_ = 0xFFA0A0A0;
  bool wordBreak_ = false;
  bool autoWidth_ = false;
  UINT align_ = DT_LEFT;
  UINT valign_ = DT_VCENTER;
  RECT textPadding_ = {};
};

}  // namespace ui
