// Offline installers: the trailer read on crafted files, then the installer program's "pack",
// "unpack" and "unzip" commands on copies of the real installer in scratch folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/text/StringUtils.h"
#include "installer/modes/OfflinePackage.h"
#include "installer/package/PackageInstall.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/store/TelemetryStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsService.h"
#include "tests/support/OwnLocalAppData.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

// Installer runs keep what they write below the local application data folder (the telemetry
// client's storage among it) in a folder of this test process's own.
const installer_test::OwnLocalAppData g_ownLocalAppData;

using https_test::ReadText;
using https_test::WriteText;
using testing_support::BinDir;

std::string Trailer(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

struct TrailerRead {
  int64_t result = 0;
  int64_t position = -1;
  std::vector<std::wstring> failures;
};

TrailerRead ReadTrailerOf(const std::wstring& path) {
  TrailerRead read;
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  read.result = InstallUtils::ReadPackZipTrailer(file.get(), [&](int value, const std::wstring& message) {
    EXPECT_EQ(value, -1);
    read.failures.push_back(message);
  });
  LARGE_INTEGER zero = {};
  LARGE_INTEGER at = {};
  if (SetFilePointerEx(file.get(), zero, &at, FILE_CURRENT)) read.position = at.QuadPart;
  return read;
}

// A small x64 executable image: headers of 0x200 bytes and one section of 0x100 raw bytes behind
// them (0x300 in all), and, with <certificate>, a certificate table of that many bytes behind the
// section, its last bytes zero as a signature's padding is.
std::string SmallExecutable(uint32_t certificate = 0) {
  std::string image(0x300 + certificate, '\0');
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(image.data());
  dos->e_magic = IMAGE_DOS_SIGNATURE;
  dos->e_lfanew = 0x80;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(image.data() + 0x80);
  nt->Signature = IMAGE_NT_SIGNATURE;
  nt->FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
  nt->FileHeader.NumberOfSections = 1;
  nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
  nt->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  nt->OptionalHeader.SizeOfHeaders = 0x200;
  nt->OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
  if (certificate) nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY] = {0x300, certificate};
  auto* section = reinterpret_cast<IMAGE_SECTION_HEADER*>(nt + 1);
  section->PointerToRawData = 0x200;
  section->SizeOfRawData = 0x100;
  for (uint32_t i = 0x200; i < 0x300 + certificate - 8; ++i) image[i] = static_cast<char>(0x41 + i % 26);
  return image;
}

// <image> with a COFF string table behind its section holding <names>, as a stripped program
// keeps for its long section names.
std::string WithStringTable(std::string image, const std::string& names) {
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(image.data() + 0x80);
  nt->FileHeader.PointerToSymbolTable = static_cast<DWORD>(image.size());
  const uint32_t length = static_cast<uint32_t>(4 + names.size());
  return image + std::string(reinterpret_cast<const char*>(&length), 4) + names;
}

TEST(PackZipTrailer, ReadsTheExecutableLengthOrSaysWhyNot) {
  ScratchFolder scratch(L"trailer");
  const std::string exe = SmallExecutable();
  const std::string signedExe = SmallExecutable(0x40);
  const std::string zip = "PK\x03\x04 package bytes";
  const struct {
    const char* label;
    std::string bytes;
    int64_t result;
    const wchar_t* failure;  // the callback's message, when it fails
  } cases[] = {
      {"offline installer", exe + zip + Trailer(0x300), 0x300, nullptr},
      {"signed offline installer", signedExe + zip + Trailer(0x340), 0x340, nullptr},
      // A plain signed installer ends in its signature's zero padding: an offset of 0.
      {"plain signed installer", signedExe, -7, L"exeSize 0 lies inside the installer image of 832 bytes"},
      // A plain stripped installer ends in its debug link's section name: "ink\0" is 7040617.
      {"plain stripped installer", WithStringTable(exe, std::string(".gnu_debuglink\0", 15)), -7,
       L"exeSize 7040617 lies inside the installer image of 787 bytes"},
      {"stripped offline installer", WithStringTable(exe, std::string(".gnu_debuglink\0", 15)) + zip + Trailer(787),
       787, nullptr},
      {"trailer of 0", exe + zip + Trailer(0), -7, L"exeSize 0 lies inside the installer image of 768 bytes"},
      {"offset inside the sections", exe + zip + Trailer(0x2FF), -7,
       L"exeSize 767 lies inside the installer image of 768 bytes"},
      {"offset inside the signature", signedExe + zip + Trailer(0x320), -7,
       L"exeSize 800 lies inside the installer image of 832 bytes"},
      {"no executable", std::string(300, 'E') + zip + Trailer(300), -7,
       L"exeSize 300 lies inside the installer image of 0 bytes"},
      {"no ZIP at the offset", exe + "not a zip at all" + Trailer(0x300), -8, L"no ZIP at offset 768"},
      {"nothing between offset and trailer", exe + Trailer(0x300), -8, L"no ZIP at offset 768"},
      {"length not below the size", exe + Trailer(0x304), -5, L"invalid exeSize 772 >= 772"},
      {"plain file", exe + "\xff\xff\xff\x7f", -5, L"invalid exeSize 2147483647 >= 772"},
      {"nine bytes", std::string(9, 'E'), -2, L"GetFileSize failed, error=0"},
      {"empty", std::string(), -2, L"GetFileSize failed, error=0"},
  };
  for (const auto& c : cases) {
    const std::wstring path = scratch / L"file.bin";
    WriteText(path, c.bytes);
    const TrailerRead read = ReadTrailerOf(path);
    EXPECT_EQ(read.result, c.result) << c.label;
    if (c.failure) {
      ASSERT_EQ(read.failures.size(), 1u) << c.label;
      EXPECT_EQ(read.failures[0], c.failure) << c.label;
    } else {
      EXPECT_TRUE(read.failures.empty()) << c.label;
      EXPECT_EQ(read.position, c.result) << c.label << ": the package starts here";
    }
  }
}

