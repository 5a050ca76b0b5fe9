// The temporary copy of the uninstaller: an uninstaller cannot delete the folder it runs from,
// so it starts a copy of itself from %TEMP% and ends.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>


#include <vector>

#include "foundation/logging/Logger.h"
#include "foundation/utils/CheckedProgram.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FormatUtils.h"
#include "foundation/utils/KnownFolderUtils.h"
#include "foundation/utils/ModuleUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"
#include "uninstaller/UninstallApp.h"

namespace ProjUtils {

namespace {

constexpr wchar_t kCopySuffix[] = L"-copied.exe";

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::wstring> OwnArguments() {
  std::vector<std::wstring> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

// Reads the whole file behind <file>; false on a read failure.
bool ReadAll(HANDLE file, std::vector<char>* bytes) {
  bytes->clear();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
    if (read == 0) return true;
    bytes->insert(bytes->end(), buffer.begin(), buffer.begin() + read);
  }
}

// The copy of <from> written to <to> (which must not exist yet), as a read handle that shares
// only reading and whose bytes were read back through it and found equal to <from>'s; empty on
// failure with the error set. The writer goes before the reader comes, since no program starts
// from a file open for writing: reading back closes that gap.
UniqueHandle WriteHeldCopy(const std::wstring& from, const std::wstring& to) {
  std::vector<char> bytes;
  {
    UniqueHandle source(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source || !ReadAll(source.get(), &bytes)) return {};
  }
  {
    UniqueHandle writer(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD written = 0;
    if (!writer || !WriteFile(writer.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
      return {};
  }
  UniqueHandle reader(CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  std::vector<char> check;
  if (!reader || !ReadAll(reader.get(), &check)) return {};
  if (check != bytes) {
    SetLastError(ERROR_FILE_INVALID);
    return {};
  }
  return reader;
}

void ReportFailure(const std::wstring& message, bool quiet) {
  LogError(L"ProjUtils::EnsureRunAsTempUninstaller, %s", message.c_str());
  if (!quiet) ShowUninstallerMessage(message);
}

}  // namespace

std::wstring BuildTempCopyParams(const std::vector<std::wstring>& args, const std::wstring& ownPath) {
  std::wstring joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i == 0 && Utils::EqualsNoCase(Utils::GetFileName(args[0], true), Utils::GetFileName(ownPath, true)))
      continue;
    if (!joined.empty()) joined += L' ';
    joined += args[i];
  }
  return Utils::FormatLong(L"%s --source_path=\"%s\"", joined.c_str(), ownPath.c_str());
}

std::wstring EnsureRunAsTempUninstaller(const std::wstring& namePrefix, bool quiet) {
  const std::wstring ownPath = Utils::GetModulePath();
  const std::wstring ownDir = Utils::GetDirPath(ownPath);
  if (EndsWith(ownPath, kCopySuffix)) return {};
  const std::wstring tempPath = Utils::GetTempPath(namePrefix + kCopySuffix);
  // %TEMP% is the user's: the copy is written here as a new file and held without write or
  // delete sharing until it runs, so an elevated run starts exactly the bytes it wrote.
  Utils::CheckedProgram copy;
  if (!copy.Adopt(WriteHeldCopy(ownPath, tempPath))) {
    const int error = static_cast<int>(GetLastError());
    ReportFailure(Utils::Format(L"copy %s -> %s failed, error = %d", ownPath.c_str(), tempPath.c_str(), error), quiet);
    return {};
  }
  const std::wstring params = BuildTempCopyParams(OwnArguments(), ownPath);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (copy.Start(params, &startup, &started, ownDir.c_str())) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return ownPath;
  }
  const int error = static_cast<int>(GetLastError());
  ReportFailure(Utils::FormatLong(L"CreateProcess(%s '%s') failed, error=%d", copy.finalPath().c_str(), params.c_str(),
                                  error),
                quiet);
  return {};
}

}  // namespace ProjUtils
