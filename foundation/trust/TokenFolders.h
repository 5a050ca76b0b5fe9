// The user's folders as the process token names them, for a run elevated for a caller, where
// the environment and HKCU\Environment are the caller's to change. Stateless; any thread.
#pragma once
#include <windows.h>
#include <shtypes.h>

#include <string>

namespace Utils {
// The token's own known folder (FOLDERID_LocalAppData, FOLDERID_RoamingAppData), never the
// environment's; empty, with <why> set, when Windows has none, when it lies at or below Program
// Files or the Windows folder, or when it does not lie below the token user's profile folder as
// the machine records it (HKLM's ProfileList, not the user's registry); each decided on the
// full path and on where its links lead.
std::wstring TokenKnownFolder(REFKNOWNFOLDERID id, std::wstring* why);
// The process token user's profile folder as the machine records it (HKLM's ProfileList); empty
// when the machine records none.
std::wstring TokenProfileFolder();
}  // namespace Utils
