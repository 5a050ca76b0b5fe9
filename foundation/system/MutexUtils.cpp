#include "foundation/system/MutexUtils.h"

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"
#include "foundation/trust/DllSearch.h"

namespace Utils {
namespace {

constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);

// The extended handle table (class 64): full-width process ids and handle values. The older
// class 16 keeps only 16 bits of each and misses handles above 0xFFFF in busy processes.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr int kObjectNameInformation = 1;

struct HandleEntry {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG handleAttributes;
  ULONG reserved;
};

struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};

using NtQuerySystemInformationFn = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtQueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

struct NtCalls {
  NtQuerySystemInformationFn querySystemInformation = nullptr;
  NtQueryObjectFn queryObject = nullptr;
};

template <class Fn>
Fn Proc(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = LoadSystemLibrary(L"ntdll.dll");
    c.querySystemInformation = Proc<NtQuerySystemInformationFn>(ntdll, "NtQuerySystemInformation");
    c.queryObject = Proc<NtQueryObjectFn>(ntdll, "NtQueryObject");
    return c;
  }();
  return calls;
}

// The system handle table; empty on failure. The table grows between calls, so each retry
// asks for a little more than the last answer named.
std::vector<BYTE> GetNtQuerySystemInformation() {
  auto query = Nt().querySystemInformation;
  if (!query) return {};
  std::vector<BYTE> buffer(32);
  ULONG needed = 0;
  NTSTATUS status = query(kSystemExtendedHandleInformation, buffer.data(),
                          static_cast<ULONG>(buffer.size()), &needed);
  if (status != kStatusInfoLengthMismatch) return {};
  for (int attempt = 0; attempt < 16 && status == kStatusInfoLengthMismatch; ++attempt) {
    const size_t next = needed > buffer.size() ? needed : buffer.size() * 2;
    buffer.assign(next + 256 * sizeof(HandleEntry), 0);
    needed = 0;
    status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                   &needed);
  }
  if (status != kStatusSuccess || buffer.size() < offsetof(HandleTable, entries)) return {};
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const size_t room = (buffer.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
  if (table->count > room) return {};
  return buffer;
}

// The object's name in the object namespace ("\BaseNamedObjects\..."); empty when it has none.
std::wstring QueryObjectName(HANDLE handle) {
  auto query = Nt().queryObject;
  if (!query) return {};
  std::vector<BYTE> buffer(1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const NTSTATUS status =
        query(handle, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusSuccess) {
      const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
      if (!name->Buffer || name->Length == 0) return {};
      return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
    }
    if (status != kStatusBufferOverflow && status != kStatusInfoLengthMismatch &&
        status != kStatusBufferTooSmall)
      return {};
    buffer.assign(needed > buffer.size() ? needed : buffer.size() * 2, 0);
  }
  return {};
}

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

  const std::vector<BYTE> buffer = GetNtQuerySystemInformation();
  if (buffer.empty()) return nullptr;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const ULONG_PTR selfPid = GetCurrentProcessId();

  bool typeKnown = false;
  USHORT mutexType = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i) {
    const HandleEntry& entry = table->entries[i];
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
  for (ULONG_PTR i = 0; i < table->count && !search.found; ++i) {
    const HandleEntry& entry = table->entries[i];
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
