// Loading of skin images through GDI+ from the skin source, with the larger variants that high
// scales use ("logo@200.png" next to "logo.png"). Each call decodes anew; paint managers cache.
// UI thread only (GDI+ is started on first use and kept for the process).
#pragma once
#include <memory>
#include <string>

namespace Gdiplus {
class Bitmap;
}

namespace ui {

class PaintManager;
using ImagePtr = std::shared_ptr<Gdiplus::Bitmap>;

void EnsureGdiplus();

// The shared resource map: an image name that the skins use may stand for another file.
void SetSharedImageName(const std::wstring& name, const std::wstring& file);
std::wstring GetSharedImageName(const std::wstring& name);

// The plain file; null when it is missing or cannot be decoded.
ImagePtr LoadSkinImage(const std::wstring& name);
// "a.png" with factor 200 is "a@200.png" (every "." becomes "@<factor>.").
std::wstring ScaledImageName(const std::wstring& name, int factor);
ImagePtr LoadScaledImage(const std::wstring& name, int factor);
// Chooses by the manager's scale (the default DPI object's without one): from 230 the "@300."
// variant, from 130 the "@200." variant, else or when none loads the plain file.
ImagePtr LoadImageForScale(PaintManager* manager, const std::wstring& name);

}  // namespace ui
