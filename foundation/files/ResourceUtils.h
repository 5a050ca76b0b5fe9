// Embedded resources of the program's own executable. Stateless; any thread.
#pragma once
#include <cstddef>
#include <string>

namespace Utils {
// Past a leading UTF-8 byte-order mark (then <length> shrinks by 3); else <data> unchanged.
const char* SkipUtf8Bom(const char* data, size_t& length);

// Copies resource <id> of type "BIN" into <out>; returns its byte count, 0 when empty, -1 not
// found, -2 not loadable, -3 not lockable. <out> is left unchanged unless the result is above 0.
int LoadBinResource(int id, std::string& out, bool skipBom);

// Writes resource <id> of <type> (a name or MAKEINTRESOURCEW) to <filePath>. 0 success; -1 the
// file cannot be created; -2 resource not found, -3 not loadable, -4 empty, -5 not lockable; -6
// write failed, -7 short write; -8 the finished file cannot replace <filePath>. The bytes go to a
// temporary file beside <filePath> first (FileReplacement.h), so on any failure an existing file
// stays as it was; GetLastError() then still tells the Windows error.
int ReleaseResourceToFile(int id, const wchar_t* type, const std::wstring& filePath);
}  // namespace Utils
