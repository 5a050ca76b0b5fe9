// Invite codes of referral campaigns: taken from the installer's file name ("fa_ic_<code>_")
// or from the clipboard ("fa_ic_<code>"), saved as "invite_code" of the data folder named by
// the caller (the configuration's data_dir_name). Main thread or the task worker.
#pragma once
#include <string>

namespace InstallUtils {
// The code after the first "fa_ic_", up to the next '_' or the end; empty without the marker.
std::wstring ExtractInviteCode(const std::wstring& text);
// The clipboard is open to one program at a time, and clipboard managers (Wine's desktop among
// them) open it for a moment after every change: a busy clipboard is asked again for up to half
// a second.
bool OpenClipboardWhenFree();
// The clipboard's Unicode text; empty when it holds none.
std::wstring ReadClipboardText();
void ClearClipboard();
bool SaveInviteCode(const std::wstring& dataDirName, const std::wstring& code);
bool SaveInviteCodeFromExeName(const std::wstring& dataDirName);
// Empties the clipboard whenever it carries the marker; saves the code only when save is set.
bool SaveInviteCodeFromClipboard(const std::wstring& dataDirName, bool save);
}  // namespace InstallUtils
