// Test support: access lists in SDDL that name the test's own user, written with "U" where the
// process token user's SID goes (as owner "O:U", or as an entry's trustee ";U)").
#pragma once
#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

namespace testing_support {

// The process token's user as SDDL names it; empty when it cannot be read.
inline std::wstring OwnUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<ULONG_PTR> buffer(64);  // aligned as TOKEN_USER needs
  DWORD size = 0;
  const bool read = GetTokenInformation(token, TokenUser, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR)), &size) != FALSE;
  CloseHandle(token);
  PWSTR text = nullptr;
  if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"";
  const std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// <sddl> with each "U" that stands as an owner or a trustee replaced by the user's SID.
inline std::wstring WithOwnUser(std::wstring sddl) {
  const std::wstring user = OwnUserSid();
  for (const wchar_t* mark : {L"O:U", L";U)"}) {
    for (size_t at = 0; (at = sddl.find(mark, at)) != std::wstring::npos;) {
      at += mark[0] == L'O' ? 2 : 1;
      sddl.replace(at, 1, user);
    }
  }
  return sddl;
}

}  // namespace testing_support
