// A horizontal progress bar: the part from the minimum to the value is filled with the
// foreground colour (or image) over the background. UI thread only.
#pragma once
#include "foundation/ui/Label.h"

namespace ui {

class Progress : public Label {
 public:
  std::wstring GetClass() const override { return L"ProgressUI"; }

  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  int GetValue() const { return value_; }
  void SetMinValue(int value);
  void SetMaxValue(int value);
  // Clamped to the range.
  void SetValue(int value);

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void PaintStatus(HDC dc) override;

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  DWORD foreColor_ = 0xFF2F7CF6;
  std::wstring foreImage_;
};

}  // namespace ui
