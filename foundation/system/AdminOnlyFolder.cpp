/*
 * Makes randomly named folders below the machine's temp folder that administrators alone can
 * change, and judges from owner and access list whether an existing file or folder is equally
 * restricted. Create picks the parent, turns the SDDL text into a descriptor, makes the folder
 * with it and holds a handle that the destructor closes before deleting the tree. The path and
 * handle tests each fetch a descriptor and end in IsChangeableOnlyBy, which answers false on
 * whatever it cannot read. The one shared state is the test override pointer, asked before a real
 * list is read.
 */
#include "foundation/system/AdminOnlyFolder.h"

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <vector>

#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/FolderTree.h"

namespace Utils {

// "D:P" cuts off the parent's entries, and "OICI" passes each entry on to files and subfolders
// made inside. The Users mask shares no bit with kChangeRights, so a folder made with this list
// passes IsAdminOnlyDescriptor.
const wchar_t kAdminOnlyFolderSddl[] = L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

namespace {

// One of these bits is enough to count. WRITE_DAC and WRITE_OWNER are here because their holder
// can grant himself the rest, FILE_DELETE_CHILD because it removes children whatever their own
// lists say, and the generic bits because inherit-only entries can keep them unmapped.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                GENERIC_ALL | MAXIMUM_ALLOWED;

bool IsOneOfSids(PSID sid, std::initializer_list<const wchar_t*> texts) {
  for (const wchar_t* text : texts) {
    PSID known = nullptr;
    // A text that does not convert counts as no match, so a failure here makes the verdict
    // stricter.
    if (!ConvertStringSidToSidW(text, &known)) continue;
    const bool same = EqualSid(sid, known) != FALSE;
    LocalFree(known);
    if (same) return true;
  }
  return false;
}

bool IsTrustedAdminSid(PSID sid) {
  return IsOneOfSids(sid, {
                              L"S-1-5-18",      // SYSTEM
                              L"S-1-5-32-544",  // Administrators
                              L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
                          });
}

bool IsCreatorSid(PSID sid) { return IsOneOfSids(sid, {L"S-1-3-0", L"S-1-3-1"}); }  // creator owner, group

// Deny entries only take rights away, so the walk in IsChangeableOnlyBy can skip them without
// missing a grant.
bool IsDenyAce(BYTE type) {
  return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

std::wstring (*g_folderSddlForTest)(const std::wstring& folder) = nullptr;

// The list a test states for <path>, when it states one: true with the descriptor (LocalFree it).
bool StatedDescriptor(const std::wstring& path, PSECURITY_DESCRIPTOR* descriptor) {
  const std::wstring stated = g_folderSddlForTest ? g_folderSddlForTest(path) : std::wstring();
  if (stated.empty()) return false;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(stated.c_str(), SDDL_REVISION_1, descriptor, nullptr))
    *descriptor = nullptr;  // a stated list that does not parse is no admin-only list
  // True even with a null descriptor: the caller then leaves the real list unread, and
  // IsChangeableOnlyBy refuses the null.
  return true;
}

constexpr size_t kRandomBytes = 8;

std::wstring RandomSuffix() {
  unsigned char random[kRandomBytes] = {};
  // Empty on failure, so that CreateFreshFolder gives up instead of using a predictable name.
  if (BCryptGenRandom(nullptr, random, sizeof(random), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return {};
  wchar_t text[2 * sizeof(random) + 1] = {};
  // Two digits per byte, with 3 leaving room for the terminator that the next round overwrites:
  // bytes 0x0a, 0xff give "0aff".
  for (size_t i = 0; i < sizeof(random); ++i) swprintf(text + 2 * i, 3, L"%02x", random[i]);
  return text;
}

// The process token's user: true with its SID copied into <sid>.
bool ReadTokenUser(std::vector<ULONG_PTR>* sid) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return false;
  const UniqueHandle token(opened);
  DWORD size = 0;
  // This call is expected to fail; it only reports the size needed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<ULONG_PTR> buffer(size / sizeof(ULONG_PTR) + 1);  // aligned as TOKEN_USER needs
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const DWORD length = GetLengthSid(user);
  // The SID lies inside the local buffer, so it is copied out. Rounding up to whole elements: 28
  // bytes on 64-bit take 28 / 8 + 1 = 4 elements, 32 bytes.
  sid->assign(length / sizeof(ULONG_PTR) + 1, 0);
  return CopySid(length, sid->data(), user) != FALSE;
}

// Owned by, and changeable by none but, SYSTEM, Administrators, TrustedInstaller and <alsoTrusted>
// (when not null).
bool IsChangeableOnlyBy(PSECURITY_DESCRIPTOR descriptor, PSID alsoTrusted) {
  const auto trusted = [alsoTrusted](PSID sid) {
    return IsTrustedAdminSid(sid) || (alsoTrusted && EqualSid(sid, alsoTrusted));
  };
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  BOOL present = FALSE;
  BOOL daclDefaulted = FALSE;
  PACL dacl = nullptr;
  if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted))
    return false;
  // An owner may always rewrite the access list; no list at all lets everyone in.
  if (!owner || !trusted(owner) || !present || !dacl) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (IsDenyAce(header->AceType)) continue;
    // Every allow type keeps its mask first. An entry that only children inherit is a grant all
    // the same: what the folder's owner writes into it next carries it.
    const ACCESS_MASK mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry)->Mask;
    // Read-only grants pass for anyone and in any entry type, so the SID matters only from here
    // on.
    if ((mask & kChangeRights) == 0) continue;
    // Object and callback entries place their SID elsewhere: with change rights they are refused.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (trusted(sid)) continue;
    // "Creator owner" only ever becomes the SID of whoever creates the child, and creating one
    // here takes the change rights checked above.
    if ((header->AceFlags & INHERIT_ONLY_ACE) && IsCreatorSid(sid)) continue;
    return false;
  }
  // A present but empty list also ends here: it grants nothing, so the owner check alone decided.
  return true;
}

