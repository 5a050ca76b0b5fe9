/*
 * Turns an image name into a decoded bitmap. LoadImageForScale replaces a shared name once,
 * without following chains, then tries larger variants before the plain file. Each attempt ends in
 * LoadSkinImage, whose null result for a missing, empty or undecodable file drives the fallback.
 */
#include "foundation/ui/ImageLoader.h"

#include <windows.h>

#include <shlwapi.h>

// gdiplus.h needs the property types that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <propidl.h>

#include <gdiplus.h>

#include <map>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/ui/DpiInfo.h"
#include "foundation/ui/PaintManager.h"
#include "foundation/ui/SkinSource.h"

namespace ui {

namespace {
std::map<std::wstring, std::wstring>& SharedNames() {
  static std::map<std::wstring, std::wstring> names;
  return names;
}
}  // namespace

void EnsureGdiplus() {
  // A static initialiser runs once, so later calls cost nothing; the token is dropped because GDI+
  // is not shut down here.
  static const bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  (void)started;
}

void SetSharedImageName(const std::wstring& name, const std::wstring& file) { SharedNames()[name] = file; }

std::wstring GetSharedImageName(const std::wstring& name) {
  auto it = SharedNames().find(name);
  return it == SharedNames().end() ? std::wstring() : it->second;
}

ImagePtr LoadSkinImage(const std::wstring& name) {
  std::vector<unsigned char> bytes;
  if (!SkinSource::ReadFile(name, &bytes) || bytes.empty()) return nullptr;
  EnsureGdiplus();
  // SHCreateMemStream copies the bytes, so the local vector may go when this function returns.
  ComPtr<IStream> stream;
  *stream.put() = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!stream) return nullptr;
  auto* bitmap = Gdiplus::Bitmap::FromStream(stream.get());
  // FromStream can return an object even when decoding failed, so its status is checked as well as
  // the pointer.
  if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return nullptr;
  }
  // GDI+ may read the stream again while drawing, so the stream lives as long as the bitmap.
  return ImagePtr(bitmap, [stream](Gdiplus::Bitmap* b) { delete b; });
}

std::wstring ScaledImageName(const std::wstring& name, int factor) {
  const std::wstring marker = L"@" + std::to_wstring(factor) + L".";
  std::wstring scaled;
  for (wchar_t c : name) {
    if (c == L'.') scaled += marker;
    else scaled += c;
  }
  return scaled;
}

ImagePtr LoadScaledImage(const std::wstring& name, int factor) { return LoadSkinImage(ScaledImageName(name, factor)); }

ImagePtr LoadImageForScale(PaintManager* manager, const std::wstring& name) {
  std::wstring file = name;
  const std::wstring shared = GetSharedImageName(name);
  if (!shared.empty()) file = shared;
  const int scale = manager ? manager->GetScale() : GetDefaultDPIObj().GetScale();
  // At 250 the order is @300, @200, plain; at 150 it is @200, plain; at 125 the plain file is
  // loaded directly.
  if (scale >= 230) {
    if (ImagePtr image = LoadScaledImage(file, 300)) return image;
  }
  if (scale >= 130) {
    if (ImagePtr image = LoadScaledImage(file, 200)) return image;
  }
  return LoadSkinImage(file);
}

}  // namespace ui
