// A control that owns child controls. The plain container gives every child its whole inner area
// (less the child's padding); the layouts stack them. Floating children sit at their own "pos".
// The container deletes its children. UI thread only.
#pragma once
#include <memory>
#include <vector>

#include "foundation/ui/Control.h"

namespace ui {

class Container : public Control {
 public:
  std::wstring GetClass() const override { return L"ContainerUI"; }

  // Takes ownership.
  void Add(Control* child);
  int GetCount() const { return static_cast<int>(children_.size()); }
  Control* GetItemAt(int index) const;

  // Space kept free inside the container's own rectangle (skin pixels, scaled).
  void SetInset(const RECT& inset);
  RECT GetInset() const;

  void SetPos(const RECT& pos) override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetManager(PaintManager* manager, Control* parent) override;
  Control* FindControlAt(POINT pt) override;
  Control* FindControlByName(const std::wstring& name) override;
  void DoPaint(HDC dc, const RECT& clip) override;

 protected:
  RECT InnerRect() const;
  // Places the floating children of the container; the layouts call it after their flow.
  void PlaceFloats(const RECT& inner);
  // A child's fixed size scaled (or what it asks for beyond it), or 0.
  SIZE ChildFixedSize(Control* child) const;
  // The layouts' flow: children one after the other along one axis, the fixed lengths first and
  // the rest shared by the children without one; across the axis fixed or filling.
  void StackChildren(const RECT& pos, bool vertical);

  std::vector<std::unique_ptr<Control>> children_;

 private:
  RECT inset_ = {};
};

}  // namespace ui
