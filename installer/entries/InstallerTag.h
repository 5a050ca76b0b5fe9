// The installer tag: a short block that distributors append to the signed installer file
// ("Tolvenark-PE-Tag=" + value + length), and the channel file it becomes in the data folder.
// Diagnostics go to standard output through the tag reader's own line writer. Any thread.
#pragma once
#include <string>

// True with the value (the bytes after the marker up to the first zero byte) when the file
// ends with a valid tag block.
bool ReadPeTag(const std::wstring& path, std::string& value);
// Reads the own file's tag, writes it as "channel_name" of the data folder <dataDirName> (empty
// without a tag), and on success stores the value, decoded as UTF-8, in tagText.
bool GetPeTag(const std::wstring& dataDirName, std::wstring& tagText);
