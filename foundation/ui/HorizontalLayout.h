// Puts its children side by side from left to right: fixed widths first, the rest of the width
// shared by the children without one; heights are fixed or fill the inner area. UI thread only.
#pragma once
#include "foundation/ui/Container.h"

namespace ui {

class HorizontalLayout : public Container {
 public:
  std::wstring GetClass() const override { return L"HorizontalLayoutUI"; }
  void SetPos(const RECT& pos) override;
};

}  // namespace ui
