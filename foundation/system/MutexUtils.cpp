#include "foundation/system/MutexUtils.h"

#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/SystemHandleTable.h"

namespace Utils {
namespace {

struct WindowSearch {
  DWORD pid = 0;
  HWND found = nullptr;
};

BOOL CALLBACK FindWindowEnumProc(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid) return TRUE;
  if (IsWindowVisible(window)) {
    search->found = window;  // the last visible one wins
  } else if (GetAncestor(window, GA_PARENT) == GetDesktopWindow()) {
    // A hidden top-level window may still carry the visible part of the program as a child.
    // Child enumeration already walks every descendant, so only top-level windows recurse.
    EnumChildWindows(window, FindWindowEnumProc, parameter);
  }
  return TRUE;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

HWND FindMutexOwnerWindow(const wchar_t* mutexName) {
  if (!mutexName) return nullptr;
  const std::wstring name(mutexName);
  static const std::wstring kGlobal = L"Global";
  if (name.size() <= kGlobal.size()) return nullptr;

  // Our own handle to the object tells which type number mutexes carry in the table. It is only
  // opened: creating it would make it look as if the program it guards were running.
  UniqueHandle own(OpenMutexW(SYNCHRONIZE, FALSE, mutexName));
  if (!own) return nullptr;

  const std::vector<SystemHandle> handles = ReadSystemHandles();
  if (handles.empty()) return nullptr;
  const ULONG_PTR selfPid = GetCurrentProcessId();

  bool typeKnown = false;
  USHORT mutexType = 0;
  for (const SystemHandle& entry : handles) {
    if (entry.processId == selfPid && entry.handleValue == reinterpret_cast<ULONG_PTR>(own.get())) {
      mutexType = entry.objectTypeIndex;
      typeKnown = true;
      break;
    }
  }
  if (!typeKnown) return nullptr;

  const std::wstring target = L"\\BaseNamedObjects" + name.substr(kGlobal.size());
  WindowSearch search;
  ULONG_PTR openPid = 0;
  UniqueHandle process;
  for (const SystemHandle& entry : handles) {
    if (search.found) break;
    // Only mutexes are opened and asked for their name: a name query on some other objects
    // (a synchronous pipe, say) blocks until its peer acts.
    if (entry.processId == selfPid || entry.objectTypeIndex != mutexType) continue;
    if (entry.processId != openPid) {
      openPid = entry.processId;
      process.reset(OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(entry.processId)));
    }
    if (!process) continue;
    UniqueHandle copy;
    if (!DuplicateHandle(process.get(), reinterpret_cast<HANDLE>(entry.handleValue), GetCurrentProcess(),
                         copy.put(), 0, FALSE, DUPLICATE_SAME_ACCESS))
      continue;
    // The exact name: a containment test would also take "\BaseNamedObjects\<name>Updater".
    if (!EqualNoCase(QueryObjectName(copy.get()), target)) continue;
    search.pid = static_cast<DWORD>(entry.processId);
    EnumWindows(FindWindowEnumProc, reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

HANDLE CreateSingleInstanceMutex(const wchar_t* name) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
  const DWORD error = GetLastError();
  if (!mutex) {
    LogError(L"CreateMutex mutex failed: %d", static_cast<int>(error));
    return nullptr;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  LogInfo(L"Create single instance success.");
  return mutex;
}

}  // namespace Utils
