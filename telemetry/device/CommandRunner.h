// Runs a Windows command line through the system's cmd without a window and hands back what it
// wrote to standard output. Blocks the calling thread until the command ends or its deadline
// passes, when the command and every process it started are ended; any thread, several at once.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/base/ClientError.h"

namespace telemetry {

using Deadline = std::chrono::steady_clock::time_point;
// The longest one command may run: a hung management query must not hold what waits for it.
inline constexpr std::chrono::milliseconds kCommandLimit{2500};
inline Deadline command_deadline() { return std::chrono::steady_clock::now() + kCommandLimit; }

// Standard output as UTF-8 text; standard error and the exit code are not used. A failure's
// text() is the failure text ("run windows command failed: . error: ..."); a command still
// running at <deadline> is ended with all its processes and fails with ERROR_TIMEOUT.
Result<std::string> run_windows_command(std::string_view command_line, Deadline deadline = command_deadline());
// A command line whose first word names a system program ("wmic", "powershell") with that word
// replaced by the program's full path below the system folder, so that a program of that name
// in the installer's folder or the current folder never runs; other lines unchanged. Nothing
// when the system folder cannot be named safely.
std::optional<std::string> with_system_program(std::string_view command_line);
std::optional<std::string> with_system_program(std::string_view command_line, const std::wstring& system_folder);
// run_windows_command of with_system_program's line; a system program that is not there is not
// started, and its command answers with empty output at once, as cmd would after its complaint.
Result<std::string> run_system_command(std::string_view command_line, Deadline deadline = command_deadline());
Result<std::string> run_system_command(std::string_view command_line, Deadline deadline,
                                       const std::wstring& system_folder);
// "powershell -Command " and the command through run_system_command; the output trimmed of
// white space at both ends.
Result<std::string> run_powershell(std::string_view command, Deadline deadline = command_deadline());

// One argument quoted as Windows programs split their command lines: in double quotes when it
// is empty or holds a blank or a tab, with quotes and the backslashes before them escaped.
std::wstring quote_argument(const std::wstring& argument);
// White space (blank, tab, CR, LF, vertical tab, form feed) off both ends.
std::string trim_output(std::string_view text);

}  // namespace telemetry
