// Finds the product's shortcuts among the ".lnk" files of the user's desktop and start menu and
// sweeps away those whose target is gone. Records are plain values; the finder owns its list.
// Any thread that has COM initialised (the uninstaller's main thread).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"

struct CShortcutInfo {
  std::wstring shortcutPath;
  std::wstring fileName;     // with extension
  std::wstring displayName;  // without extension, as Explorer shows it
  std::wstring target;       // empty when the shortcut has none
  std::wstring arguments;
  std::wstring appUserModelId;

  // Fills the record from the file; true when a target was read. A file that cannot be loaded
  // keeps every field but the path and file name empty.
  bool Load(const std::wstring& path);
};

using ShortcutVisitor = std::function<void(const CShortcutInfo& info, bool& matched, bool& stop)>;

// Every "*.lnk" directly in <folder> (subfolders are not entered); returns how many matched.
int WalkShortcuts(const std::wstring& folder, const ShortcutVisitor& visitor);

class COrvikShortcutFinder {
 public:
  explicit COrvikShortcutFinder(const ConfigInfo& config);
  void OnShortcut(const CShortcutInfo& info, bool& matched, bool& stop);
  // The walk with OnShortcut; appends the matches to <found>; true when something matched.
  bool Find(const std::wstring& folder, std::vector<CShortcutInfo>* found);

  // The user's desktop and start-menu Programs folder, in that order.
  static std::vector<std::wstring> SweepFolders();
  // Deletes every product shortcut of <folders> whose target no longer exists; returns the count
  // and adds the deleted records to <deleted>. Shortcuts without a target are left alone.
  static int SweepInvalid(const ConfigInfo& config, const std::vector<std::wstring>& folders,
                          std::vector<CShortcutInfo>* deleted);

 private:
  std::vector<std::wstring> productNames_;
  std::vector<CShortcutInfo> found_;
};
