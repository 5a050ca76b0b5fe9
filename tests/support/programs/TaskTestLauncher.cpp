// Plays the installed launcher for the machine update task's tests. The task registers it as
//   orvik_task_launcher --command=run_update --install-dir-name=<idn> --report="<file>" $(Arg0)
// and a run appends a TaskRunRequest. It reads the options as the launcher does, writes what it
// received to the report file (UTF-8 lines: command, run-type, run-exe, then the decoded
// run-params), and then acts by run-type:
//   signal       sets the success event, waits for "<event>Release" (30 s at most), exits 1
//   signal-exit  sets the success event and exits 1 at once
//   exit<N>      exits with code N without setting the event
//   wait         waits for "<event>Release" (30 s at most) and exits 0
#include <windows.h>

#include <string>

#include "foundation/app/OrvikApp.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/text/Base64Utils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/updatetask/MachineUpdateTask.h"

namespace {

constexpr DWORD kReleaseWaitMs = 30000;  // a stranded test must not leave this running

class TaskTestLauncher final : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    const std::wstring params = Utils::Base64DecodeUtf8(GetOption(L"run-params"));
    const std::wstring report = L"command=" + GetOption(L"command") + L"\nrun-type=" +
                                GetOption(L"run-type") + L"\nrun-exe=" + GetOption(L"run-exe") +
                                L"\nrun-params=" + params;
    if (Utils::WriteWholeFile(GetOption(L"report"), Utils::WideToUtf8(report), false) < 0) return 20;

    const std::wstring eventName = ProjUtils::GetRunTaskSuccessEventName(GetOption(L"install-dir-name"));
    const std::wstring runType = GetOption(L"run-type");
    if (runType == L"signal" || runType == L"signal-exit") {
      const UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
      if (!event || !SetEvent(event.get())) return 21;
      if (runType == L"signal") WaitForRelease(eventName);
      return 1;
    }
    if (runType == L"wait") {
      WaitForRelease(eventName);
      return 0;
    }
    if (runType.rfind(L"exit", 0) == 0) return _wtoi(runType.c_str() + 4);
    return 22;
  }

 private:
  static void WaitForRelease(const std::wstring& eventName) {
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, (eventName + L"Release").c_str()));
    if (release) WaitForSingleObject(release.get(), kReleaseWaitMs);
  }
};

}  // namespace

int wmain(int, wchar_t**) {
  // The raw command line without the program's own name, as the launcher reads it.
  std::wstring commandLine = GetCommandLineW();
  size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    at = commandLine.find(L'"', 1);
    at = at == std::wstring::npos ? commandLine.size() : at + 1;
  } else {
    at = commandLine.find(L' ');
    if (at == std::wstring::npos) at = commandLine.size();
  }
  TaskTestLauncher app;
  return app.Run(commandLine.substr(at));
}
