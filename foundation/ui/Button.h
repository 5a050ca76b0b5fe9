// A label that can be pressed: a press and release inside it while enabled sends "click". Hot and
// pushed states may change the background colour or image. UI thread only.
#pragma once
#include "foundation/ui/Label.h"

namespace ui {

class Button : public Label {
 public:
  std::wstring GetClass() const override { return L"ButtonUI"; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoEvent(MouseEvent event, POINT pt) override;

  // What a completed press does: "click" (options also change their selection first).
  virtual void Activate();

 protected:
  void PaintBackground(HDC dc) override;
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }

 private:
  DWORD hotBkColor_ = 0;
  DWORD pushedBkColor_ = 0;
  DWORD disabledBkColor_ = 0;
  std::wstring hotImage_;
  std::wstring pushedImage_;
  std::wstring disabledImage_;
  bool hot_ = false;
  bool pushed_ = false;
};

}  // namespace ui
