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

// Elevated runs trust only the machine's roots and compare signers by their decoded subject.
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
    // The subject as decoded, identity attributes only, grouped in their fixed order.
    const std::vector<Utils::SubjectAttribute> identity = {
        {"2.5.4.3", L"Orvik Test Machine Signer"}, {"2.5.4.10", L"Orvik Test Publisher GmbH"},
        {"2.5.4.7", L"Frankfurt am Main"},         {"2.5.4.8", L"Hessen"},
        {"2.5.4.6", L"DE"},                        {"2.5.4.5", L"HRB 4711"},
        {"1.3.6.1.4.1.311.60.2.1.3", L"DE"},
    };
    EXPECT_EQ(signer.identity, identity);
    EXPECT_TRUE(Utils::IsSamePublisher(signer, signer));
    // Another CA's signer with another subject is another publisher.
    Utils::SignerCertificate other;
    Utils::VerifyFileSignatureMachineTrust(Fixture(L"ca-signed.exe"), nullptr, &other);
    EXPECT_FALSE(other.thumbprint.empty());
    EXPECT_FALSE(Utils::IsSamePublisher(signer, other));
  }
}

// The publisher is the verified subject, attribute by attribute: another certificate with the
// same identity is the same publisher; a missing, added or changed attribute, or a subject
// that is only a name, is not. The same certificate always is.
TEST(IsSamePublisher, ComparesEveryIdentityAttribute) {
  const Utils::SubjectAttribute cn{"2.5.4.3", L"Orvik Test Signer"}, o{"2.5.4.10", L"Orvik Test Publisher GmbH"},
      l{"2.5.4.7", L"Frankfurt am Main"}, st{"2.5.4.8", L"Hessen"}, country{"2.5.4.6", L"DE"},
      serial{"2.5.4.5", L"HRB 4711"}, jurisdiction{"1.3.6.1.4.1.311.60.2.1.3", L"DE"};
  const Utils::SignerCertificate own{L"Orvik Test Signer", L"AA", {cn, o, l, st, country, serial, jurisdiction}};
  const struct {
    const char* name;
    Utils::SignerCertificate self, program;
    bool same;
  } cases[] = {
      {"the same certificate", own, own, true},
      {"another certificate, the same identity", own, {L"", L"BB", own.identity}, true},
      {"the organisation differs", own,
       {L"", L"BB", {cn, {"2.5.4.10", L"Orvik Test Lookalike GmbH"}, l, st, country, serial, jurisdiction}}, false},
      {"the organisation differs in letter case", own,
       {L"", L"BB", {cn, {"2.5.4.10", L"orvik test publisher gmbh"}, l, st, country, serial, jurisdiction}}, false},
      {"the locality is missing", own, {L"", L"BB", {cn, o, st, country, serial, jurisdiction}}, false},
      {"the serial number is missing", own, {L"", L"BB", {cn, o, l, st, country, jurisdiction}}, false},
      {"a jurisdiction is added", {L"", L"AA", {cn, o, l, st, country}},
       {L"", L"BB", {cn, o, l, st, country, jurisdiction}}, false},
      {"a second common name", own, {L"", L"BB", {cn, cn, o, l, st, country, serial, jurisdiction}}, false},
      {"organisation without locality or state", {L"", L"AA", {cn, o, country}}, {L"", L"BB", {cn, o, country}}, false},
      {"organisation with its state only", {L"", L"AA", {cn, o, st, country}}, {L"", L"BB", {cn, o, st, country}},
       true},
      {"no organisation", {L"", L"AA", {cn, l, st, country}}, {L"", L"BB", {cn, l, st, country}}, false},
      {"only a name", {L"", L"AA", {cn}}, {L"", L"BB", {cn}}, false},
      {"only a name, the same certificate", {L"", L"AA", {cn}}, {L"", L"AA", {cn}}, true},
      {"nothing known", {}, {}, false},
      {"an undecodable subject", {L"", L"AA", {}}, {L"", L"BB", {}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utils::IsSamePublisher(c.self, c.program), c.same);
  }
}

}  // namespace
