// The copy a task request's program runs as: written from the held original into a fresh folder
// that only administrators can change, under the original's file name, and held there; and the
// removal of such folders left by earlier requests. Stateless; the launcher's main thread.
#pragma once
#include <string>

#include "foundation/system/AdminOnlyFolder.h"
#include "foundation/trust/CheckedProgram.h"

namespace ProjUtils {

// "<installDirName>Run": the name prefix of the product's task program folders.
std::wstring GetTaskProgramFolderPrefix(const std::wstring& installDirName);

// Makes <folder> (see Utils::AdminOnlyFolder::Create) and writes the bytes of <original> into
// it under the original's file name; <copy> then holds the copy. False, with the error set and
// logged, when any step fails.
bool CopyIntoAdminOnlyFolder(const Utils::CheckedProgram& original, const std::wstring& prefix,
                             Utils::AdminOnlyFolder* folder, Utils::CheckedProgram* copy);

// Removes "<machine temp>\<prefix>-<16 hex digits>" folders of earlier requests: only folders
// that are no link, that only administrators can change, and from which no process runs.
void RemoveStaleTaskProgramFolders(const std::wstring& prefix);

}  // namespace ProjUtils
