// A button with a selected state: an option of a group (selecting one clears the others of the
// manager's group) or, as a check box, a box left of its text that each press toggles, showing a
// tick when checked (the skin's "markimage" / "selectedmarkimage" where it gives them, else
// drawn). A change sends "selectchanged". UI thread only.
#pragma once
#include "foundation/ui/Button.h"

namespace ui {

class Option : public Button {
 public:
  explicit Option(bool checkBox = false) : checkBox_(checkBox) {}
  std::wstring GetClass() const override { return checkBox_ ? L"CheckBoxUI" : L"OptionUI"; }

  bool IsSelected() const { return selected_; }
  // With <notify>, a change sends "selectchanged".
  void Selected(bool selected, bool notify = true);
  const std::wstring& GetGroup() const { return group_; }

  void Activate() override;
  // Where a check box's mark is painted (drawn pixels); empty for an option.
  RECT MarkBox() const;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintBackground(HDC dc) override;
  void PaintStatus(HDC dc) override;
  DWORD CurrentTextColor() const override;
  RECT TextInsets() const override;

 private:
  int BoxSize() const;

  bool checkBox_;
  bool selected_ = false;
  std::wstring group_;
  DWORD selectedBkColor_ = 0;
  DWORD selectedTextColor_ = 0;
  std::wstring selectedImage_;
  std::wstring markImage_;
  std::wstring selectedMarkImage_;
};

}  // namespace ui
