/*
 * Hands its rectangle to the shared stacking flow, with false choosing the horizontal axis.
 */
#include "foundation/ui/HorizontalLayout.h"

namespace ui {

void HorizontalLayout::SetPos(const RECT& pos) { StackChildren(pos, false); }

}  // namespace ui
