/*
 * Finds an invite code in a text and stores it as UTF-8 in the data folder. The file name and the
 * clipboard are two separate routes that look for the same marker and end in SaveInviteCode. The
 * clipboard route copies the text, empties the clipboard and only then decides whether to save, so
 * the code is cut from the copy. A missing marker is a normal outcome, logged as information and
 * returned as false.
 */
#include "installer/entries/InviteCode.h"

#include <windows.h>

#include "foundation/files/FileUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/text/StringUtils.h"

namespace InstallUtils {

namespace {
const wchar_t kInviteMarker[] = L"fa_ic_";
constexpr size_t kInviteMarkerLength = sizeof(kInviteMarker) / sizeof(wchar_t) - 1;
}  // namespace

// In "setup_fa_ic_AB12_x.exe" the marker is found at 6, the code starts at 12 and the next
// underscore is at 16, which gives "AB12". An underscore straight after the marker gives an empty
// code, the same result as no marker.
std::wstring ExtractInviteCode(const std::wstring& text) {
  const size_t found = text.find(kInviteMarker);
  if (found == std::wstring::npos) return L"";
  const size_t start = found + kInviteMarkerLength;
  const size_t end = text.find(L'_', start);
  return end == std::wstring::npos ? text.substr(start) : text.substr(start, end - start);
}

bool OpenClipboardWhenFree() {
  constexpr int kTries = 50;
  // Makes 49 tries with a pause of 10 ms after each; the last try below has no pause, so the error
  // a caller logs is that of the final try. On true the caller must close the clipboard.
  for (int i = 1; i < kTries; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return OpenClipboard(nullptr) != FALSE;
}

std::wstring ReadClipboardText() {
  // This test needs no open clipboard, so a clipboard without text costs no waiting.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return L"";
  if (!OpenClipboardWhenFree()) {
    LogWarn(L"open clipboard failed, error=%d", static_cast<int>(GetLastError()));
    return L"";
  }
  std::wstring text;
  // The handle still belongs to the clipboard: it is not freed here, and the text is copied before
  // the clipboard is closed.
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // The clipboard's block may be larger than its text: stop at the terminator or the end.
      const size_t capacity = GlobalSize(data) / sizeof(wchar_t);
      text.assign(chars, wcsnlen(chars, capacity));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

void ClearClipboard() {
  if (!OpenClipboardWhenFree()) {
    LogWarn(L"open clipboard for clear failed, error=%d", static_cast<int>(GetLastError()));
    return;
  }
  if (!EmptyClipboard()) LogWarn(L"empty clipboard failed, error=%d", static_cast<int>(GetLastError()));
  CloseClipboard();
}

bool SaveInviteCode(const std::wstring& dataDirName, const std::wstring& code) {
  const std::wstring dataDir = dataDirName.empty() ? std::wstring() : Utils::GetLocalAppDataDir(dataDirName, true);
  if (dataDir.empty()) {
    LogWarn(L"create data dir '%s' failed, error=%d", dataDirName.c_str(), static_cast<int>(GetLastError()));
    return false;
  }
  const std::wstring path = Utils::PathJoin(dataDir, L"invite_code");
  if (Utils::WriteWholeFile(path, Utils::WideToUtf8(code), false) > 0) {
    LogInfo(L"save invite_code '%s' to '%s'", code.c_str(), path.c_str());
    return true;
  }
  LogWarn(L"write invite_code to '%s' failed, error=%d", path.c_str(), static_cast<int>(GetLastError()));
  return false;
}

bool SaveInviteCodeFromExeName(const std::wstring& dataDirName) {
  const std::wstring name = Utils::GetModuleName();
  const std::wstring code = ExtractInviteCode(name);
  if (code.empty()) {
    LogInfo(L"no invite code in exe name '%s', skip", name.c_str());
    return false;
  }
  return SaveInviteCode(dataDirName, code);
}

bool SaveInviteCodeFromClipboard(const std::wstring& dataDirName, bool save) {
  const std::wstring text = ReadClipboardText();
  const size_t found = text.find(kInviteMarker);
  if (found == std::wstring::npos) {
    LogInfo(L"no invite code flag in clipboard, skip");
    return false;
  }
  // The marker is cleared even when the code is not used, so a later install does not take it.
  ClearClipboard();
  if (!save) {
    LogInfo(L"invite code flag found in clipboard, cleared without rewrite");
    return false;
  }
  // Here the code runs to the end of the text, unlike in ExtractInviteCode: "fa_ic_AB_12" gives
  // "AB_12", not "AB".
  const std::wstring code = text.substr(found + kInviteMarkerLength);
  if (code.empty()) {
    LogWarn(L"invite code flag found in clipboard but code is empty");
    return false;
  }
  return SaveInviteCode(dataDirName, code);
}

}  // namespace InstallUtils
