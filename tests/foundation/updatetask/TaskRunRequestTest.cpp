// The texts caller and launcher share: task and event names, the TaskRunRequest and the Base64
// UTF-8 coding of its parameters, read back through the launcher's own option parser.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/app/OrvikApp.h"
#include "foundation/text/Base64Utils.h"
#include "foundation/updatetask/MachineUpdateTask.h"

namespace {

// The launcher's option split, without a product configuration.
class OptionReader final : public COrvikApp {
 public:
  int Run(const std::wstring& cmdLine) override {
    _ParseCmdLine(cmdLine);
    return 0;
  }
};

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// Texts worth carrying: empty, padding of each length, long enough for several lines, quotes,
// backslashes and blanks as in a command line, and UTF-16 beyond ASCII including a surrogate pair.
const std::wstring kTexts[] = {
    L"",
    L"a",
    L"ab",
    L"abc",
    L"--silent --install_path=\"C:\\Program Files\\KestroDesk\" --tried_admin_user",
    L"\u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d \U0001F600 caf\u00e9",
    std::wstring(200, L'x') + L" \u00fc\u00f1\u00ee\u00e7\u00f8d\u00e9 " + std::wstring(150, L'\u4e2d'),
};

TEST(Base64Utf8, RoundTripsTexts) {
  for (const std::wstring& text : kTexts) {
    const std::wstring encoded = Utils::Base64EncodeUtf8(text);
    EXPECT_EQ(encoded.find(L' '), std::wstring::npos) << Narrow(encoded);
    EXPECT_EQ(Utils::Base64DecodeUtf8(encoded), text) << Narrow(text);
  }
}

TEST(Base64Utf8, DecodesKnownTextsAndSkipsWhatIsNotAlphabet) {
  const struct {
    const wchar_t* encoded;
    const wchar_t* decoded;
  } cases[] = {
      {L"", L""},
      {L"TWFu", L"Man"},
      {L"TWE=", L"Ma"},
      {L"TWE", L"Ma"},         // a last incomplete group gives its whole bytes
      {L"TQ==", L"M"},
      {L"TQ", L"M"},
      {L"T", L""},             // six bits make no byte
      {L"TW\r\nFu", L"Man"},   // line breaks
      {L" T W F u ", L"Man"},  // blanks
      {L"TW=Fu", L"Man"},      // padding inside is skipped like any other stray character
      {L"w6k=", L"\u00e9"},
      {L"TWEAbg==", L"Ma"},    // the text ends at the first NUL byte
      {L"8J+YgA==", L"\U0001F600"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utils::Base64DecodeUtf8(c.encoded), c.decoded) << Narrow(c.encoded);
}

TEST(Base64Utf8, LineBreaksOfTheEncoderDoNotChangeTheDecodedText) {
  const std::wstring text = kTexts[6];
  const std::wstring encoded = Utils::Base64EncodeUtf8(text);
  ASSERT_NE(encoded.find(L"\r\n"), std::wstring::npos);
  EXPECT_EQ(encoded.find(L"\r\n"), 76u);
  std::wstring joined;
  for (wchar_t c : encoded)
    if (c != L'\r' && c != L'\n') joined += c;
  EXPECT_EQ(Utils::Base64DecodeUtf8(joined), text);
  EXPECT_EQ(Utils::Base64DecodeUtf8(encoded), text);
}

TEST(TaskRunRequest, HasTheThreeOptionsInOrder) {
  EXPECT_EQ(ProjUtils::BuildTaskRunRequest(L"run_install", L"C:\\Temp\\setup.exe", L"Man"),
            L"--run-type=run_install --run-exe=\"C:\\Temp\\setup.exe\" --run-params=\"TWFu\"");
  EXPECT_EQ(ProjUtils::BuildTaskRunRequest(L"run_uninstall", L"C:\\u.exe", L""),
            L"--run-type=run_uninstall --run-exe=\"C:\\u.exe\" --run-params=\"\"");
}

TEST(TaskRunRequest, LauncherReadsBackWhatTheCallerSent) {
  const std::wstring exe = L"C:\\Program Files\\KestroDesk\\\u4e2d\\OrvikUninstaller.exe";
  for (const std::wstring& params : kTexts) {
    const std::wstring request = ProjUtils::BuildTaskRunRequest(ProjUtils::kRunTypeUninstall, exe, params);
    std::wstring arguments = ProjUtils::kMachineUpdateTaskArguments;
    arguments.replace(arguments.find(L"$(Arg0)"), 7, request);
    OptionReader launcher;
    launcher.Run(arguments);
    EXPECT_EQ(launcher.GetOptions().size(), 4u) << Narrow(params);
    EXPECT_TRUE(launcher.GetPositionalArgs().empty()) << Narrow(params);
    EXPECT_EQ(launcher.GetOption(L"command"), L"run_update");
    EXPECT_EQ(launcher.GetOption(L"run-type"), L"run_uninstall");
    EXPECT_EQ(launcher.GetOption(L"run-exe"), exe);
    EXPECT_EQ(Utils::Base64DecodeUtf8(launcher.GetOption(L"run-params")), params) << Narrow(params);
  }
}

TEST(TaskNames, AreBuiltFromTheInstallFolderName) {
  EXPECT_EQ(ProjUtils::GetMachineUpdateTaskName(L"KestroDesk"), L"KestroDeskUpdateTaskMachineUA");
  EXPECT_EQ(ProjUtils::GetRunTaskSuccessEventName(L"KestroDesk"), L"KestroDeskRunTaskScheduleSuccessEvent");
  EXPECT_STREQ(ProjUtils::kMachineUpdateTaskArguments, L"--command=run_update $(Arg0)");
}

}  // namespace
