// The program's log file: one line per call, masked user names, the path token encrypted
// (LogEncryption.h). Process-wide globals set once at start on the main thread; afterwards any
// thread may log. A line's wording is frozen once shipped: logs of many versions are read side
// by side, and the tests match lines by their text.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

// Program tag written into every line: "install", "uninstall" or "launcher"; empty until SetLogTag.
extern std::wstring g_logTag;
// The open log stream; null until OpenLogFile succeeds. The runtime closes it at exit.
extern FILE* g_logFile;
// Set by DisallowEncodeLog: path tokens are written as their length only.
extern bool g_logEncodeDisabled;
// Set by the first failing encryption step (from any thread); never cleared.
extern std::atomic<bool> g_logEncodeFailed;

// "%s" in the formats takes a UTF-16 string.
void LogDebug(const wchar_t* format, ...);
void LogInfo(const wchar_t* format, ...);
void LogWarn(const wchar_t* format, ...);
void LogError(const wchar_t* format, ...);
void WriteLogLine(const wchar_t* level, const wchar_t* format, va_list args);

void SetLogTag(const std::wstring& tag);
void DisallowEncodeLog();
// Creates <folder> with its parents and appends to <folder>\<fileName>; a file that cannot be
// opened leaves the log closed and the program runs on.
void OpenLogFile(const std::wstring& folder, const std::wstring& fileName);

// The steps a line passes before it reaches the file.
std::wstring MaskUserNames(const std::wstring& line);