// The descriptor of what <object> holds, or the one a test states for <path>: LocalFree it.
PSECURITY_DESCRIPTOR ReadObjectDescriptor(HANDLE object, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  // A link is refused before the override is asked, so a stated list cannot make one pass.
  if (!object || object == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(object, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!StatedDescriptor(path, &descriptor) &&
      GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return nullptr;
  return descriptor;
}

}  // namespace

std::wstring GetMachineTempDir() {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more means there is no usable path.
  if (length == 0 || length >= MAX_PATH) return {};
  const std::wstring systemTemp = PathJoin(windows, L"SystemTemp");
  const std::wstring folder = IsDirectory(systemTemp) ? systemTemp : PathJoin(windows, L"Temp");
  return folder.back() == L'\\' ? folder : folder + L'\\';
}

std::wstring CreateFreshFolder(const std::wstring& parent, const std::wstring& prefix,
                               SECURITY_ATTRIBUTES* attributes) {
  const std::wstring base = parent.empty() || parent.back() == L'\\' ? parent : parent + L'\\';
  // Only a name collision earns another try; a different error, such as denied access, ends the
  // loop with its code still set. After sixteen collisions the caller finds ERROR_ALREADY_EXISTS.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring suffix = RandomSuffix();
    if (suffix.empty()) {
      // BCryptGenRandom reports through its return value, so the last error has to be set by hand.
      SetLastError(ERROR_GEN_FAILURE);
      return {};
    }
    const std::wstring folder = base + prefix + L"-" + suffix;
    if (CreateDirectoryW(folder.c_str(), attributes)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

bool IsFreshFolderName(const std::wstring& name, const std::wstring& prefix) {
  // The length is compared first, which keeps the index of the dash in range. For the prefix
  // "setup" a name must have 5 + 1 + 16 = 22 characters.
  if (name.size() != prefix.size() + 1 + 2 * kRandomBytes || _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
      name[prefix.size()] != L'-')
    return false;
  for (size_t i = prefix.size() + 1; i < name.size(); ++i) {
    if (!iswxdigit(name[i])) return false;
  }
  return true;
}

AdminOnlyFolder::~AdminOnlyFolder() {
  // The handle denies delete sharing, so it must close first; otherwise DeleteDirRecursive could
  // empty the folder but not remove it.
  held_.reset();
  if (!path_.empty() && !keep_) DeleteDirRecursive(path_);
}

// Call it once per object: path_ remembers a single folder, and that is the one the destructor
// deletes.
bool AdminOnlyFolder::Create(const std::wstring& prefix) {
  const std::wstring parent = GetMachineTempDir();
  if (parent.empty()) return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFolderSddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  // Our access list from the folder's first moment.
  const std::wstring made = CreateFreshFolder(parent, prefix, &attributes);
  // Saved before LocalFree, which may change the last error.
  DWORD error = GetLastError();
  LocalFree(descriptor);
  if (made.empty()) {
    SetLastError(error);
    return false;
  }
  // Held without delete sharing: the folder cannot be renamed or replaced while it is ours.
  held_.reset(CreateFileW(made.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  path_ = made + L'\\';
  if (!held_) {
    error = GetLastError();
    DeleteDirRecursive(path_);
    // Cleared once the folder has been deleted, so path() reads empty after a failure and the
    // destructor has nothing left to do.
    path_.clear();
    SetLastError(error);
    return false;
  }
  return true;
}

bool IsAdminOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor) { return IsChangeableOnlyBy(descriptor, nullptr); }

bool IsOwnUserOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  std::vector<ULONG_PTR> user;
  // If the token's user cannot be read the answer is false, even for a list that admits
  // administrators alone.
  return ReadTokenUser(&user) && IsChangeableOnlyBy(descriptor, user.data());
}

bool IsAdminOnlyFolder(const std::wstring& folder) {
  // Trailing backslashes go because "link\" may name the link's target. "C:\Tools\" becomes
  // "C:\Tools", while "C:\" keeps its three characters and stays the drive's root.
  std::wstring path = folder;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  // These are the attributes of the name itself, so a link shows up as a reparse point and is
  // refused before its access list is looked at.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!StatedDescriptor(path, &descriptor) &&
      GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool adminOnly = IsAdminOnlyDescriptor(descriptor);
  LocalFree(descriptor);
  return adminOnly;
}

bool IsAdminOnlyObject(HANDLE object, const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = ReadObjectDescriptor(object, path);
  const bool adminOnly = descriptor && IsAdminOnlyDescriptor(descriptor);
  // LocalFree accepts null, so a refused object needs no branch of its own.
  LocalFree(descriptor);
  return adminOnly;
}

bool IsOwnUserOnlyObject(HANDLE object, const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = ReadObjectDescriptor(object, path);
  const bool ownUserOnly = descriptor && IsOwnUserOnlyDescriptor(descriptor);
  LocalFree(descriptor);
  return ownUserOnly;
}

void OverrideFolderAccessForTest(std::wstring (*folderSddl)(const std::wstring& folder)) {
  // Null restores reading the real lists. The pointer has no lock, so set it before other threads
  // run the tests.
  g_folderSddlForTest = folderSddl;
}

}  // namespace Utils
