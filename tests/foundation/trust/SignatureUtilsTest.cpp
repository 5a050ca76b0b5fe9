// Authenticode checks of copies of the test child signed at build time with throwaway keys.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/trust/SignatureUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TrustedTestCa.h"

namespace {

std::wstring Fixture(const wchar_t* name) { return testing_support::BinDir() + L"signing\\" + name; }

TEST(VerifyFileSignature, RejectsUnsignedTamperedAndUntrustedFiles) {
  const struct {
    const wchar_t* file;
    int32_t status;
    const wchar_t* signer;
  } cases[] = {
      {L"unsigned.exe", TRUST_E_NOSIGNATURE, L""},
      {L"no-such-file.exe", 0, L""},  // any failure
      {L"tampered.exe", TRUST_E_BAD_DIGEST, nullptr},  // the name may or may not be read
      // Accepted by some WinVerifyTrust implementations; the signer's chain decides.
      {L"selfsigned.exe", CERT_E_UNTRUSTEDROOT, L"Orvik Test Self-Signed Signer"},
      {L"ca-signed.exe", CERT_E_UNTRUSTEDROOT, L"Orvik Test Signer"},
  };
  for (const auto& c : cases) {
    const std::string file = std::string(c.file, c.file + wcslen(c.file));
    std::wstring signer = L"stale";
    const int32_t status = Utils::VerifyFileSignature(Fixture(c.file), &signer);
    EXPECT_NE(status, 0) << file;
    if (c.status != 0) {
      EXPECT_EQ(static_cast<uint32_t>(status), static_cast<uint32_t>(c.status)) << file;
    }
    if (c.signer) {
      EXPECT_EQ(signer, c.signer) << file;
    }
  }
}

TEST(VerifyFileSignature, AcceptsSignerOfTrustedCa) {
  TrustedTestCa ca(Fixture(L"trusted-ca.der"));
  ASSERT_TRUE(ca.added());
  std::wstring signer;
  EXPECT_EQ(Utils::VerifyFileSignature(Fixture(L"trusted-ca-signed.exe"), &signer), 0);
  EXPECT_EQ(signer, L"Orvik Test Trusted Signer");
  // Trust in the signer does not cover a changed file.
  EXPECT_NE(Utils::VerifyFileSignature(Fixture(L"tampered.exe"), &signer), 0);
  // The signed copies still run.
  testing_support::Child child;
  std::wstring commandLine = L"\"" + Fixture(L"trusted-ca-signed.exe") + L"\" exit 5";
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  child.process.reset(pi.hProcess);
  child.thread.reset(pi.hThread);
  EXPECT_EQ(child.WaitForExit(), 5u);
}

// Elevated runs trust only the machine's roots and compare signers by certificate.
TEST(VerifyFileSignatureMachineTrust, OnlyTheMachinesRootsCount) {
  std::ifstream in(std::filesystem::path(Fixture(L"machine-leaf.sha256")));
  std::string thumbprint;
  std::getline(in, thumbprint);
  const struct {
    const char* name;
    TrustedTestCa::Store store;
    int32_t status;
  } cases[] = {
      {"CA in the user's own Root store", TrustedTestCa::Store::kUserOwn, CERT_E_UNTRUSTEDROOT},
      {"CA in the machine's Root store", TrustedTestCa::Store::kMachine, 0},
  };
  // A run stopped halfway may have left the CA in the machine's store. Only taken out: adding it
  // first to remove it again could leave it in the machine's view for the user-store case.
  TrustedTestCa::RemoveLeftover(Fixture(L"machine-ca.der"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedTestCa ca(Fixture(L"machine-ca.der"), c.store);
    ASSERT_TRUE(ca.added());
    ASSERT_EQ(TrustedTestCa::IsInMachineRoot(Fixture(L"machine-ca.der")), c.status == 0)
        << "the case's world: the CA in the machine's Root store only where the case puts it there";
    // The user's roots still count where a run acts for its own user.
    EXPECT_EQ(Utils::VerifyFileSignature(Fixture(L"machine-ca-signed.exe"), nullptr), 0);
    Utils::SignerCertificate signer;
    EXPECT_EQ(static_cast<uint32_t>(
                  Utils::VerifyFileSignatureMachineTrust(Fixture(L"machine-ca-signed.exe"), nullptr, &signer)),
              static_cast<uint32_t>(c.status));
    EXPECT_EQ(signer.name, L"Orvik Test Machine Signer");
    EXPECT_EQ(signer.thumbprint, std::wstring(thumbprint.begin(), thumbprint.end()));
    EXPECT_FALSE(signer.publicKey.empty());
    EXPECT_TRUE(Utils::IsSameSigner(signer, signer));
    // Another CA's signer, and a signer with the same key but no known issuer, are others.
    Utils::SignerCertificate other;
    Utils::VerifyFileSignatureMachineTrust(Fixture(L"ca-signed.exe"), nullptr, &other);
    EXPECT_FALSE(other.thumbprint.empty());
    EXPECT_FALSE(Utils::IsSameSigner(signer, other));
    Utils::SignerCertificate sameKeyNoIssuer = signer;
    sameKeyNoIssuer.issuerThumbprint.clear();
    EXPECT_FALSE(Utils::IsSameSigner(signer, sameKeyNoIssuer));
  }
}

}  // namespace
