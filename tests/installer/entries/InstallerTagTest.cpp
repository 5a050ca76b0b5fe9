// The installer tag read from real files with blocks appended as distributors append them, the
// channel file it becomes, and invite codes from file names and the real clipboard.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/app/OrvikApp.h"
#include "foundation/files/PathUtils.h"
#include "foundation/system/KnownFolderUtils.h"
#include "foundation/text/StringUtils.h"
#include "installer/entries/InstallerTag.h"
#include "installer/entries/InviteCode.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RemoveTree.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string kMarker = "Tolvenark-PE-Tag=";

// The four bytes as they lie in memory, low byte first on Windows: 999 is 0x3E7 and gives E7 03 00
// 00. The explicit count of 4 keeps the zero bytes in the string.
std::string LengthBytes(uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), 4); }

// A tag block as it is appended: marker, value, optional zero byte, then the block's length
// (which counts the 4 length bytes too).
std::string TagBlock(const std::string& value, bool zeroByte) {
  std::string block = kMarker + value + (zeroByte ? std::string(1, '\0') : std::string());
  // The marker has 17 characters, so the value "ab" with a zero byte makes 20 bytes and a stored
  // length of 24.
  return block + LengthBytes(static_cast<uint32_t>(block.size() + 4));
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty text just
// like an empty file, so existence has to be checked separately where it matters.
std::string ReadFile(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An application object whose data folder is unique to the test.
class TagTestApp : public COrvikApp {
 public:
  TagTestApp() {
    dataDirName_ = testing_support::UniqueName(L"OrvikTag");
    GetConfigInfo().dataDirName = dataDirName_ + L"\\User Data";
  }
  ~TagTestApp() override {
    // Removes the unique outer folder and with it the "User Data" folder inside, which the
    // config's dataDirName points to.
    testing_support::RemoveTree(Utils::GetLocalAppDataPath(dataDirName_));
  }
  int Run(const std::wstring&) override { return 0; }
  std::wstring DataFile(const wchar_t* name) {
    return Utils::GetLocalAppDataPath(GetConfigInfo().dataDirName + L"\\" + name);
  }

 private:
  std::wstring dataDirName_;
};

TEST(InstallerTag, ReadsOnlyWellFormedBlocks) {
  const std::string body(4096, 'x');  // stands for the signed program in front of the tag
  const std::string json = R"({"channel_name":"store_01"})";
  struct Case {
    const char* name;
    std::string content;
    bool found;
    std::string value;
  };
  const std::string noZero = TagBlock(json, false);
  // The value runs from the marker to the first zero byte. Without a zero byte of its own it runs
  // into the length: 17 + 27 + 4 = 48 is stored as 30 00 00 00, so the character '0' follows the
  // JSON. With the zero byte the length is 49; behind "abcd" the file then has 53 bytes, exactly
  // 49 + 4, and is refused, so the length plus 4 must stay below the file size.
  const Case cases[] = {
      {"valid", body + TagBlock(json, true), true, json},
      {"without zero byte the length's low byte follows", body + noZero, true,
       json + std::string(1, static_cast<char>(noZero.size() & 0xff))},
      {"longest length 999", body + kMarker + std::string(999 - 4 - kMarker.size(), 'a') + LengthBytes(999), true,
       std::string(999 - 4 - kMarker.size(), 'a') + "\xE7\x03"},
      {"length 1000", body + kMarker + std::string(1000 - 4 - kMarker.size(), 'a') + LengthBytes(1000), false, ""},
      {"length 0", body + LengthBytes(0), false, ""},
      {"length plus 4 is the file size", "abcd" + TagBlock(json, true), false, ""},
      {"length beyond the file", "ab" + TagBlock(json, true), false, ""},
      {"no marker", body + "Other-PE-Tag=" + json + std::string(1, '\0') + LengthBytes(35), false, ""},
      {"block shorter than the marker", body + "Tolv" + LengthBytes(8), false, ""},
      {"three bytes", "abc", false, ""},
      {"untagged program", body, false, ""},
  };
  ScratchFolder scratch(L"tag");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = scratch / (L"setup" + std::to_wstring(index++) + L".exe");
    std::ofstream(fs::path(path), std::ios::binary) << c.content;
    std::string value = "unchanged";
    EXPECT_EQ(ReadPeTag(path, value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
  std::string value;
  EXPECT_FALSE(ReadPeTag(scratch / L"missing.exe", value));
}

TEST(InstallerTag, UntaggedInstallerLeavesAnEmptyChannelFile) {
  TagTestApp app;
  // Old content is put there first, so the empty file at the end shows that GetPeTag cleared it.
  std::ofstream(fs::path(Utils::GetLocalAppDataDir(app.GetConfigInfo().dataDirName, true) + L"channel_name"))
      << "old channel";
  std::wstring tagText = L"kept";
  EXPECT_FALSE(GetPeTag(app.GetConfigInfo().dataDirName, tagText));  // the test program carries no tag
  EXPECT_EQ(tagText, L"kept");
  // Needed beside the next check, because ReadFile returns an empty text for a missing file too.
  EXPECT_TRUE(fs::exists(app.DataFile(L"channel_name")));
  EXPECT_EQ(ReadFile(app.DataFile(L"channel_name")), "");
}

// One test in two roles: without ORVIK_TAGGED_CHILD it makes the tagged copy and waits for it;
// with it, the copy checks its own tag. The early return keeps the copy from making and starting a
// further copy.
TEST(InstallerTag, TaggedInstallerWritesItsChannelAndDecodesUtf8) {
  // A copy of the test program with a tag runs the tag test of its own file.
  if (GetEnvironmentVariableW(L"ORVIK_TAGGED_CHILD", nullptr, 0)) {
    TagTestApp app;
    std::wstring tagText;
    ASSERT_TRUE(GetPeTag(app.GetConfigInfo().dataDirName, tagText));
    // The same character in two forms: U+5E97 in the returned wide text, its UTF-8 bytes E5 BA 97
    // in the file.
    EXPECT_EQ(tagText, L"{\"channel_name\":\"\u5E97\"}");
    EXPECT_EQ(ReadFile(app.DataFile(L"channel_name")), "{\"channel_name\":\"\xE5\xBA\x97\"}");
    return;
  }
  ScratchFolder scratch(L"tagged");
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring copy = scratch / L"tagged_installer.exe";
  fs::copy_file(self, copy);
  std::ofstream(fs::path(copy), std::ios::binary | std::ios::app)
      << TagBlock("{\"channel_name\":\"\xE5\xBA\x97\"}", true);
  // Set before the start, as a child gets the environment as it is at that moment, and cleared
  // again before the ASSERT below can leave the test; left set, it would send a repeat of this
  // test in the same process down the child's branch.
  SetEnvironmentVariableW(L"ORVIK_TAGGED_CHILD", L"1");
  testing_support::Child child;
  const bool started = testing_support::StartProgram(
      copy, L"--gtest_filter=InstallerTag.TaggedInstallerWritesItsChannelAndDecodesUtf8", &child);
  SetEnvironmentVariableW(L"ORVIK_TAGGED_CHILD", nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(child.WaitForExit(), 0u);
}

TEST(InviteCode, FromFileNamesAndClipboardTexts) {
  struct Case {
    const wchar_t* text;
    const wchar_t* code;
  };
  // File names go through the same name step as the own file name (no extension).
  const Case names[] = {
      {L"Setup_fa_ic_AB12_x64.exe", L"AB12"}, {L"Setup_fa_ic_AB12.exe", L"AB12"}, {L"Setup_fa_ic_.exe", L""},
      {L"Setup.exe", L""},                    {L"fa_ic_A_fa_ic_B.exe", L"A"},     {L"Setup_FA_IC_AB12.exe", L""},
  };
  // A code runs from the first fa_ic_ to the next underscore or the end, so fa_ic_A_fa_ic_B gives
  // A. The marker is case-sensitive, and one with nothing after it gives an empty code.
  for (const Case& c : names) {
    EXPECT_EQ(InstallUtils::ExtractInviteCode(Utils::GetFileName(c.text, false)), c.code) << c.text;
  }
  EXPECT_EQ(InstallUtils::ExtractInviteCode(L"fa_ic_XY_Z"), L"XY");
}

bool SetClipboardText(const std::wstring& text) {
  if (!InstallUtils::OpenClipboardWhenFree()) return false;
  EmptyClipboard();
  // The clipboard needs movable memory, sized for the text and its closing zero. Once
  // SetClipboardData succeeds the system owns the block, so it is freed here just when that call
  // fails.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory) {
    memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
  return memory != nullptr;
}

// One test for the clipboard, which the whole X display shares (the suite takes a lock on it).
TEST(InviteCode, ClipboardCodeIsSavedOnlyWhenAskedAndAlwaysCleared) {
  TagTestApp app;
  struct Case {
    const wchar_t* clipboard;  // null: a bitmap only
    bool save;
    bool saved;
    const char* file;      // "invite_code" content afterwards, null: no file
    bool clearedAfter;
  };
  // Clearing depends on the marker and not on saving: fa_ic_QQ comes with save off and fa_ic_ has
  // no code, yet both are wiped, while text without the marker stays. The clipboard code is the
  // whole rest of the text, XY_Z, where ExtractInviteCode stops at XY.
  const Case cases[] = {
      {L"join with fa_ic_XY_Z", true, true, "XY_Z", true},
      {L"fa_ic_QQ", false, false, nullptr, true},
      {L"fa_ic_", true, false, nullptr, true},
      {L"nothing here", true, false, nullptr, false},
      {nullptr, true, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipboard ? Utils::WideToUtf8(c.clipboard) : "bitmap");
    std::error_code ignored;
    // The first case leaves an invite_code file, which would fail the later cases that expect
    // none.
    fs::remove(app.DataFile(L"invite_code"), ignored);
    if (c.clipboard) {
      ASSERT_TRUE(SetClipboardText(c.clipboard));
    } else {
      ASSERT_TRUE(InstallUtils::OpenClipboardWhenFree());
      EmptyClipboard();
      HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
      SetClipboardData(CF_BITMAP, bitmap);
      CloseClipboard();
    }
    EXPECT_EQ(InstallUtils::SaveInviteCodeFromClipboard(app.GetConfigInfo().dataDirName, c.save), c.saved);
    if (c.file) {
      EXPECT_EQ(ReadFile(app.DataFile(L"invite_code")), c.file);
    } else {
      EXPECT_FALSE(fs::exists(app.DataFile(L"invite_code")));
    }
    const bool hasText = IsClipboardFormatAvailable(CF_UNICODETEXT);
    EXPECT_EQ(hasText, !c.clearedAfter && c.clipboard != nullptr);
    if (!c.clipboard) {
      EXPECT_TRUE(IsClipboardFormatAvailable(CF_BITMAP));
    }
  }
  // A code in the file name wins; the clipboard is still emptied.
  ASSERT_TRUE(InstallUtils::SaveInviteCode(app.GetConfigInfo().dataDirName, L"AB12"));
  ASSERT_TRUE(SetClipboardText(L"fa_ic_XY_Z"));
  // With save off the call returns false even though the clipboard holds a code: AB12 stays in the
  // file, and the text is removed all the same.
  EXPECT_FALSE(InstallUtils::SaveInviteCodeFromClipboard(app.GetConfigInfo().dataDirName, false));
  EXPECT_EQ(ReadFile(app.DataFile(L"invite_code")), "AB12");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

}  // namespace
