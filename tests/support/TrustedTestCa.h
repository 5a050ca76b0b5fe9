// Test support: trusts one test CA (a DER file made at build time) in the test prefix's Root
// store for the owner's lifetime. Each fixture script makes its own CA with a random name, so
// suites running in parallel never remove each other's trust. One test thread owns it.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class TrustedTestCa {
 public:
  explicit TrustedTestCa(const std::wstring& derPath) {
    std::ifstream in(std::filesystem::path(derPath), std::ios::binary);
    der_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    added_ = !der_.empty() &&
             CertAddEncodedCertificateToSystemStoreW(L"Root", reinterpret_cast<const BYTE*>(der_.data()),
                                                     static_cast<DWORD>(der_.size()));
  }
  ~TrustedTestCa() {
    if (!added_) return;
    HCERTSTORE root = CertOpenSystemStoreW(0, L"Root");
    if (!root) return;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()), static_cast<DWORD>(der_.size()));
    if (cert) {
      if (PCCERT_CONTEXT inStore =
              CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr))
        CertDeleteCertificateFromStore(inStore);  // frees inStore
      CertFreeCertificateContext(cert);
    }
    CertCloseStore(root, 0);
  }
  TrustedTestCa(const TrustedTestCa&) = delete;
  TrustedTestCa& operator=(const TrustedTestCa&) = delete;
  bool added() const { return added_; }

 private:
  std::vector<char> der_;
  bool added_ = false;
};
