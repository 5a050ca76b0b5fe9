// JSON member lookups with defaults, whole-file load and save, the scope guard and the
// browser profile list.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/files/JsonFile.h"
#include "foundation/system/BrowserProfileUtils.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"
#include "tests/support/UtilsTestSupport.h"

namespace {

using utils_test::ReadBytes;
using utils_test::TempFolder;
using utils_test::WriteBytes;
using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Checks JSON lookups that fall back to a default, loading and saving of whole files, the freeing
// function used as a scope guard, and the list of browser profiles. Trees made by Parse free
// themselves, while LoadFile hands back a plain pointer that the test has to pass to cJSON_Delete.
// The file tests write their input into a temporary folder first, then run the function under test
// on it.
JsonPtr Parse(const char* text) { return JsonPtr(cJSON_Parse(text), &cJSON_Delete); }

TEST(JsonGetString, TakesOnlyStringMembers) {
  const JsonPtr root = Parse(R"({"name":"KestroDesk","number":5,"flag":true,"empty":"","obj":{}})");
  struct Case {
    // A null object is a valid input and gives the default, so callers can look up members in a
    // tree that failed to load.
    const cJSON* object;
    std::string member, expected;
  } const cases[] = {
      {root.get(), "name", "KestroDesk"},
      {root.get(), "NAME", "KestroDesk"},  // lookups ignore letter case
      {root.get(), "number", "default"},
      {root.get(), "flag", "default"},
      {root.get(), "obj", "default"},
      {root.get(), "empty", ""},
      {root.get(), "missing", "default"},
      {root.get(), "", "default"},
      {nullptr, "name", "default"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonUtils::GetString(c.object, c.member, "default"), c.expected) << c.member;
}

// A string is read up to its first non-digit, so "42abc" gives 42 and "abc" gives 0, not the
// default. The default of -1 is left for missing members and for other types such as true and
// null. Fractions are cut off (7.9 gives 7), and values too large for an int stop at INT_MAX,
// whether they come as the number 1e12 or as the string "99999999999".
TEST(JsonGetInt, TakesNumbersAndDecimalStrings) {
  const JsonPtr root = Parse(R"({"id":"1190538","lead":"42abc","letters":"abc","num":7.9,
      "big":1e12,"neg":-3,"flag":true,"null":null,"huge":"99999999999"})");
  struct Case {
    const cJSON* object;
    std::string member;
    int expected;
  } const cases[] = {
      {root.get(), "id", 1190538},   {root.get(), "ID", 1190538}, {root.get(), "lead", 42},
      {root.get(), "letters", 0},    {root.get(), "num", 7},      {root.get(), "big", INT_MAX},
      {root.get(), "neg", -3},       {root.get(), "flag", -1},    {root.get(), "null", -1},
      {root.get(), "missing", -1},   {root.get(), "", -1},        {nullptr, "id", -1},
      {root.get(), "huge", INT_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JsonUtils::GetInt(c.object, c.member, -1), c.expected) << c.member;
}

// LoadFile and SaveFile take their paths as UTF-8, while the temporary folder gives wide ones.
std::string Utf8(const std::wstring& path) { return Utils::WideToUtf8(path); }

TEST(JsonLoadFile, ParsesWholeFilesAndGivesNullOtherwise) {
  TempFolder temp;
  // The first case's file lies in this subfolder, so it has to exist before the loop writes there.
  CreateDirectoryW((temp / L"Ünïcödé 日本").c_str(), nullptr);
  struct Case {
    std::wstring name;
    const char* content;  // null: no file
    bool parses;
  } const cases[] = {
      {L"Ünïcödé 日本\\manifest.json", R"({"launch":"app.exe"})", true},
      {L"crlf.json", "{\r\n\t\"a\": 1\r\n}\r\n", true},
      {L"empty.json", "", false},
      {L"broken.json", R"({"a":)", false},
      {L"missing.json", nullptr, false},
  };
  for (const auto& c : cases) {
    // An empty content still creates a file, while null creates none: two different ways to get a
    // null tree.
    if (c.content) WriteBytes(temp / c.name, c.content);
    cJSON* root = JsonUtils::LoadFile(Utf8(temp / c.name));
    EXPECT_EQ(root != nullptr, c.parses) << c.name;
    // cJSON_Delete accepts null, so the failing cases need no branch of their own.
    cJSON_Delete(root);
  }
  // The loop's first file is still on disk. It is loaded again to check its content, not just that
  // it parsed.
  cJSON* root = JsonUtils::LoadFile(Utf8(temp / L"Ünïcödé 日本\\manifest.json"));
  EXPECT_EQ(JsonUtils::GetString(root, "launch", ""), "app.exe");
  cJSON_Delete(root);
}

TEST(JsonSaveFile, WritesFormattedWithCrLfAndLoadsBackEqual) {
  TempFolder temp;
  const std::string path = Utf8(temp / L"Ünïcödé Local State");
  WriteBytes(temp / L"Ünïcödé Local State", std::string(5000, ' '));  // longer old content
  const JsonPtr tree = Parse(R"({"os_crypt":{"key":"x\ny"},"profile":{"info_cache":{"Default":{},
      "Profile 1":{"name":"Jöns"}}},"list":[1,2.5,"three",null,true]})");
  ASSERT_TRUE(tree);
  ASSERT_TRUE(JsonUtils::SaveFile(path, tree.get()));

  const std::string written = ReadBytes(temp / L"Ünïcödé Local State");
  // The start of the formatted layout: the brace, a CR LF, and one tab before the first member.
  EXPECT_NE(written.find("{\r\n\t\"os_crypt\":"), std::string::npos) << written;
  // The "key" value holds a line feed, but JSON text writes that as a backslash and an n. Each LF
  // byte found here is therefore a line end of the layout and must follow a CR.
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\n') {
      ASSERT_TRUE(i > 0 && written[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  cJSON* loaded = JsonUtils::LoadFile(path);
  ASSERT_NE(loaded, nullptr);
  // The last argument makes the comparison of member names case-sensitive.
  EXPECT_TRUE(cJSON_Compare(loaded, tree.get(), true));
  cJSON_Delete(loaded);
}

TEST(JsonSaveFile, ReportsWhatItCannotWrite) {
  TempFolder temp;
  const JsonPtr tree = Parse(R"({"a":1})");
  // The parent folder does not exist, and saving does not create it.
  EXPECT_FALSE(JsonUtils::SaveFile(Utf8(temp / L"missing\\x.json"), tree.get()));
  EXPECT_FALSE(JsonUtils::SaveFile(Utf8(temp.path()), tree.get()));  // a folder
  EXPECT_FALSE(JsonUtils::SaveFile(Utf8(temp / L"null.json"), nullptr));
  // The refused null tree must not leave even an empty file behind.
  EXPECT_FALSE(utils_test::Exists(temp / L"null.json"));
}

TEST(FreeJson, DeletesTheTreeAndNullsTheHolder) {
  cJSON* root = cJSON_Parse(R"({"a":[1,2,3]})");
  ASSERT_NE(root, nullptr);
  Utils::FreeJson(&root);
  EXPECT_EQ(root, nullptr);
  Utils::FreeJson(&root);    // a null tree is fine
  Utils::FreeJson(nullptr);  // and so is no holder

  cJSON* guarded = cJSON_Parse("{}");
  {
    // The guard holds the address of the variable, not the tree, and calls FreeJson with that
    // address at the end of the block. It therefore frees whatever the variable holds by then and
    // sets it to null, which is why the variable must outlive the guard.
    std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&guarded, &Utils::FreeJson);
    EXPECT_NE(guarded, nullptr);
  }
  EXPECT_EQ(guarded, nullptr);
}

