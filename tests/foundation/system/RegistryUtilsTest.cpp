// Registry helpers on real keys: each test works below its own HKCU\Software\OrvikTest\<unique>
// key (HKLM for the one HKLM-only reader) and removes it afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/base/ScopedHandle.h"
#include "foundation/system/RegistryUtils.h"

namespace {

// A key path of its own per test, removed with its subtree at the end.
class TestKey {
 public:
  // Only the path is made up here; the key itself appears with the first write. The counter
  // separates keys made within the same clock tick, such as the user and machine keys of one test.
  explicit TestKey(HKEY root = HKEY_CURRENT_USER) : root_(root) {
    static int counter = 0;
    path_ = L"Software\\OrvikTest\\registry-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
  }
  // Removes the key with everything below it. If the test never wrote anything, the call fails on
  // the missing key and that result is ignored.
  ~TestKey() { RegDeleteTreeW(root_, path_.c_str()); }
  const std::wstring& path() const { return path_; }

 private:
  HKEY root_;
  std::wstring path_;
};

// Null buffers ask only whether the value is there, whatever its type or size. A key that cannot
// be opened counts as having no value. The view picks the 64-bit or 32-bit registry; 0 takes the
// program's own.
bool ValueExists(HKEY root, const std::wstring& key, const wchar_t* name, REGSAM view = 0) {
  UniqueHKey k;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, k.put()) != ERROR_SUCCESS)
    return false;
  return RegQueryValueExW(k.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool KeyExists(HKEY root, const std::wstring& key) {
  UniqueHKey k;
  return RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, k.put()) == ERROR_SUCCESS;
}

TEST(RegistryStrings, RoundTripAndDefaults) {
  TestKey key;
  // No level of this path exists yet, so the first write has to create the whole chain of keys.
  const std::wstring sub = key.path() + L"\\created\\on the way";
  // 10240 characters is the longest text the reader must return; one more, written further down,
  // gives the default.
  const std::wstring longText(10240, L'x');
  const struct {
    const wchar_t* name;
    std::wstring value;
  } values[] = {
      {L"plain", L"C:\\Program Files\\KestroDesk"},
      {L"unicode", L"\u684C\u9762 \u00FC\u00F6 \U0001F600"},
      {L"empty", L""},
      {L"longest", longText},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(v.name)));
    ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, sub, v.name, v.value));
    // The default differs from each stored value, so an empty string that was stored is told apart
    // from a value that was not found.
    const std::wstring read = Utils::ReadRegString(HKEY_CURRENT_USER, sub, v.name, L"default");
    // Comparing inside EXPECT_TRUE keeps a failure from printing the 10240 characters; only the
    // length is shown.
    EXPECT_TRUE(read == v.value) << read.size() << " characters";
  }
  // Stored with the terminating NUL.
  DWORD bytes = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, sub.c_str(), L"plain", RRF_RT_REG_SZ, nullptr, nullptr,
                         &bytes),
            ERROR_SUCCESS);
  // The plain value has 27 characters, so with the NUL 28 * 2 = 56 bytes are expected.
  EXPECT_EQ(bytes, (values[0].value.size() + 1) * sizeof(wchar_t));

  // The writer accepts 10241 characters; the limit applies to reading only.
  ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, sub, L"too long", longText + L"y"));
  // Read as UTF-16, the bytes 31 00 00 00 would be the text "1", so getting the default shows that
  // the type is checked.
  ASSERT_TRUE(Utils::WriteRegDword(HKEY_CURRENT_USER, sub, L"number", 0x31));
  const struct {
    HKEY root;
    std::wstring subKey;
    const wchar_t* name;
  } defaults[] = {
      {HKEY_CURRENT_USER, sub, L"missing"},
      {HKEY_CURRENT_USER, key.path() + L"\\missing", L"plain"},
      {nullptr, sub, L"plain"},
      {HKEY_CURRENT_USER, L"", L"plain"},
      {HKEY_CURRENT_USER, sub, L"too long"},
      {HKEY_CURRENT_USER, sub, L"number"},  // a DWORD is no text
  };
  // Each row spoils one thing: the value, the key, the root, an empty path, the length or the
  // type. The caller cannot tell these apart, since the default comes back for each.
  for (const auto& d : defaults) {
    EXPECT_EQ(Utils::ReadRegString(d.root, d.subKey, d.name, L"default"), L"default")
        << testing::PrintToString(d.subKey) << " " << testing::PrintToString(std::wstring(d.name));
  }
}

TEST(RegistryStrings, RefusesNullRootAndEmptyNames) {
  TestKey key;
  // In the registry an empty value name means the key's default value, so the writer has to refuse
  // it itself; Windows would accept it.
  EXPECT_FALSE(Utils::WriteRegString(HKEY_CURRENT_USER, key.path(), L"", L"value"));
  EXPECT_FALSE(Utils::WriteRegString(HKEY_CURRENT_USER, L"", L"name", L"value"));
  EXPECT_FALSE(Utils::WriteRegString(nullptr, key.path(), L"name", L"value"));
  EXPECT_FALSE(Utils::WriteRegDword(HKEY_CURRENT_USER, key.path(), L"", 1));
  EXPECT_FALSE(Utils::WriteRegDword(HKEY_CURRENT_USER, L"", L"name", 1));
  EXPECT_FALSE(Utils::WriteRegDword(nullptr, key.path(), L"name", 1));
  // Nothing was written, not even the key's default value.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key.path()));
}

