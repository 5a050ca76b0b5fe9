/*
 * Reads the system-wide handle table and the names of kernel objects through two ntdll functions
 * found at run time. Nt resolves both once, and each reader returns an empty result if its
 * function is absent. Both readers repeat their query with a larger buffer until the answer fits,
 * within a fixed number of attempts. They then copy what they need out of the raw buffer, so the
 * results stay valid after it is gone.
 */
#include "foundation/system/SystemHandleTable.h"

#include <winternl.h>

#include <cstddef>

#include "foundation/trust/DllSearch.h"

namespace Utils {
namespace {

constexpr NTSTATUS kStatusSuccess = 0;
// The handle query retries on this status alone; the name query treats all three of these failures
// as a buffer that is too small.
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);

// The extended handle table (class 64): full-width process ids and handle values. The older
// class 16 keeps only 16 bits of each and misses handles above 0xFFFF in busy processes.
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr int kObjectNameInformation = 1;

// Laid over the bytes ntdll returns, so the order and width of the fields must not change. On
// 64-bit an entry takes 3 * 8 + 4 + 2 + 2 + 4 + 4 = 40 bytes.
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

// entries[1] only marks where the run of count entries begins, at offset 16 on 64-bit. Use
// offsetof for the header's size, since sizeof would include one entry.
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
  // A null module yields a null function, which the callers test before use.
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

const NtCalls& Nt() {
  // Initialisation of a local static is thread-safe and happens once, so a failed lookup is also
  // kept for the rest of the process.
  static const NtCalls calls = [] {
    NtCalls c;
    HMODULE ntdll = LoadSystemLibrary(L"ntdll.dll");
    c.querySystemInformation = Proc<NtQuerySystemInformationFn>(ntdll, "NtQuerySystemInformation");
    c.queryObject = Proc<NtQueryObjectFn>(ntdll, "NtQueryObject");
    return c;
  }();
  return calls;
}

}  // namespace

// The table grows between calls, so each retry asks for a little more than the last answer named.
std::vector<SystemHandle> ReadSystemHandles() {
  auto query = Nt().querySystemInformation;
  if (!query) return {};
  // Too small for the header and one entry on 64-bit; this first call is there to learn the needed
  // size.
  std::vector<BYTE> buffer(32);
  ULONG needed = 0;
  NTSTATUS status = query(kSystemExtendedHandleInformation, buffer.data(),
                          static_cast<ULONG>(buffer.size()), &needed);
  if (status != kStatusInfoLengthMismatch) return {};
  for (int attempt = 0; attempt < 16 && status == kStatusInfoLengthMismatch; ++attempt) {
    // When the answer names no larger size, doubling still guarantees progress. On 64-bit, needed
    // = 100000 leads to 100000 + 256 * 40 = 110240 bytes, with spare room for handles opened
    // meanwhile.
    const size_t next = needed > buffer.size() ? needed : buffer.size() * 2;
    buffer.assign(next + 256 * sizeof(HandleEntry), 0);
    needed = 0;
    status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                   &needed);
  }
  // Also reached when the attempts run out while the table is still outgrowing the buffer.
  if (status != kStatusSuccess || buffer.size() < offsetof(HandleTable, entries)) return {};
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const size_t room = (buffer.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
  // The count comes from the returned data, so it is checked against the entries that fit before
  // the loop indexes by it. For 110240 bytes that is (110240 - 16) / 40 = 2755.
  if (table->count > room) return {};
  std::vector<SystemHandle> handles;
  handles.reserve(table->count);
  for (ULONG_PTR i = 0; i < table->count; ++i) {
    const HandleEntry& entry = table->entries[i];
    handles.push_back({entry.object, entry.processId, entry.handleValue, entry.objectTypeIndex});
  }
  return handles;
}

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
      // An object without a name succeeds with an empty string, so this is a normal result.
      if (!name->Buffer || name->Length == 0) return {};
      // Length is in bytes: "\BaseNamedObjects" has 34, which makes 17 characters. Buffer points
      // into the local block, so the text is copied here.
      return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
    }
    // Other failures, such as an invalid handle, would not be cured by more room.
    if (status != kStatusBufferOverflow && status != kStatusInfoLengthMismatch &&
        status != kStatusBufferTooSmall)
      return {};
    // By doubling alone, the eighth and last query has 1024 * 128 = 131072 bytes.
    buffer.assign(needed > buffer.size() ? needed : buffer.size() * 2, 0);
  }
  return {};
}

}  // namespace Utils
