#include "telemetry/device/CommandRunner.h"

#include <windows.h>

#include <optional>
#include <thread>
#include <vector>

#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/StringUtils.h"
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
  const size_t end = command_line.find(' ');
  const std::string_view word = command_line.substr(0, end);
  for (const SystemProgram& program : kSystemPrograms) {
    if (word != program.name) continue;
    const std::wstring folder = system_folder();
    // cmd would split a path with a blank; such a system folder gets no command at all.
    if (folder.empty() || folder.find_first_of(L" \t\"&^%") != std::wstring::npos) return std::nullopt;
    const std::string path = Utils::WideToUtf8(folder + L"\\" + program.below);
    return end == std::string_view::npos ? path : path + std::string(command_line.substr(end));
  }
  return std::string(command_line);
}

Result<std::string> run_system_command(std::string_view command_line) {
  const std::optional<std::string> line = with_system_program(command_line);
  if (!line) return run_failure(ERROR_BAD_PATHNAME);
  return run_windows_command(*line);
}

Result<std::string> run_windows_command(std::string_view command_line) {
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
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, current.c_str(),
                      &startup.StartupInfo, &started))
    return run_failure(GetLastError());
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  // Our copies of the write ends go, so that the reads end when the child's do.
  out_write.reset();
  err_write.reset();
  nul.reset();

  // Both pipes are drained at once: a command that fills one pipe must not stall on it while
  // we wait on the other.
  std::thread drain_errors([&err_read] { read_all(err_read.get()); });
  std::string output = read_all(out_read.get());
  drain_errors.join();

  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return run_failure(GetLastError());
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return run_failure(GetLastError());

  if (const auto fault = find_utf8_fault(output))
    return ClientError::any(error_text("string from utf8 failed: ", fault->text()));
  return output;
}

Result<std::string> run_powershell(std::string_view command) {
  auto result = run_system_command("powershell -Command " + std::string(command));
  if (!result) return result;
  return trim_output(result.value());
}

}  // namespace telemetry
