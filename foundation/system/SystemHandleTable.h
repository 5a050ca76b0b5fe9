// The system's handle list (every process's open handles, from ntdll's NtQuerySystemInformation)
// and the name of the object behind a handle. ntdll is looked up once. Any thread; the list may
// take a moment to read, and Wine 8's server crashes when it is asked for while a process starts
// (tests whose programs read it run alone).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace Utils {

// One open handle of some process.
struct SystemHandle {
  const void* object = nullptr;  // the object's kernel address; null where the system hides it
  ULONG_PTR processId = 0;
  ULONG_PTR handleValue = 0;
  USHORT objectTypeIndex = 0;  // the same number for every object of one kind
};

// Empty when the list cannot be read.
std::vector<SystemHandle> ReadSystemHandles();
// The object's name in the object namespace ("\BaseNamedObjects\..."); empty when it has none.
// Ask only for objects whose kind never blocks the query: a synchronous pipe's waits for its peer.
std::wstring QueryObjectName(HANDLE handle);

}  // namespace Utils