using testing_support::RunToEnd;

// A copy of an installer program in "<scratch>\top\mid\bin", where "pack" looks two folders up
// for "orvik.zip".
class InstallerCopy {
 public:
  explicit InstallerCopy(const wchar_t* program = L"OrvikDownloader.exe") : scratch_(L"offline") {
    bin_ = scratch_ / L"top\\mid\\bin";
    fs::create_directories(bin_);
    exe_ = bin_ + L"\\" + program;
    EXPECT_TRUE(CopyFileW((BinDir() + program).c_str(), exe_.c_str(), FALSE));
  }
  int Run(const std::wstring& command, const std::wstring& exe = L"") const {
    return RunToEnd(exe.empty() ? exe_ : exe,
                 L"--command=" + command + L" --disallow_encode_log --log_dir=\"" + scratch_.path() + L"\"");
  }
  std::string Log() const { return ReadText(scratch_ / L"KestroDesk-installer.log"); }
  const std::wstring& exe() const { return exe_; }
  std::wstring In(const std::wstring& name) const { return bin_ + L"\\" + name; }
  std::wstring Top(const std::wstring& name) const { return scratch_ / (L"top\\" + name); }
  const std::wstring& Scratch() const { return scratch_.path(); }

 private:
  ScratchFolder scratch_;
  std::wstring bin_;
  std::wstring exe_;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(OfflineInstaller, PackAppendsThePackageAndTheTrailerAndUnpackFindsIt) {
  InstallerCopy installer;
  const std::string exe = ReadText(installer.exe());
  const std::string zip = ReadText(BinDir() + L"quiet_fixtures\\old.zip");
  WriteText(installer.Top(L"orvik.zip"), zip);

  // Twice: the second run starts again from a fresh copy of the installer.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(installer.Run(L"pack"), 0) << installer.Log();
    EXPECT_EQ(ReadText(installer.In(L"output.exe")), exe + zip + Trailer(static_cast<uint32_t>(exe.size())))
        << "run " << run;
  }
  EXPECT_TRUE(Contains(installer.Log(), "CApplication::_RunPackZip"));

  // The offline installer runs, finds its package and writes nothing.
  EXPECT_EQ(installer.Run(L"unpack", installer.In(L"output.exe")), 0) << installer.Log();
  EXPECT_FALSE(fs::exists(installer.In(L"output.zip")));

  // A package named on the command line.
  const std::wstring other = installer.Scratch() + L"\\other.zip";
  WriteText(other, "PK other");
  ASSERT_EQ(RunToEnd(installer.exe(), L"--command=pack --orvik_zip=\"" + other + L"\" --disallow_encode_log"), 0);
  EXPECT_EQ(ReadText(installer.In(L"output.exe")), exe + "PK other" + Trailer(static_cast<uint32_t>(exe.size())));
}

