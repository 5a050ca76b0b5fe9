// File replacement with a backup: each replaced file is copied into a backup folder first, and
// everything in that folder goes back when a replacement fails. The caller owns the backup
// folder, which outlives the calls. One thread at a time per folder.
#pragma once
#include <string>

namespace InstallUtils {
// True when <target> now holds a copy of <source>.
bool ReplaceFileWithBackup(const std::wstring& source, const std::wstring& target,
                           const std::wstring& backupFolder);
// Moves every plain file of <backupFolder> back into <targetFolder>, replacing what is there.
void RestoreBackupFiles(const std::wstring& targetFolder, const std::wstring& backupFolder);
}  // namespace InstallUtils
