/*
 * Holds child controls, lays them out inside its inset and passes manager, searches and painting
 * down to them. SetPos gives each visible non-floating child the whole inner area, while
 * StackChildren places them one after another along an axis; both finish with PlaceFloats. Child
 * order matters: later children paint over earlier ones and are hit first.
 */
#include "foundation/ui/Container.h"

#include "foundation/ui/PaintManager.h"
#include "foundation/ui/SkinValues.h"

#include <utility>

namespace ui {

void Container::Add(Control* child) {
  if (!child) return;
  // The container owns the child from here on, so the caller must neither delete it nor add it
  // twice.
  children_.emplace_back(child);
  child->SetManager(GetManager(), this);
  NeedUpdate();
}

Control* Container::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? children_[index].get() : nullptr;
}

void Container::SetInset(const RECT& inset) {
  inset_ = inset;
  NeedUpdate();
}

// The inset is stored unscaled and scaled at each read, so a DPI change needs no rewrite of it.
RECT Container::GetInset() const { return GetManager() ? GetManager()->GetDPIObj().ScaleRect(inset_) : inset_; }

RECT Container::InnerRect() const {
  const RECT inset = GetInset();
  return {pos_.left + inset.left, pos_.top + inset.top, pos_.right - inset.right, pos_.bottom - inset.bottom};
}

// A 0 in either dimension means the child has no fixed size there and takes what the layout gives.
SIZE Container::ChildFixedSize(Control* child) const { return child->EstimateSize({0, 0}); }

void Container::SetPos(const RECT& pos) {
  Control::SetPos(pos);
  const RECT inner = InnerRect();
  for (auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    const RECT pad = child->GetPadding();
    const SIZE fixed = ChildFixedSize(child.get());
    RECT rc = {inner.left + pad.left, inner.top + pad.top, inner.right - pad.right, inner.bottom - pad.bottom};
    if (fixed.cx > 0) rc.right = rc.left + fixed.cx;
    if (fixed.cy > 0) rc.bottom = rc.top + fixed.cy;
    child->SetPos(rc);
  }
  PlaceFloats(inner);
}

// Two passes: the first sums fixed lengths and paddings and counts the flexible children (length
// 0), the second places them. With 100 pixels inside, one child of 20 and three flexible ones
// without padding, 80 are spare: share 26, remainder 2, so the flexible ones get 27, 27 and 26.
void Container::StackChildren(const RECT& pos, bool vertical) {
  // The base version, since Container::SetPos would lay the children out over each other. It
  // precedes InnerRect, which reads pos_.
  Control::SetPos(pos);
  const RECT inner = InnerRect();
  // Along the axis: start/end of the inner area and of a child's padding.
  auto along = [vertical](const RECT& r) { return vertical ? std::pair{r.top, r.bottom} : std::pair{r.left, r.right}; };
  auto fixedAlong = [&](Control* child) { return vertical ? ChildFixedSize(child).cy : ChildFixedSize(child).cx; };
  int fixedTotal = 0;
  int flexible = 0;
  for (auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    const auto [padStart, padEnd] = along(child->GetPadding());
    const int length = fixedAlong(child.get());
    fixedTotal += length + padStart + padEnd;
    if (length == 0) ++flexible;
  }
  const auto [innerStart, innerEnd] = along(inner);
  const int spare = (innerEnd - innerStart) - fixedTotal;
  // With nothing spare, flexible children get length 0 and fixed ones run on past the inner end.
  const int share = flexible > 0 && spare > 0 ? spare / flexible : 0;
  int remainder = flexible > 0 && spare > 0 ? spare % flexible : 0;
  int cursor = innerStart;
  for (auto& child : children_) {
    if (!child->IsVisible() || child->IsFloat()) continue;
    const RECT pad = child->GetPadding();
    const auto [padStart, padEnd] = along(pad);
    const SIZE fixed = ChildFixedSize(child.get());
    int length = fixedAlong(child.get());
    if (length == 0) {
      length = share;
      if (remainder > 0) {  // the last pixels go to the first flexible children
        ++length;
        --remainder;
      }
    }
    cursor += padStart;
    RECT rc;
    if (vertical) {
      rc = {inner.left + pad.left, cursor, inner.right - pad.right, cursor + length};
      if (fixed.cx > 0) rc.right = rc.left + fixed.cx;
    } else {
      rc = {cursor, inner.top + pad.top, cursor + length, inner.bottom - pad.bottom};
      if (fixed.cy > 0) rc.bottom = rc.top + fixed.cy;
    }
    child->SetPos(rc);
    cursor += length + padEnd;
  }
  PlaceFloats(inner);
}

// Float positions are unscaled and relative to the inner area's top left corner; a fixed size
// overrides the right or bottom edge.
void Container::PlaceFloats(const RECT& inner) {
  for (auto& child : children_) {
    if (!child->IsVisible() || !child->IsFloat()) continue;
    const RECT at = child->GetFloatPos();
    const SIZE fixed = ChildFixedSize(child.get());
    RECT rc = {inner.left + Scale(at.left), inner.top + Scale(at.top), inner.left + Scale(at.right),
               inner.top + Scale(at.bottom)};
    if (fixed.cx > 0) rc.right = rc.left + fixed.cx;
    if (fixed.cy > 0) rc.bottom = rc.top + fixed.cy;
    child->SetPos(rc);
  }
}

void Container::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (EqualsNoCase(name, L"inset")) SetInset(ParseRect(value));
  else Control::SetAttribute(name, value);
}

// Passes the manager down the subtree, so children added before the container had one receive it
// too.
void Container::SetManager(PaintManager* manager, Control* parent) {
  Control::SetManager(manager, parent);
  for (auto& child : children_) child->SetManager(manager, this);
}

// A child's part outside this container's rectangle is never hit, as the test here comes first.
Control* Container::FindControlAt(POINT pt) {
  if (!IsVisible() || !PtInRect(&pos_, pt)) return nullptr;
  // Later children are drawn on top, so they are asked first.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (Control* hit = (*it)->FindControlAt(pt)) return hit;
  }
  return this;
}

// Depth first, the container itself before its children: of duplicate names the first in that
// order wins.
Control* Container::FindControlByName(const std::wstring& name) {
  if (Control* self = Control::FindControlByName(name)) return self;
  for (auto& child : children_) {
    if (Control* found = child->FindControlByName(name)) return found;
  }
  return nullptr;
}

void Container::DoPaint(HDC dc, const RECT& clip) {
  RECT overlap;
  if (!IsVisible() || !IntersectRect(&overlap, &pos_, &clip)) return;
  Control::DoPaint(dc, clip);
  // Children get the caller's clip, not the overlap, so the container does not cut them off at its
  // own edge.
  for (auto& child : children_) child->DoPaint(dc, clip);
}

}  // namespace ui
