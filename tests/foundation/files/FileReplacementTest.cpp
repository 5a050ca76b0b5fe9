// Both writers that replace a file whole (the journal's and the one that writes the programs out
// of the installer's resources) in a folder where killed writers left their temporaries: under
// the name the next writer picks (process ids come back), read-only, or still held open by
// another process. The write never fails for that, and what ended writers left goes with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "foundation/files/FileUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPlain = 201;  // resources/ResourceFixtures.rc

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::wstring> Names(const std::wstring& folder) {
  std::set<std::wstring> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().wstring());
  return names;
}

void Plant(const std::wstring& path, bool readOnly) {
  std::ofstream(fs::path(path), std::ios::binary) << "half a program";
  if (readOnly) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
}

// The names this process's writers pick next, as a killed writer with the same process id left
// them ("<target>.<pid>-<n>.tmp").
std::set<std::wstring> OwnNextNames(const std::wstring& file, int count) {
  std::set<std::wstring> names;
  wchar_t suffix[48] = {};
  for (int n = 0; n < count; ++n) {
    swprintf(suffix, 48, L".%lx-%x.tmp", GetCurrentProcessId(), n);
    names.insert(file + suffix);
  }
  return names;
}

TEST(FileReplacement, TemporariesOfKilledWritersNeitherBlockTheNextWriteNorOutliveIt) {
  const struct {
    const char* what;
    std::function<bool(const std::wstring&)> write;
    std::string written;
  } writers[] = {
      {"journal writer", [](const std::wstring& t) { return Utils::ReplaceFileWhole(t, "new bytes"); }, "new bytes"},
      {"resource writer", [](const std::wstring& t) { return Utils::ReleaseResourceToFile(kPlain, L"BIN", t) == 0; },
       "plain resource bytes\n"},
  };
  const struct {
    const char* what;
    bool readOnly;
    bool heldByAnother;  // one more leftover, which another process keeps open
  } worlds[] = {
      {"leftovers of ended writers", false, false},
      {"read-only leftovers", true, false},
      {"one leftover held open by another process", true, true},
  };
  const std::wstring file = L"uninstall.exe";
  // Names beside the target that are no writer's temporaries: they stay.
  const std::set<std::wstring> others = {file + L".aside", file + L".tmp-12x", file + L".refused",
                                         L"KestroDesk.exe.c8-0.tmp", file + L".zz-1.tmp"};
  for (const auto& writer : writers) {
    for (const auto& world : worlds) {
      SCOPED_TRACE(std::string(writer.what) + ", " + world.what);
      ScratchFolder scratch(L"replace");
      const std::wstring target = scratch / file;
      Plant(target, false);
      std::set<std::wstring> leftovers = OwnNextNames(file, 256);
      leftovers.insert(file + L".c8-0.tmp");
      leftovers.insert(file + L".tmp-4242");  // the journal writer's older name
      for (const std::wstring& name : leftovers) Plant(scratch / name, world.readOnly);
      for (const std::wstring& name : others) Plant(scratch / name, false);

      testing_support::Child holder;
      const std::wstring held = file + L".1f-3.tmp";
      if (world.heldByAnother) {
        Plant(scratch / held, false);
        ASSERT_TRUE(testing_support::StartChild(L"sleep", &holder));
        HANDLE mine = CreateFileW((scratch / held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(mine, INVALID_HANDLE_VALUE);
        HANDLE theirs = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), mine, holder.process.get(), &theirs, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
      }

      ASSERT_TRUE(writer.write(target)) << GetLastError();
      EXPECT_EQ(ReadBytes(target), writer.written);
      std::set<std::wstring> expected = others;
      expected.insert(file);
      if (world.heldByAnother) expected.insert(held);
      EXPECT_EQ(Names(scratch.path()), expected);

      if (!world.heldByAnother) continue;
      // Once its holder has ended, the next successful write takes it too.
      TerminateProcess(holder.process.get(), 0);
      WaitForSingleObject(holder.process.get(), INFINITE);
      ASSERT_TRUE(writer.write(target)) << GetLastError();
      expected.erase(held);
      EXPECT_EQ(Names(scratch.path()), expected);
    }
  }
}

}  // namespace
