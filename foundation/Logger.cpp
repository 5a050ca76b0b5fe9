// Placeholder until the logger lands: lines go nowhere, as before the log file is opened.
#include "foundation/Logger.h"

void LogDebug(const wchar_t*, ...) {}
void LogInfo(const wchar_t*, ...) {}
void LogWarn(const wchar_t*, ...) {}
void LogError(const wchar_t*, ...) {}
void WriteLogLine(const wchar_t*, const wchar_t*, va_list) {}
void SetLogTag(const std::wstring&) {}
void DisallowEncodeLog() {}
void OpenLogFile(const std::wstring&, const std::wstring&) {}