TEST(OfflineInstaller, PackWithoutAPackageWritesNothingAndAPlainInstallerFailsUnpack) {
  InstallerCopy installer;
  EXPECT_EQ(installer.Run(L"pack"), -1);
  EXPECT_FALSE(fs::exists(installer.In(L"output.exe")));
  EXPECT_TRUE(Contains(installer.Log(), "CApplication::_RunPackZip, orvikZipPath not exists"));

  // A package too large for the 32-bit trailer (a sparse file): refused before anything is
  // appended, so no unreadable offline installer comes out.
  {
    UniqueHandle big(CreateFileW(installer.Top(L"orvik.zip").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(big);
    LARGE_INTEGER size = {};
    size.QuadPart = 0x100000000LL;
    ASSERT_TRUE(SetFilePointerEx(big.get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(big.get()));
  }
  EXPECT_EQ(installer.Run(L"pack"), -5);
  EXPECT_EQ(ReadText(installer.In(L"output.exe")), ReadText(installer.exe()));
  DeleteFileW(installer.Top(L"orvik.zip").c_str());

  // Four bytes appended to a plain installer that read as a length beyond its size.
  const std::wstring plain = installer.In(L"plain.exe");
  WriteText(plain, ReadText(installer.exe()) + "\xff\xff\xff\xff");
  EXPECT_EQ(installer.Run(L"unpack", plain), InstallUtils::kTrailerInvalidExeSize);
  EXPECT_TRUE(Contains(installer.Log(), "CApplication::_RunUnpack faied, invalid exeSize -1 >="))
      << installer.Log();
}

// A signed installer's last bytes are its signature's padding, not a trailer; packed, the same
// installer carries its package behind the signature and finds it.
TEST(OfflineInstaller, UnpackRefusesASignedInstallerAndFindsThePackageItWasPackedWith) {
  InstallerCopy installer;
  const std::wstring signedExe = installer.In(L"signed.exe");
  ASSERT_TRUE(CopyFileW((BinDir() + L"quiet_fixtures\\signed\\OrvikDownloader.exe").c_str(), signedExe.c_str(), FALSE));
  EXPECT_EQ(installer.Run(L"unpack", signedExe), InstallUtils::kTrailerInsideImage) << installer.Log();
  EXPECT_TRUE(Contains(installer.Log(), "lies inside the installer image")) << installer.Log();

  WriteText(installer.Top(L"orvik.zip"), ReadText(BinDir() + L"quiet_fixtures\\old.zip"));
  ASSERT_EQ(installer.Run(L"pack", signedExe), 0) << installer.Log();
  EXPECT_EQ(installer.Run(L"unpack", installer.In(L"output.exe")), 0) << installer.Log();
}

TEST(OfflineInstaller, UnzipUnpacksTheCarriedPackageThenSignalsTheCaller) {
  const std::wstring eventName = L"KestroDeskRunExeUnzipSuccessEvent";
  UniqueHandle done(CreateEventW(nullptr, FALSE, FALSE, eventName.c_str()));
  ASSERT_TRUE(done);

  // Without "dest_dir": beside the installer, named after it.
  InstallerCopy offline(L"OrvikDownloader_offline.exe");
  ASSERT_EQ(offline.Run(L"unzip"), 2) << offline.Log();
  const std::wstring target = offline.In(L"OrvikDownloader_offline_Unzip");
  EXPECT_TRUE(fs::exists(target + L"\\manifest.json"));
  EXPECT_TRUE(fs::exists(target + L"\\launch\\uninstall.exe"));
  EXPECT_TRUE(fs::exists(target + L"\\launch\\KestroDesk.exe"));
  EXPECT_EQ(WaitForSingleObject(done.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(Contains(offline.Log(), "RunUnzip done, 2"));

  const std::wstring named = offline.Scratch() + L"\\named target";
  ASSERT_EQ(RunToEnd(offline.exe(), L"--command=unzip --dest_dir=\"" + named + L"\" --disallow_encode_log"), 2);
  EXPECT_TRUE(fs::exists(named + L"\\manifest.json"));
  EXPECT_EQ(WaitForSingleObject(done.get(), 0), WAIT_OBJECT_0);

  // The shipped installer carries no package: the failure to write it out is the result, and
  // nothing is signalled.
  InstallerCopy online;
  EXPECT_EQ(online.Run(L"unzip"), InstallUtils::kInstallReleaseFailed) << online.Log();
  EXPECT_TRUE(Contains(online.Log(), "RunUnzip done, -10"));
  EXPECT_EQ(WaitForSingleObject(done.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(fs::exists(online.In(L"OrvikDownloader_Unzip\\launch")));
}

// Runs that return from their mode end at once, whatever the telemetry client they started is
// doing (here: registering with a service that is not there, the sender waiting for a device
// id); the first run's cdid is on disk by then and the next run keeps it.
TEST(OfflineInstaller, RunsWithTheClientRunningEndAndKeepTheirCdidOnDisk) {
  installer_test::OwnLocalAppData localAppData;
  InstallerCopy installer;
  const struct {
    const wchar_t* command;
    int exitCode;
  } runs[] = {{L"pack", -1}, {L"msi_install", -1001}, {L"pack", -1}};
  std::string cdid;
  for (const auto& run : runs) {
    const std::string name = Utils::WideToUtf8(run.command);
    EXPECT_EQ(installer.Run(run.command), run.exitCode) << name << "\n" << installer.Log();
    const std::string bytes = ReadText(localAppData.ClientStorage() + L"\\" + Utils::Utf8ToWide(telemetry::kCacheFileName));
    const auto map = telemetry::TelemetryStore::decode(bytes).map;
    ASSERT_TRUE(map.count("cdid")) << name;
    const std::string stored = telemetry::decode_text(map.at("cdid")).value_or("");
    EXPECT_EQ(stored.size(), 36u) << name;
    if (cdid.empty()) cdid = stored;
    EXPECT_EQ(stored, cdid) << name << ": later runs keep the first run's cdid";
  }
}

}  // namespace
