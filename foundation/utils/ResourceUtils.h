// Embedded resources of the program's own module. Stateless; any thread.
#pragma once
#include <string>

namespace Utils {
// Copies resource <id> of type "BIN" into <out>; returns its byte count, 0 when empty, -1 not
// found, -2 not loadable, -3 not lockable. <out> is left unchanged on failure.
int LoadBinResource(int id, std::string& out, bool skipBom);
}  // namespace Utils
