#include "telemetry/device/CommandRunner.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/OwnedProcess.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/base/Utf8Text.h"

namespace telemetry {
namespace {

constexpr std::string_view kRunFailed = "run windows command failed: ";

std::wstring system_folder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(folder, n);
}

// Always the system's own interpreter, never one found on the search path or in the working
// folder.
std::wstring system_cmd_path() {
  const std::wstring folder = system_folder();
  return folder.empty() ? folder : folder + L"\\cmd.exe";
}

// The system programs that the device queries name by their bare names.
struct SystemProgram {
  std::string_view name;
  const wchar_t* below;  // below the system folder
};
constexpr SystemProgram kSystemPrograms[] = {
    {"wmic", L"wbem\\wmic.exe"},
    {"powershell", L"WindowsPowerShell\\v1.0\\powershell.exe"},
};

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

// A pipe whose read end stays with us and whose write end the child inherits.
bool make_pipe(UniqueHandle& read, UniqueHandle& write) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  if (!CreatePipe(read.put(), write.put(), &inherit, 0)) return false;
  return SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

ClientError run_failure(DWORD code) {
  return ClientError::any(error_text(kRunFailed, ClientError::io(code)));
}

}  // namespace

std::wstring quote_argument(const std::wstring& argument) {
  const bool enclose = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
  std::wstring out;
  if (enclose) out += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that the quote stays a quote.
  out.append(enclose ? backslashes * 2 : backslashes, L'\\');
  if (enclose) out += L'"';
  return out;
}

std::string trim_output(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> with_system_program(std::string_view command_line) {
  return with_system_program(command_line, system_folder());
}

std::optional<std::string> with_system_program(std::string_view command_line, const std::wstring& folder) {
  const size_t end = command_line.find(' ');
  const std::string_view word = command_line.substr(0, end);
  for (const SystemProgram& program : kSystemPrograms) {
    if (word != program.name) continue;
    // cmd would split a path with a blank; such a system folder gets no command at all.
    if (folder.empty() || folder.find_first_of(L" \t\"&^%") != std::wstring::npos) return std::nullopt;
    const std::string path = Utils::WideToUtf8(folder + L"\\" + program.below);
    return end == std::string_view::npos ? path : path + std::string(command_line.substr(end));
  }
  return std::string(command_line);
}

Result<std::string> run_system_command(std::string_view command_line, Deadline deadline) {
  return run_system_command(command_line, deadline, system_folder());
}

Result<std::string> run_system_command(std::string_view command_line, Deadline deadline,
                                       const std::wstring& folder) {
  const std::optional<std::string> line = with_system_program(command_line, folder);
  if (!line) return run_failure(ERROR_BAD_PATHNAME);
  if (*line != command_line) {
    // The program's path is the line's first word (no blanks, checked above).
    const std::wstring program = Utils::Utf8ToWide(line->substr(0, line->find(' ')));
    const DWORD attributes = GetFileAttributesW(program.c_str());
    // cmd would only complain on standard error: the same empty answer, which sends a device
    // query to its PowerShell fallback, without a process started for nothing.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::string();
  }
  return run_windows_command(*line, deadline);
}

Result<std::string> run_windows_command(std::string_view command_line, Deadline deadline) {
  const std::wstring cmd = system_cmd_path();
  if (cmd.empty()) return run_failure(GetLastError());
  // The system folder as current folder: cmd looks there first for a program named without a
  // path, and nothing planted in the caller's current folder is found.
  const std::wstring current = system_folder();
  std::wstring line = quote_argument(cmd) + L" /C " + quote_argument(Utils::Utf8ToWide(std::string(command_line)));

  UniqueHandle out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
    return run_failure(GetLastError());
  // No standard input: the command reads an empty stream.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  if (!nul) return run_failure(GetLastError());

  // Only these three handles go to the child: a pipe end that leaked into a command started by
  // another thread at the same time would keep our pipe open until that command ended.
  HANDLE inherited[] = {nul.get(), out_write.get(), err_write.get()};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return run_failure(GetLastError());
  struct AttributeListOwner {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListOwner() { DeleteProcThreadAttributeList(list); }
  } attribute_owner{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof(inherited), nullptr, nullptr))
    return run_failure(GetLastError());

  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, current.c_str(),
                      &startup.StartupInfo, &created))
    return run_failure(GetLastError());
  // Every process of the command lives in this job and ends with it: at the deadline, and in
  // any case when the job's handle goes.
  Utils::JobProcess started;
  DWORD start_error = 0;
  if (!Utils::RunInKillOnCloseJob(created, JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION, &started, &start_error))
    return run_failure(start_error);
  const HANDLE job = started.job.get();
  const HANDLE process = started.started.process.get();
  // Our copies of the write ends go, so that the reads end when the command's processes do.
  out_write.reset();
  err_write.reset();
  nul.reset();

  // Both pipes are drained at once: a command that fills one pipe must not stall on it while
  // we wait on the other. The reads end when the last process holding a write end is gone.
  struct Drained {
    std::mutex mutex;
    std::condition_variable done;
    int left = 2;
  } drained;
  const auto drain = [&drained](HANDLE pipe, std::string* into) {
    std::string bytes = read_all(pipe);
    if (into) *into = std::move(bytes);
    std::lock_guard<std::mutex> lock(drained.mutex);
    --drained.left;
    drained.done.notify_all();
  };
  std::string output;
  std::thread drain_output(drain, out_read.get(), &output);
  std::thread drain_errors(drain, err_read.get(), nullptr);
  bool in_time = false;
  {
    std::unique_lock<std::mutex> lock(drained.mutex);
    in_time = drained.done.wait_until(lock, deadline, [&] { return drained.left == 0; });
  }
  // A command that closed its output but goes on running counts as late as well.
  if (in_time) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    in_time = WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(left.count(), 0))) ==
              WAIT_OBJECT_0;
  }
  if (!in_time) TerminateJobObject(job, 1);
  drain_output.join();
  drain_errors.join();
  if (!in_time) return run_failure(ERROR_TIMEOUT);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) return run_failure(GetLastError());

  if (const auto fault = find_utf8_fault(output))
    return ClientError::any(error_text("string from utf8 failed: ", fault->text()));
  return output;
}

Result<std::string> run_powershell(std::string_view command, Deadline deadline) {
  auto result = run_system_command("powershell -Command " + std::string(command), deadline);
  if (!result) return result;
  return trim_output(result.value());
}

}  // namespace telemetry