TEST(BrowserProfiles, ListsInfoCacheMembersInDocumentOrder) {
  struct Case {
    const char* localState;  // null: no file
    std::vector<std::string> expected;
  } const cases[] = {
      {R"({"profile":{"info_cache":{"Profile 2":{},"Default":{"name":"x"},"Pr\u00f6file 3":1}}})",
       {"Profile 2", "Default",
        "Pr\xC3\xB6"
        "file 3"}},
      {R"({"profile":{"info_cache":{}}})", {}},
      {R"({"Profile":{"info_cache":{"Default":{}}}})", {}},  // case-sensitive lookups
      {R"({"profile":{"Info_Cache":{"Default":{}}}})", {}},
      {R"({"profile":{"info_cache":["Default"]}})", {}},
      {R"({"profile":"Default"})", {}},
      {R"({"profile":{"info_cache":)", {}},
      {"", {}},
      {nullptr, {}},
  };
  int index = 0;
  for (const auto& c : cases) {
    TempFolder temp;
    // Each case gets its own folder name. The index is raised here already, so a failure in the
    // first case is reported as 1.
    const std::wstring userData = temp / (L"User Data Ü " + std::to_wstring(index++));
    CreateDirectoryW(userData.c_str(), nullptr);
    if (c.localState) WriteBytes(userData + L"\\Local State", c.localState);
    EXPECT_EQ(Utils::GetBrowserProfiles(userData), c.expected) << index;
    // A closing backslash on the folder must make no difference.
    EXPECT_EQ(Utils::GetBrowserProfiles(userData + L"\\"), c.expected) << index;
  }
}

}  // namespace