TEST(RegistryDwords, WriteAndReadBackUnderLocalMachine) {
  TestKey user;
  // The largest DWORD shows that all 32 bits are stored unchanged.
  ASSERT_TRUE(Utils::WriteRegDword(HKEY_CURRENT_USER, user.path(), L"count", 0xFFFFFFFFu));
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, user.path().c_str(), L"count", RRF_RT_REG_DWORD,
                         nullptr, &value, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 0xFFFFFFFFu);

  // The DWORD reader always looks under HKEY_LOCAL_MACHINE (writable: Wine's user is an admin).
  TestKey machine(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(Utils::WriteRegDword(HKEY_LOCAL_MACHINE, machine.path(), L"Installed", 7));
  ASSERT_TRUE(Utils::WriteRegString(HKEY_LOCAL_MACHINE, machine.path(), L"Text", L"7"));
  EXPECT_EQ(Utils::ReadRegDword(machine.path(), L"Installed"), 7u);
  // The text "7" is not converted to a number. Zero stands for a wrong type, a missing value and
  // an empty name alike, so a caller cannot tell these from a stored 0.
  EXPECT_EQ(Utils::ReadRegDword(machine.path(), L"Text"), 0u);
  EXPECT_EQ(Utils::ReadRegDword(machine.path(), L"missing"), 0u);
  EXPECT_EQ(Utils::ReadRegDword(machine.path(), L""), 0u);
  EXPECT_EQ(Utils::ReadRegDword(L"", L"Installed"), 0u);
  // The value does exist under the user's root, as 0xFFFFFFFF, so a reader that looked there would
  // not return 0.
  EXPECT_EQ(Utils::ReadRegDword(user.path(), L"count"), 0u);  // not under HKCU
  // The helpers use the program's own (64-bit) view; the 32-bit view does not see the value.
  EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, machine.path(), L"Installed", KEY_WOW64_64KEY));
  // This needs HKEY_LOCAL_MACHINE: its Software branch is kept apart for 32-bit programs, while
  // the one under HKEY_CURRENT_USER is shared by both views.
  EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, machine.path(), L"Installed", KEY_WOW64_32KEY));
}

TEST(RegistryDelete, ValuesAndWholeSubtrees) {
  TestKey key;
  // Key a gets two values of its own and a chain of subkeys, so deleting one value and deleting
  // the whole node can be told apart.
  const std::wstring deep = key.path() + L"\\a\\b\\c";
  ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, deep, L"leaf", L"1"));
  ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key.path() + L"\\a", L"keep", L"1"));
  ASSERT_TRUE(Utils::WriteRegString(HKEY_CURRENT_USER, key.path() + L"\\a", L"drop", L"1"));

  EXPECT_TRUE(Utils::DeleteRegValue(key.path() + L"\\a", L"drop"));
  EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, key.path() + L"\\a", L"drop"));
  EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, key.path() + L"\\a", L"keep"));
  // Deleting a value that is already gone is a failure here, unlike deleting a missing folder with
  // DeleteDirRecursive.
  EXPECT_FALSE(Utils::DeleteRegValue(key.path() + L"\\a", L"drop"));  // already gone
  EXPECT_FALSE(Utils::DeleteRegValue(key.path() + L"\\a", L""));
  EXPECT_FALSE(Utils::DeleteRegValue(L"", L"keep"));

  // An empty path would name the root itself, and a recursive delete would then reach the user's
  // whole registry branch.
  EXPECT_FALSE(Utils::DeleteRegNode(HKEY_CURRENT_USER, L""));
  EXPECT_FALSE(Utils::DeleteRegNode(nullptr, key.path() + L"\\a"));
  // Key a still holds a value and the subkeys b and c, so this succeeds only if the deletion is
  // recursive. The parent key must stay.
  EXPECT_TRUE(Utils::DeleteRegNode(HKEY_CURRENT_USER, key.path() + L"\\a"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key.path() + L"\\a"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key.path()));
  EXPECT_FALSE(Utils::DeleteRegNode(HKEY_CURRENT_USER, key.path() + L"\\a"));
}

// This test works on the user's real compatibility key and not below a TestKey, so it has to
// remove its own entry at the end.
TEST(RegistryAppCompat, MarksTheOwnExecutable) {
  const wchar_t* persisted =
      L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility "
      L"Assistant\\Persisted";
  wchar_t self[MAX_PATH] = {};
  // The full path of the running program is the name of the value that the helper writes.
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Windows keeps this key; a fresh Wine prefix may lack it, and the helper never creates it.
  UniqueHKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, persisted, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_TRUE(Utils::AddAppCompatFlagsEntry());
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, self, RRF_RT_REG_DWORD, nullptr, &value, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  // Only the value is removed; the key stays because other programs' entries may be in it.
  RegDeleteValueW(key.get(), self);
}

}  // namespace
