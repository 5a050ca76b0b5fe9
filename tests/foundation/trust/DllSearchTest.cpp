// Library loads limited to System32: the load helper, the delay-load hook, and what the built
// programs carry in their images.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/trust/DllSearch.h"
#include "foundation/trust/SignatureUtils.h"
#include "foundation/ui/SkinBuilder.h"
#include "tests/support/ChildProcess.h"

namespace {

using testing_support::BinDir;
using testing_support::EqualNoCase;

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

bool InSystemFolder(HMODULE module) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring path = ModulePath(module);
  const std::wstring dir = std::wstring(system) + L"\\";
  return path.size() > dir.size() && EqualNoCase(path.substr(0, dir.size()), dir);
}

// A PE32+ image read from disk, enough to list its imports and its load configuration.
class PeFile {
 public:
  explicit PeFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < sizeof(IMAGE_DOS_HEADER)) return;
    const auto* dos = At<IMAGE_DOS_HEADER>(0);
    nt_ = At<IMAGE_NT_HEADERS64>(dos->e_lfanew);
    if (nt_ && (nt_->Signature != IMAGE_NT_SIGNATURE ||
                nt_->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC))
      nt_ = nullptr;
  }
  bool ok() const { return nt_ != nullptr; }

  std::vector<std::string> ImportedDlls() const {
    std::vector<std::string> names;
    const auto& dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (size_t offset = RvaToOffset(dir.VirtualAddress); offset;
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(offset);
      if (!entry || entry->Name == 0) break;
      const size_t name = RvaToOffset(entry->Name);
      if (!name) break;
      names.emplace_back(&bytes_[name], strnlen(&bytes_[name], bytes_.size() - name));
    }
    return names;
  }

  std::optional<WORD> DependentLoadFlags() const {
    const auto& dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    const size_t offset = RvaToOffset(dir.VirtualAddress);
    if (!offset || dir.Size < 0x50) return std::nullopt;
    const auto* config = At<IMAGE_LOAD_CONFIG_DIRECTORY64>(offset);
    if (!config || config->Size < 0x50) return std::nullopt;
    WORD flags = 0;
    std::memcpy(&flags, &bytes_[offset + 0x4E], sizeof(flags));  // DependentLoadFlags
    return flags;
  }

 private:
  template <class T>
  const T* At(size_t offset) const {
    return offset + sizeof(T) <= bytes_.size() ? reinterpret_cast<const T*>(&bytes_[offset]) : nullptr;
  }
  size_t RvaToOffset(DWORD rva) const {
    if (rva == 0) return 0;
    const auto* sections = IMAGE_FIRST_SECTION(nt_);
    const size_t first = reinterpret_cast<const char*>(sections) - bytes_.data();
    for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; ++i) {
      const auto* s = At<IMAGE_SECTION_HEADER>(first + i * sizeof(IMAGE_SECTION_HEADER));
      if (!s) return 0;
      const DWORD size = std::max<DWORD>(s->Misc.VirtualSize, s->SizeOfRawData);
      if (rva >= s->VirtualAddress && rva < s->VirtualAddress + size)
        return s->PointerToRawData + (rva - s->VirtualAddress);
    }
    return 0;
  }

  std::vector<char> bytes_;
  const IMAGE_NT_HEADERS64* nt_ = nullptr;
};

bool ImportsAny(const PeFile& pe, const std::vector<std::string>& dlls) {
  for (const std::string& imported : pe.ImportedDlls())
    for (const std::string& dll : dlls)
      if (_stricmp(imported.c_str(), dll.c_str()) == 0) return true;
  return false;
}

TEST(LoadSystemLibrary, LoadsFromSystemFolderOnly) {
  UniqueModule version(Utils::LoadSystemLibrary(L"version.dll"));
  ASSERT_TRUE(version);
  EXPECT_TRUE(InSystemFolder(version.get())) << ModulePath(version.get());
  // orvik_probe.dll lies beside this program: System32 has none, the ordinary search finds it.
  // (In this order: a library already loaded is found by its name whatever the search.)
  UniqueModule restricted(Utils::LoadSystemLibrary(L"orvik_probe.dll"));
  EXPECT_FALSE(restricted);
  UniqueModule beside(LoadLibraryW(L"orvik_probe.dll"));
  EXPECT_TRUE(beside);
}

