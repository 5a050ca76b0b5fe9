/*
 * Handles "readonly" itself and passes other names to Label; changing the flag requests no
 * repaint.
 */
#include "foundation/ui/Edit.h"

#include "foundation/ui/SkinValues.h"

namespace ui {

void Edit::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (EqualsNoCase(name, L"readonly")) SetReadOnly(ParseBool(value));
  else Label::SetAttribute(name, value);
}

}  // namespace ui
