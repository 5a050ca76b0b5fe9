// User-data clearing keeps the profiles that "Local State" names (plain names only), their
// kept files and the product's own entries, and shrinks "Local State" and the repair record.
#include <gtest/gtest.h>

#include <cJSON.h>

#include "foundation/product/journal/UserDataReset.h"
#include "tests/support/PackageTestSupport.h"

using namespace package_test;

namespace {

TEST(ClearUserData, KeepsNamedProfilesAndProductFilesOnly) {
  ScratchFolder scratch(L"userdata");
  const std::wstring data = scratch / L"User Data";
  // The members "a" to "h" are filler that clearing has to drop. Two info_cache names climb out of
  // the data folder, one with a backslash and one with a slash: from "User Data" both lead to the
  // sibling "outside", whose keep.txt would be at risk if such a name were taken for a profile.
  WriteBytes(data + L"\\Local State",
             R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"os_crypt":{"key":"k"},)"
             R"("profile":{"info_cache":{"Default":{},"Profile 1":{},"..\\outside":{},"../outside":{}}}})");
  WriteBytes(data + L"\\Default\\Bookmarks", "b");
  WriteBytes(data + L"\\Default\\History", "h");
  WriteBytes(data + L"\\Default\\Cache\\data_0", "c");
  WriteBytes(data + L"\\Default\\Preferences", "p");
  WriteBytes(data + L"\\Profile 1\\Network\\Cookies", "n");
  // Bookmarks survives in Default, but here the whole folder has to go, because info_cache does
  // not name "Unnamed".
  WriteBytes(data + L"\\Unnamed\\Bookmarks", "u");
  WriteBytes(data + L"\\sdk_storage\\s", "s");
  WriteBytes(data + L"\\Crashpad\\c", "c");
  WriteBytes(data + L"\\channel_name", "beta");
  WriteBytes(data + L"\\GrShaderCache\\x", "x");
  WriteBytes(data + L"\\loose.txt", "x");
  WriteBytes(data + L"\\repair\\record.json", R"({"last_chromium_version":"120.0.1","other":1})");
  WriteBytes(scratch / L"outside\\keep.txt", "keep");

  EXPECT_TRUE(ProjUtils::ClearUserData(data));
  // The lists compare in order, and capitals sort before small letters, so "Profile 1" comes ahead
  // of "channel_name".
  EXPECT_EQ(Children(data), (std::vector<std::wstring>{L"Crashpad", L"Default", L"Local State", L"Profile 1",
                                                       L"channel_name", L"repair", L"sdk_storage"}));
  EXPECT_EQ(Children(data + L"\\Default"), (std::vector<std::wstring>{L"Bookmarks", L"History"}));
  EXPECT_EQ(Children(data + L"\\Profile 1"), std::vector<std::wstring>{L"Network"});
  EXPECT_EQ(ReadBytes(scratch / L"outside\\keep.txt"), "keep");

  cJSON* state = cJSON_Parse(ReadBytes(data + L"\\Local State").c_str());
  ASSERT_NE(state, nullptr);
  std::vector<std::string> members;
  // cJSON links members in the order of the text, so the comparison below checks their order as
  // well as their names.
  for (cJSON* item = state->child; item; item = item->next) members.push_back(item->string);
  EXPECT_EQ(members, (std::vector<std::string>{"os_crypt", "profile"}));
  cJSON_Delete(state);
  cJSON* record = cJSON_Parse(ReadBytes(data + L"\\repair\\record.json").c_str());
  ASSERT_NE(record, nullptr);
  // The version is emptied but its member stays, and the unrelated "other" keeps its value.
  EXPECT_STREQ(cJSON_GetObjectItem(record, "last_chromium_version")->valuestring, "");
  EXPECT_EQ(cJSON_GetObjectItem(record, "other")->valueint, 1);
  cJSON_Delete(record);
}

TEST(ClearUserData, MissingRepairRecordIsNotCreated) {
  ScratchFolder scratch(L"userdata2");
  // The folder exists beforehand, so a record written by mistake would show up in it.
  fs::create_directories(scratch / L"repair");
  ProjUtils::UpdateRepairRecord(scratch.path(), "");
  EXPECT_TRUE(Children(scratch / L"repair").empty());
}

TEST(ClearUserData, ProfileNamesMustBePlainFolderNames) {
  // "C:x" is relative to a drive, "nul" is a device, and "." or an empty name would mean the data
  // folder itself.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"Default", true}, {L"Profile 1", true}, {L"..", false}, {L"../x", false}, {L"a\\b", false},
      {L"C:x", false},    {L"", false},         {L"nul", false}, {L".", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(ProjUtils::IsPlainProfileName(name), plain) << Narrow(name);
}

}  // namespace
