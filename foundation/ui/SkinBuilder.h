// Builds a window's control tree from a skin layout: a "Window" element (size, dpi, scale and its
// fonts) holding one control element with nested controls; attributes go to the controls' own
// setters, "textkey" names a UI text that the caller's lookup turns into the control's text.
// The caller owns the returned tree (normally handed to the paint manager). UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ui {

class Control;
class PaintManager;

class SkinBuilder {
 public:
  using TextLookup = std::function<std::wstring(const std::wstring& key)>;

  // Reads <fileName> from the skin archive when one is set, else from <folder>.
  Control* Build(const std::wstring& fileName, const std::wstring& folder, PaintManager* manager,
                 const TextLookup& texts = {});
  Control* BuildFromText(const std::vector<unsigned char>& xml, PaintManager* manager, const TextLookup& texts = {});

  // Why the last Build returned null.
  const std::wstring& GetError() const { return error_; }

 private:
  std::wstring error_;
};

}  // namespace ui
