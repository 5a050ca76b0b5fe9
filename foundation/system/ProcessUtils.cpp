/*
 * Walks a snapshot of the process list, ends processes, starts a program with the desktop shell's
 * token and reports the caller's rights. FindProcess fills a CFoundProcess for each entry, using
 * ImagePathOf for path and start time, and hands it to a visitor; CDirectoryProcessFinder is the
 * collector behind FindProcessesUnderDir. Such an entry can later go to KillProcess or
 * ForceKillProcess, where KillListed uses the recorded start time to recognise a reused id.
 * IsAdmin and IsElevated both consult one process-wide override before asking Windows.
 */
#include "foundation/system/ProcessUtils.h"

#include <objbase.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <iterator>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/StringUtils.h"
#include "foundation/trust/DllSearch.h"

namespace {

// When the process behind the handle started; 0 when the handle does not tell.
uint64_t StartTimeOf(HANDLE process) {
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  // Joins the two 32-bit halves into one number that can be compared: high 2 and low 5 give 2 *
  // 4294967296 + 5 = 8589934597. The cast comes before the shift because shifting a 32-bit value
  // by 32 is undefined.
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The image path of a process (empty when neither way can read it) and its start time.
std::wstring ImagePathOf(DWORD pid, uint64_t* startTime) {
  *startTime = 0;
  // Reading the module name needs both rights, query and memory read, so this open fails as a
  // whole if either is refused.
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (process) {
    *startTime = StartTimeOf(process.get());
    wchar_t path[MAX_PATH] = {};
    if (K32GetModuleFileNameExW(process.get(), nullptr, path, MAX_PATH) > 0) return path;
  }
  // Processes of another user or elevated ones refuse reading their memory; the limited query
  // right still names their image, and without it such a process would hide from the folder
  // check that decides which processes an install must stop.
  UniqueHandle limited(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!limited) return {};
  // The first handle may have given the time even though the path could not be read; only a
  // missing time is read again.
  if (*startTime == 0) *startTime = StartTimeOf(limited.get());
  wchar_t path[MAX_PATH * 4] = {};
  DWORD size = static_cast<DWORD>(std::size(path));
  if (QueryFullProcessImageNameW(limited.get(), 0, path, &size)) return std::wstring(path, size);
  return {};
}

// Ends the process through one handle; a listed start time is checked through that handle first
// (0: only the id is known, and it is ended as it is).
bool KillListed(const CFoundProcess& listed, DWORD access, UINT exitCode) {
  // The terminate right alone does not allow reading process times, so the query right is added,
  // but only when there is a time to compare.
  if (listed.startTime != 0) access |= PROCESS_QUERY_LIMITED_INFORMATION;
  UniqueHandle process(OpenProcess(access, FALSE, listed.pid));
  if (!process) return false;
  // While this handle is open, Windows cannot give the id to another process, so the process
  // checked here is the one ended below. A time that cannot be read comes back as 0, differs from
  // the listed one and also leaves the process running.
  if (listed.startTime != 0 && StartTimeOf(process.get()) != listed.startTime) {
    LogWarn(L"Utils::KillProcess, pid=%d is no longer %s, left running", static_cast<int>(listed.pid),
            listed.imagePath.c_str());
    return false;
  }
  return TerminateProcess(process.get(), exitCode) != FALSE;
}

}  // namespace

CDirectoryProcessFinder::CDirectoryProcessFinder(std::wstring folder) : folder_(std::move(folder)) {
  // Without the separator "C:\Apps\Kestro" would also claim "C:\Apps\Kestro Helper\x.exe".
  if (!folder_.empty() && folder_.back() != L'\\' && folder_.back() != L'/') folder_ += L'\\';
}

void CDirectoryProcessFinder::OnFoundProcess(const CFoundProcess& process, bool& matched, bool&) {
  // An empty imageDir means only the file name is known, so nothing can be said about its folder.
  // An empty folder_ would be a prefix of every path and is turned away too.
  if (process.pid == GetCurrentProcessId() || process.imageDir.empty() || folder_.empty()) return;
  if (!Utils::StartsWithNoCase(process.imagePath, folder_)) return;
  found_.push_back(process);
  matched = true;
}

// CoInitialize also succeeds with S_FALSE when the thread already has COM, and that call must be
// balanced as well. It fails when the thread uses another apartment model, and then the destructor
// must not uninitialize.
CComInitializer::CComInitializer() : initialized_(SUCCEEDED(CoInitialize(nullptr))) {}

CComInitializer::~CComInitializer() {
  if (initialized_) CoUninitialize();
}

namespace Utils {

int FindProcess(const ProcessVisitor& visitor) {
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    LogWarn(L"Utils::FindProcess, create process snapshot failed,error code : %d",
            static_cast<int>(GetLastError()));
    return 0;
  }
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.get(), &entry)) {
    LogWarn(L"Utils::FindProcess, get pe32 first failed,error code : %d",
            static_cast<int>(GetLastError()));
    return 0;
  }
  int count = 0;
  do {
    // Id 0 is the idle process, which has no image to open. In this do-while loop, continue still
    // evaluates the condition and so moves to the next entry.
    if (entry.th32ProcessID == 0) continue;
    CFoundProcess process;
    process.pid = entry.th32ProcessID;
    process.parentPid = entry.th32ParentProcessID;
    process.imagePath = ImagePathOf(entry.th32ProcessID, &process.startTime);
    if (process.imagePath.empty()) process.imagePath = entry.szExeFile;
    process.exeName = Utils::GetFileName(process.imagePath, true);
    process.imageDir = Utils::GetDirPath(process.imagePath);
    bool matched = false;
    bool stop = false;
    if (visitor) visitor(process, matched, stop);
    // Counted before stop is looked at, so a visitor that sets both flags has its last process
    // included.
    if (matched) ++count;
    if (stop) break;
  } while (Process32NextW(snapshot.get(), &entry));
  return count;
}

