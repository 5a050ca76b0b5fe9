// The processes that hold a handle to a named object of the object namespace (a mutex, an event,
// a semaphore, a timer, a section or a job of that name), found in the system's handle list. It
// opens the object, never creates it; every handle it opens is closed before it returns. Any
// thread; it may take a moment (SystemHandleTable.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

struct NamedObjectHolders {
  // The object was opened and the handle list read. False also when no object has the name.
  bool searched = false;
  // Other processes than this one, each once. Processes this one may not open for their
  // handles are missing where the system hides the objects' addresses.
  std::vector<uint32_t> processIds;
};

NamedObjectHolders FindNamedObjectHolders(const std::wstring& name);

}  // namespace Utils
