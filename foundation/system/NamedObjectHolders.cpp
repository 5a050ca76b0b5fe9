#include "foundation/system/NamedObjectHolders.h"

#include <windows.h>

#include <algorithm>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/SystemHandleTable.h"

namespace Utils {
namespace {

// Each kind of named object opens only through its own call, which refuses an object of another
// kind of that name (ERROR_INVALID_HANDLE); each asks for the least right its kind has.
HANDLE OpenNamedObject(const std::wstring& name) {
  using Opener = HANDLE (*)(const wchar_t*);
  const Opener openers[] = {
      [](const wchar_t* n) { return OpenMutexW(SYNCHRONIZE, FALSE, n); },
      [](const wchar_t* n) { return OpenEventW(SYNCHRONIZE, FALSE, n); },
      [](const wchar_t* n) { return OpenSemaphoreW(SYNCHRONIZE, FALSE, n); },
      [](const wchar_t* n) { return OpenWaitableTimerW(SYNCHRONIZE, FALSE, n); },
      [](const wchar_t* n) { return OpenFileMappingW(SECTION_QUERY, FALSE, n); },
      [](const wchar_t* n) { return OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, n); },
  };
  for (const Opener open : openers) {
    if (HANDLE handle = open(name.c_str())) return handle;
    if (GetLastError() != ERROR_INVALID_HANDLE) return nullptr;
  }
  return nullptr;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// Where the list hides the objects' addresses (Wine; recent Windows for a caller without the
// debug right), each handle of the same kind in a process this one may open for its handles is
// copied and known by its name.
bool HoldsObjectNamed(HANDLE process, const SystemHandle& entry, const std::wstring& objectName) {
  UniqueHandle copy;
  if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(entry.handleValue), GetCurrentProcess(), copy.put(), 0,
                       FALSE, DUPLICATE_SAME_ACCESS))
    return false;
  return EqualNoCase(QueryObjectName(copy.get()), objectName);
}

}  // namespace

NamedObjectHolders FindNamedObjectHolders(const std::wstring& name) {
  NamedObjectHolders result;
  UniqueHandle own(OpenNamedObject(name));
  if (!own) return result;
  const std::vector<SystemHandle> handles = ReadSystemHandles();
  const ULONG_PTR selfPid = GetCurrentProcessId();
  const auto ownEntry = std::find_if(handles.begin(), handles.end(), [&](const SystemHandle& entry) {
    return entry.processId == selfPid && entry.handleValue == reinterpret_cast<ULONG_PTR>(own.get());
  });
  if (ownEntry == handles.end()) return result;
  // The full name as the system spells it ("\BaseNamedObjects\..." or a session's own folder).
  const std::wstring objectName = QueryObjectName(own.get());
  if (!ownEntry->object && objectName.empty()) return result;
  result.searched = true;

  ULONG_PTR openPid = 0;
  UniqueHandle process;
  for (const SystemHandle& entry : handles) {
    if (entry.processId == selfPid || entry.objectTypeIndex != ownEntry->objectTypeIndex) continue;
    const auto pid = static_cast<uint32_t>(entry.processId);
    if (std::find(result.processIds.begin(), result.processIds.end(), pid) != result.processIds.end()) continue;
    bool holds = false;
    if (ownEntry->object) {
      holds = entry.object == ownEntry->object;
    } else {
      if (entry.processId != openPid) {
        openPid = entry.processId;
        process.reset(OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid));
      }
      holds = process && HoldsObjectNamed(process.get(), entry, objectName);
    }
    if (holds) result.processIds.push_back(pid);
  }
  return result;
}

}  // namespace Utils
