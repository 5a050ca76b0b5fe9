/*
 * Turns skin XML into a tree of controls. Build reads the file and hands its bytes to
 * BuildFromText, which walks the XML once: the outer Window element and its Font elements
 * configure the manager, and other elements become controls nested as in the text. The first
 * problem ends the build with null and a message in error_. On success the caller owns the
 * returned root.
 */
#include "foundation/ui/SkinBuilder.h"

#include <windows.h>

#include <shlwapi.h>
#include <xmllite.h>

#include <memory>

#include "foundation/base/ScopedHandle.h"
#include "foundation/ui/Button.h"
#include "foundation/ui/Edit.h"
#include "foundation/ui/HorizontalLayout.h"
#include "foundation/ui/Label.h"
#include "foundation/ui/Option.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/Progress.h"
#include "foundation/ui/SkinSource.h"
#include "foundation/ui/SkinValues.h"
#include "foundation/ui/VerticalLayout.h"

namespace ui {

namespace {

// Names match exactly, including case, unlike attribute names. "Text" is another name for Label,
// and Option and CheckBox are one class with a different flag. An unknown name gives null, which
// BuildFromText reports as an error.
Control* CreateControl(const std::wstring& element) {
  struct Kind {
    const wchar_t* element;
    Control* (*make)();
  };
  static const Kind kinds[] = {
      {L"Control", [] { return new Control; }},
      {L"Container", []() -> Control* { return new Container; }},
      {L"VerticalLayout", []() -> Control* { return new VerticalLayout; }},
      {L"HorizontalLayout", []() -> Control* { return new HorizontalLayout; }},
      {L"Label", []() -> Control* { return new Label; }},
      {L"Text", []() -> Control* { return new Label; }},
      {L"Button", []() -> Control* { return new Button; }},
      {L"Option", []() -> Control* { return new Option(false); }},
      {L"CheckBox", []() -> Control* { return new Option(true); }},
      {L"Edit", []() -> Control* { return new Edit; }},
      {L"Progress", []() -> Control* { return new Progress; }},
  };
  for (const Kind& kind : kinds) {
    if (element == kind.element) return kind.make();
  }
  return nullptr;
}

struct Attribute {
  std::wstring name;
  std::wstring value;
};

// Copies the strings, because the reader's pointers are valid only until it moves on. It ends by
// moving back to the element that owns the attributes.
std::vector<Attribute> ReadAttributes(IXmlReader* reader) {
  std::vector<Attribute> attributes;
  for (HRESULT hr = reader->MoveToFirstAttribute(); hr == S_OK; hr = reader->MoveToNextAttribute()) {
    const wchar_t* name = nullptr;
    const wchar_t* value = nullptr;
    if (reader->GetLocalName(&name, nullptr) == S_OK && reader->GetValue(&value, nullptr) == S_OK)
      attributes.push_back({name, value});
  }
  reader->MoveToElement();
  return attributes;
}

// A missing attribute and an empty one look the same to the caller: both give an empty string.
std::wstring Find(const std::vector<Attribute>& attributes, const wchar_t* name) {
  for (const Attribute& a : attributes) {
    if (EqualsNoCase(a.name, name)) return a.value;
  }
  return {};
}

std::wstring LineText(IXmlReader* reader) {
  UINT line = 0;
  reader->GetLineNumber(&line);
  return L" at line " + std::to_wstring(line);
}

}  // namespace

Control* SkinBuilder::Build(const std::wstring& fileName, const std::wstring& folder, PaintManager* manager,
                            const TextLookup& texts) {
  std::vector<unsigned char> xml;
  if (!SkinSource::ReadFileFrom(folder, fileName, &xml)) {
    error_ = L"skin file '" + fileName + L"' not found" + (SkinSource::HasZip() ? L" in the skin archive" : L"");
    return nullptr;
  }
  Control* root = BuildFromText(xml, manager, texts);
  // Puts the file name in front of the message BuildFromText left, so the error says which skin
  // failed.
  if (!root) error_ = L"skin file '" + fileName + L"': " + error_;
  return root;
}

Control* SkinBuilder::BuildFromText(const std::vector<unsigned char>& xml, PaintManager* manager,
                                    const TextLookup& texts) {
  error_.clear();
  ComPtr<IStream> stream;
  *stream.put() = SHCreateMemStream(xml.data(), static_cast<UINT>(xml.size()));
  ComPtr<IXmlReader> reader;
  // With DTDs prohibited, a skin that contains a DOCTYPE fails to parse and cannot define
  // entities.
  if (!stream || FAILED(CreateXmlReader(__uuidof(IXmlReader), reader.put_void(), nullptr)) ||
      FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader->SetInput(stream.get()))) {
    error_ = L"the XML reader cannot be created";
    return nullptr;
  }

