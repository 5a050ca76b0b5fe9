// Stacks its children from top to bottom: fixed heights first, the rest of the height shared by
// the children without one; widths are fixed or fill the inner area. UI thread only.
#pragma once
#include "foundation/ui/Container.h"

namespace ui {

class VerticalLayout : public Container {
 public:
  std::wstring GetClass() const override { return L"VerticalLayoutUI"; }
  void SetPos(const RECT& pos) override;
};

}  // namespace ui
