// A one-line text field such as the install folder's: shows its text clipped with an ellipsis
// and remembers whether it is read-only. This layer draws the text itself; typing into it is not
// offered (the folder is chosen through the folder dialog). UI thread only.
#pragma once
#include "foundation/ui/Label.h"

namespace ui {

class Edit : public Label {
 public:
  Edit() { SetTextPadding({4, 0, 4, 0}); }
  std::wstring GetClass() const override { return L"EditUI"; }

  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  bool readOnly_ = false;
};

}  // namespace ui
