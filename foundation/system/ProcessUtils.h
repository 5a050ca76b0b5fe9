// Processes: listing them with their image paths, stopping them, starting a program as the
// desktop user, the administrator check and a COM scope. Handles are owned inside each call
// (CreateProcessAsDesktopUser hands the new process's handles to the caller). Any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One entry of the process list.
struct CFoundProcess {
  uint32_t pid = 0;
  uint32_t parentPid = 0;
  std::wstring exeName;    // file name with extension
  std::wstring imagePath;  // full path when it could be read, else only the file name
  std::wstring imageDir;   // with trailing "\"; empty when only the name is known
  // When the process started (FILETIME ticks); 0 when it could not be read. Process ids are
  // reused: the id and this time together name the process that was listed.
  uint64_t startTime = 0;
};

// Called for each process; sets matched to have it counted and stop to end the walk.
// Both start false for every process.
using ProcessVisitor = std::function<void(const CFoundProcess& process, bool& matched, bool& stop)>;

// Collects every other process whose image lies inside one folder.
class CDirectoryProcessFinder {
 public:
  explicit CDirectoryProcessFinder(std::wstring folder);
  void OnFoundProcess(const CFoundProcess& process, bool& matched, bool& stop);
  const std::vector<CFoundProcess>& Found() const { return found_; }
  std::vector<CFoundProcess> TakeFound() { return std::move(found_); }

 private:
  std::wstring folder_;  // with trailing "\"
  std::vector<CFoundProcess> found_;
};

// Scope of COM on the calling thread (single-threaded apartment).
class CComInitializer {
 public:
  CComInitializer();
  ~CComInitializer();
  CComInitializer(const CComInitializer&) = delete;
  CComInitializer& operator=(const CComInitializer&) = delete;

 private:
  bool initialized_ = false;
};

namespace Utils {
// Walks the process list; returns how many processes the visitor matched.
int FindProcess(const ProcessVisitor& visitor);
// True when at least one process other than this one runs from inside the folder.
bool FindProcessesUnderDir(const std::wstring& folder, std::vector<CFoundProcess>* found);
// The full path of the process's image; empty when the process cannot be opened to read it
// (one of another user without the limited query right, say).
std::wstring GetProcessImagePath(uint32_t pid);
// Ends the process with exit code 1; refuses this process.
bool KillProcess(uint32_t pid);
// Ends the process with exit code 0, with all access rights; no check of the process id.
bool ForceKillProcess(uint32_t pid);
// The same for a listed process: false, and nothing ended, when its id names a process started
// at another time by now (the listed one ended and the id went to another program).
bool KillProcess(const CFoundProcess& process);
bool ForceKillProcess(const CFoundProcess& process);
// Starts the command line un-elevated with the token of the desktop shell's process.
// On success the caller owns processInfo's two handles; on failure the thread's last error is
// the failing step's (ERROR_INVALID_WINDOW_HANDLE: the desktop has no shell window).
bool CreateProcessAsDesktopUser(const std::wstring& commandLine, const std::wstring& currentDir,
                                STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInfo);
// Member of the built-in Administrators group with the current token.
bool IsAdmin();
// The process token carries administrator rights (elevated, or an administrator without UAC):
// what a same-user program planted must then not be followed. Honours the test override below.
bool IsElevated();
// Test programs state the caller's rights here, since Wine always reports an administrator.
// The products never call it: no input of theirs can change what IsAdmin answers.
void OverrideAdminRightsForTest(bool isAdmin);
}  // namespace Utils
