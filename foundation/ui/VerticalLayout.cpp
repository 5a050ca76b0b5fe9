/*
 * Passes the given rectangle to the container's stacking routine, vertically.
 */
#include "foundation/ui/VerticalLayout.h"

namespace ui {

void VerticalLayout::SetPos(const RECT& pos) { StackChildren(pos, true); }

}  // namespace ui