TEST(DelayLoadNotifyHook, ResolvesLibrariesFromSystemFolder) {
  EXPECT_EQ(__pfnDliNotifyHook2, &DelayLoadNotifyHook);
  const struct {
    unsigned notification;
    const char* dll;
    bool loads;
  } cases[] = {
      {dliNotePreLoadLibrary, "version.dll", true},
      {dliNotePreLoadLibrary, "xmllite.dll", true},        // no KnownDLL: System32's all the same
      {dliNotePreLoadLibrary, "orvik_probe.dll", false},   // only beside the program
      {dliNotePreLoadLibrary, "orvik_no_such.dll", false},
      {dliStartProcessing, "version.dll", false},          // other notifications: default handling
      {dliNotePreGetProcAddress, "version.dll", false},
      {dliFailLoadLib, "version.dll", false},
  };
  for (const auto& c : cases) {
    DelayLoadInfo info = {};
    info.cb = sizeof(info);
    info.szDll = c.dll;
    HMODULE module = reinterpret_cast<HMODULE>(DelayLoadNotifyHook(c.notification, &info));
    EXPECT_EQ(module != nullptr, c.loads) << c.dll << " " << c.notification;
    if (module) {
      EXPECT_TRUE(InSystemFolder(module));
      FreeLibrary(module);
    }
  }
}

TEST(DelayLoad, SignatureLibrariesLoadOnFirstUseFromSystemFolder) {
  // This test program links them as the programs do: as delay imports.
  PeFile self(BinDir() + L"process_tests.exe");
  ASSERT_TRUE(self.ok());
  EXPECT_FALSE(ImportsAny(self, {"wintrust.dll", "crypt32.dll"}));
  std::wstring signer;
  Utils::VerifyFileSignature(BinDir() + L"signing\\unsigned.exe", &signer);
  HMODULE wintrust = GetModuleHandleW(L"wintrust.dll");
  ASSERT_NE(wintrust, nullptr);
  EXPECT_TRUE(InSystemFolder(wintrust)) << ModulePath(wintrust);
}

TEST(DelayLoad, ProgramsLimitLoadTimeImportsToSystemFolder) {
  const struct {
    const wchar_t* program;
    std::vector<std::string> delayed;
  } cases[] = {
      {L"OrvikDownloader.exe",
       {"gdiplus.dll", "imm32.dll", "wintrust.dll", "ws2_32.dll", "iphlpapi.dll", "crypt32.dll",
        "bcrypt.dll", "winhttp.dll", "xmllite.dll"}},
      {L"OrvikUninstaller.exe",
       {"gdiplus.dll", "imm32.dll", "ws2_32.dll", "crypt32.dll", "bcrypt.dll", "wintrust.dll", "xmllite.dll"}},
      {L"OrvikLauncher.exe", {"crypt32.dll", "bcrypt.dll", "wintrust.dll"}},
  };
  for (const auto& c : cases) {
    PeFile pe(BinDir() + c.program);
    ASSERT_TRUE(pe.ok());
    EXPECT_FALSE(ImportsAny(pe, c.delayed)) << "a delay-loaded library is a load-time import";
    EXPECT_TRUE(ImportsAny(pe, {"kernel32.dll"}));
    EXPECT_EQ(pe.DependentLoadFlags(), std::optional<WORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
  }
}

// The skins' XML reader is no KnownDLL: where the dependent-load flag is not honoured, a
// load-time import would be found beside an elevated copy in a user folder first. It is a delay
// import of the programs, and of this test program, whose first skin read loads it through the
// hook from System32.
TEST(DelayLoad, XmlReaderLoadsOnFirstUseFromSystemFolder) {
  for (const wchar_t* program : {L"OrvikDownloader.exe", L"OrvikUninstaller.exe", L"process_tests.exe"}) {
    PeFile pe(BinDir() + program);
    ASSERT_TRUE(pe.ok());
    EXPECT_FALSE(ImportsAny(pe, {"xmllite.dll"})) << "xmllite.dll is a load-time import of " << program;
  }
  const std::string notXml = "<";
  ui::SkinBuilder builder;
  EXPECT_EQ(builder.BuildFromText(std::vector<unsigned char>(notXml.begin(), notXml.end()), nullptr), nullptr);
  EXPECT_NE(builder.GetError(), L"the XML reader cannot be created");
  HMODULE xmllite = GetModuleHandleW(L"xmllite.dll");
  ASSERT_NE(xmllite, nullptr);
  EXPECT_TRUE(InSystemFolder(xmllite)) << ModulePath(xmllite);
}

}  // namespace