  // Owns the tree during the build, so each early return frees all controls made so far. Settings
  // and fonts already given to the manager stay there.
  std::unique_ptr<Control> root;
  std::vector<Control*> open;  // the open control elements, innermost last
  int depth = 0;               // open elements, "Window" and fonts included
  bool inWindow = false;
  XmlNodeType type = XmlNodeType_None;
  HRESULT hr;
  // Read gives S_OK for each node, S_FALSE at the end of the input and a failure code for
  // malformed XML, which is why the loop is followed by a FAILED check.
  while ((hr = reader->Read(&type)) == S_OK) {
    if (type == XmlNodeType_EndElement) {
      --depth;
      // Window counts in depth but not in open, so a control's end leaves depth equal to the size
      // of open. With a root and one child open, depth is 3 and open holds 2; the child's end
      // makes depth 2 and pops it. A Font's end finds open empty and pops nothing.
      if (!open.empty() && depth == static_cast<int>(open.size())) open.pop_back();
      continue;
    }
    if (type != XmlNodeType_Element) continue;
    const wchar_t* nameText = nullptr;
    reader->GetLocalName(&nameText, nullptr);
    const std::wstring element = nameText ? nameText : L"";
    // Asked before ReadAttributes moves the reader away from the element.
    const bool empty = reader->IsEmptyElement();
    const std::vector<Attribute> attributes = ReadAttributes(reader.get());

    if (depth == 0) {
      if (element != L"Window") {
        error_ = L"the layout must start with a Window element, not '" + element + L"'";
        return nullptr;
      }
      inWindow = true;
      if (manager) {
        const std::wstring size = Find(attributes, L"size");
        if (!size.empty()) manager->SetInitSize(ParseSize(size));
        manager->SetInitDPI(ParseInt(Find(attributes, L"dpi")));
        manager->SetInitScale(ParseInt(Find(attributes, L"scale")));
        manager->SetShapeControl(Find(attributes, L"shape"));
      }
    } else if (element == L"Font" && open.empty()) {
      if (manager) {
        manager->AddFont(ParseInt(Find(attributes, L"id")), Find(attributes, L"name"),
                         ParseInt(Find(attributes, L"size")), ParseBool(Find(attributes, L"bold")),
                         ParseBool(Find(attributes, L"default")));
      }
    } else {
      std::unique_ptr<Control> control(CreateControl(element));
      if (!control) {
        error_ = L"unknown control '" + element + L"'" + LineText(reader.get());
        return nullptr;
      }
      Container* parent = open.empty() ? nullptr : dynamic_cast<Container*>(open.back());
      if (!open.empty() && !parent) {
        error_ = L"'" + element + L"'" + LineText(reader.get()) + L" lies inside a control that holds none";
        return nullptr;
      }
      if (open.empty() && root) {
        error_ = L"a second root control '" + element + L"'" + LineText(reader.get());
        return nullptr;
      }
      // Set first, so that the attributes are applied to a control that already has its manager
      // and parent.
      if (manager) control->SetManager(manager, parent);
      // Attributes are applied in the order written, which matters where one depends on another,
      // such as a Progress value and its maximum. Without a text lookup, a textkey shows the key
      // itself.
      for (const Attribute& a : attributes) {
        if (EqualsNoCase(a.name, L"textkey")) control->SetText(texts ? texts(a.value) : a.value);
        else control->SetAttribute(a.name, a.value);
      }
      // Taken before ownership passes to the parent or to root, since control is empty after that
      // and open still needs the pointer.
      Control* raw = control.get();
      if (parent) parent->Add(control.release());
      else root = std::move(control);
      if (!empty) open.push_back(raw);
    }
    // An element written as <A/> brings no end node, so counting it would leave depth one too high
    // for the rest of the file.
    if (!empty) ++depth;
  }
  if (FAILED(hr)) {
    wchar_t code[16];
    swprintf(code, 16, L"0x%08X", static_cast<unsigned>(hr));
    error_ = std::wstring(L"XML error ") + code + LineText(reader.get());
    return nullptr;
  }
  if (!inWindow) {
    error_ = L"the layout has no Window element";
    return nullptr;
  }
  if (!root) {
    error_ = L"the Window element holds no control";
    return nullptr;
  }
  return root.release();
}

}  // namespace ui