bool FindProcessesUnderDir(const std::wstring& folder, std::vector<CFoundProcess>* found) {
  CDirectoryProcessFinder finder(folder);
  FindProcess([&finder](const CFoundProcess& process, bool& matched, bool& stop) {
    finder.OnFoundProcess(process, matched, stop);
  });
  // Read before TakeFound moves the list out. The caller's vector is replaced, not appended to.
  const bool any = !finder.Found().empty();
  if (found) *found = finder.TakeFound();
  return any;
}

std::wstring GetProcessImagePath(uint32_t pid) {
  uint64_t startTime = 0;
  return ImagePathOf(pid, &startTime);
}

// With only an id, startTime stays 0 and KillListed skips its identity check: whichever process
// has the id now is ended.
bool KillProcess(uint32_t pid) {
  CFoundProcess process;
  process.pid = pid;
  return KillProcess(process);
}

bool ForceKillProcess(uint32_t pid) {
  CFoundProcess process;
  process.pid = pid;
  return ForceKillProcess(process);
}

bool KillProcess(const CFoundProcess& process) {
  return process.pid != GetCurrentProcessId() && KillListed(process, PROCESS_TERMINATE, 1);
}

// OpenProcess grants all requested rights or fails, so this call can be refused where KillProcess,
// which asks for little more than the terminate right, succeeds.
bool ForceKillProcess(const CFoundProcess& process) { return KillListed(process, PROCESS_ALL_ACCESS, 0); }

bool CreateProcessAsDesktopUser(const std::wstring& commandLine, const std::wstring& currentDir,
                                STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInfo) {
  using CreateProcessWithTokenFn = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID,
                                                 LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
  if (!startupInfo || !processInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // This handle and the function pointer below are looked up once, on the first call that reaches
  // them, and kept for the life of the process.
  static const HMODULE advapi = LoadSystemLibrary(L"advapi32.dll");
  if (!advapi) return false;
  static const auto createWithToken = reinterpret_cast<CreateProcessWithTokenFn>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "CreateProcessWithTokenW")));
  if (!createWithToken) return false;

  // CreateProcessWithTokenW needs the quota privilege of the caller.
  {
    UniqueHandle ownToken;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, ownToken.put()))
      return false;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, SE_INCREASE_QUOTA_NAME, &privileges.Privileges[0].Luid))
      return false;
    SetLastError(ERROR_SUCCESS);
    // The call returns success even when the token lacks the privilege, so the last error decides,
    // cleared beforehand to rule out a stale value. The privilege stays enabled in this process
    // afterwards.
    AdjustTokenPrivileges(ownToken.get(), FALSE, &privileges, 0, nullptr, nullptr);
    if (GetLastError() != ERROR_SUCCESS) return false;  // also ERROR_NOT_ALL_ASSIGNED
  }

  // The shell runs un-elevated as the signed-in user: its token is the one to start with.
  HWND shell = GetShellWindow();
  if (!shell) {
    // No shell runs on this desktop (it is restarting, or there is none): no user to start as.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  DWORD shellPid = 0;
  GetWindowThreadProcessId(shell, &shellPid);
  if (shellPid == 0) return false;
  UniqueHandle shellProcess(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellPid));
  if (!shellProcess) return false;
  UniqueHandle shellToken;
  if (!OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, shellToken.put())) return false;
  UniqueHandle primaryToken;
  const DWORD rights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT |
                       TOKEN_ADJUST_SESSIONID;
  // Starting a process takes a primary token, so the shell's token is duplicated as one, with the
  // rights the start needs.
  if (!DuplicateTokenEx(shellToken.get(), rights, nullptr, SecurityImpersonation, TokenPrimary,
                        primaryToken.put()))
    return false;

  std::wstring mutableCommandLine = commandLine;  // the call may write into it
  // An empty currentDir is passed as null, which lets the new process start in the caller's
  // current folder.
  return createWithToken(primaryToken.get(), 0, nullptr, mutableCommandLine.data(), 0, nullptr,
                         currentDir.empty() ? nullptr : currentDir.c_str(), startupInfo,
                         processInfo) != FALSE;
}

namespace {
std::atomic<int> g_adminOverride{-1};  // -1: ask Windows
}  // namespace

void OverrideAdminRightsForTest(bool isAdmin) { g_adminOverride = isAdmin ? 1 : 0; }

bool IsAdmin() {
  if (g_adminOverride >= 0) {
    LogInfo(L"AdminEnv:%d", g_adminOverride.load());
    return g_adminOverride == 1;
  }
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  BOOL member = FALSE;
  if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                               DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
    // A null token means the caller's own. Only an enabled group counts: an administrator running
    // unelevated under UAC has it marked deny-only and gets false. A failed check also answers
    // false.
    if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    FreeSid(administrators);
  }
  LogInfo(L"AdminEnv:%d", member ? 1 : 0);
  return member != FALSE;
}

// Looks at the token's elevation, not at group membership. Where IsAdmin answers false on a failed
// query, this answers true.
bool IsElevated() {
  if (g_adminOverride >= 0) return g_adminOverride == 1;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;  // unknown: the careful answer
  UniqueHandle owned(token);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return true;
  return elevation.TokenIsElevated != 0;
}

}  // namespace Utils
