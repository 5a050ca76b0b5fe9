// Where skin layouts and images come from: a folder, or a ZIP archive held in memory for the rest
// of the process (the caller keeps the bytes alive). Process-wide; set during start-up before any
// window exists, read on the UI thread.
#pragma once
#include <string>
#include <vector>

namespace ui {

class SkinSource {
 public:
  // A folder replaces an archive and the other way round.
  static void SetFolder(const std::wstring& folder);
  // False when the bytes are no readable ZIP archive (the source is then empty).
  static bool SetZip(const void* data, size_t size);
  static void Clear();

  static const std::wstring& GetFolder();
  static bool HasZip();
  // Reads one file by its name relative to the source ("/" or "\" separated; the archive's names
  // are compared without regard to case). False when it is missing or unreadable.
  static bool ReadFile(const std::wstring& name, std::vector<unsigned char>* bytes);
  // As ReadFile, from the archive when one is set, else from <folder>.
  static bool ReadFileFrom(const std::wstring& folder, const std::wstring& name, std::vector<unsigned char>* bytes);
};

}  // namespace ui
