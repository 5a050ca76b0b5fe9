// What the window tests look at: a picture of the screen (what the display shows, windows over
// windows, as a user sees it) or of one control painted alone on a white ground, read pixel by
// pixel and kept as a BMP file in the test program's "pictures" folder for a person to look at.
// Test thread only.
#pragma once
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ui/Control.h"

namespace testing_support {

class Picture {
 public:
  // The screen's pixels inside <screenRect>.
  static Picture OfScreen(const RECT& screenRect) {
    Picture picture(screenRect.right - screenRect.left, screenRect.bottom - screenRect.top);
    HDC screen = GetDC(nullptr);
    picture.Draw([&](HDC dc) {
      BitBlt(dc, 0, 0, picture.width_, picture.height_, screen, screenRect.left, screenRect.top, SRCCOPY);
    });
    ReleaseDC(nullptr, screen);
    return picture;
  }
  // <control> painted alone on white, in a picture of <size> (the client area it lies in).
  static Picture OfControl(ui::Control* control, SIZE size) {
    Picture picture(size.cx, size.cy);
    std::fill(picture.pixels_.begin(), picture.pixels_.end(), 0xFFFFFFFFu);
    picture.Draw([&](HDC dc) { control->DoPaint(dc, {0, 0, size.cx, size.cy}); });
    return picture;
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  // 0x00RRGGBB; 0 outside the picture.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<size_t>(y) * width_ + x] & 0xFFFFFF;
  }
  static int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }
  // The largest difference of one channel between two colours.
  static int Distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(Channel(a, shift) - Channel(b, shift)));
    return most;
  }

  // Copies the part <from> of <other> here, its top-left corner at <to>.
  void Place(const Picture& other, const RECT& from, POINT to) {
    for (int y = from.top; y < from.bottom; ++y)
    for (int x = from.left; x < from.right; ++x) {
      const int tx = to.x + x - from.left, ty = to.y + y - from.top;
      if (tx < 0 || ty < 0 || tx >= width_ || ty >= height_ || x >= other.width_ || y >= other.height_) continue;
      pixels_[static_cast<size_t>(ty) * width_ + tx] = other.pixels_[static_cast<size_t>(y) * other.width_ + x];
    }
  }

  // Writes "<program folder>\pictures\<name>.bmp"; false when it could not.
  bool Keep(const std::wstring& name) const {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    folder = folder.substr(0, folder.find_last_of(L'\\')) + L"\\pictures";
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE file = CreateFileW((folder + L"\\" + name + L".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BITMAPINFOHEADER info = Header();
    const DWORD bytes = static_cast<DWORD>(pixels_.size() * 4);
    BITMAPFILEHEADER head = {};
    head.bfType = 0x4D42;  // "BM"
    head.bfOffBits = sizeof(head) + sizeof(info);
    head.bfSize = head.bfOffBits + bytes;
    // GDI leaves the fourth byte 0: written opaque, so that no viewer takes it for transparency.
    std::vector<uint32_t> opaque(pixels_);
    for (uint32_t& pixel : opaque) pixel |= 0xFF000000u;
    DWORD written = 0;
    bool ok = WriteFile(file, &head, sizeof(head), &written, nullptr) &&
              WriteFile(file, &info, sizeof(info), &written, nullptr) &&
              WriteFile(file, opaque.data(), bytes, &written, nullptr);
    CloseHandle(file);
    return ok;
  }

 private:
  Picture(int width, int height)
      : width_(std::max(width, 1)), height_(std::max(height, 1)), pixels_(static_cast<size_t>(width_) * height_) {}
  BITMAPINFOHEADER Header() const {
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width_;
    info.biHeight = -height_;  // top-down rows
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    return info;
  }
  // Runs <paint> on a DC over a DIB section holding the pixels, then copies them back.
  template <typename Paint>
  void Draw(Paint paint) {
    BITMAPINFO info = {};
    info.bmiHeader = Header();
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
      HGDIOBJ old = SelectObject(dc, bitmap);
      std::copy(pixels_.begin(), pixels_.end(), static_cast<uint32_t*>(bits));
      paint(dc);
      GdiFlush();
      std::copy(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + pixels_.size(), pixels_.begin());
      SelectObject(dc, old);
      DeleteObject(bitmap);
    }
    DeleteDC(dc);
  }

  int width_;
  int height_;
  std::vector<uint32_t> pixels_;
};

}  // namespace testing_support
