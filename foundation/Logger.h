// The program's log file: one line per call, masked user names, the path token encrypted with
// the build's public key. Process-wide globals set once at start; any thread may log.
#pragma once
#include <cstdarg>
#include <string>

void LogDebug(const wchar_t* format, ...);
void LogInfo(const wchar_t* format, ...);
void LogWarn(const wchar_t* format, ...);
void LogError(const wchar_t* format, ...);
void WriteLogLine(const wchar_t* level, const wchar_t* format, va_list args);

void SetLogTag(const std::wstring& tag);
void DisallowEncodeLog();
void OpenLogFile(const std::wstring& folder, const std::wstring& fileName);
