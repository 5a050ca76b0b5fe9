// Test support: trusts one test CA (a DER file made at build time) in a Root store of the test
// prefix for the owner's lifetime: the machine's (as a vendor's CA would be), or the user's own
// (as any program of that user could add). Each fixture script makes its own CA with a random
// name, so suites running in parallel never remove each other's trust. One test thread owns it.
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
  enum class Store { kMachine, kUserOwn };
  explicit TrustedTestCa(const std::wstring& derPath, Store store = Store::kMachine)
      : location_(LocationOf(store)) {
    std::ifstream in(std::filesystem::path(derPath), std::ios::binary);
    der_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (der_.empty()) return;
    HCERTSTORE root = OpenRoot(location_);
    if (!root) return;
    added_ = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                              static_cast<DWORD>(der_.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr) != FALSE;
    CertCloseStore(root, 0);
  }
  ~TrustedTestCa() {
    if (added_) Remove(der_, location_);
  }
  // Takes the CA out of the store if it is there, adding nothing: for what a run stopped
  // half-way may have left.
  static void RemoveLeftover(const std::wstring& derPath, Store store = Store::kMachine) {
    std::ifstream in(std::filesystem::path(derPath), std::ios::binary);
    const std::vector<char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!der.empty()) Remove(der, LocationOf(store));
  }
  // Whether the machine's Root store, as every program of the machine sees it, holds the CA.
  static bool IsInMachineRoot(const std::wstring& derPath) {
    std::ifstream in(std::filesystem::path(derPath), std::ios::binary);
    const std::vector<char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, L"Root");
    if (!root || der.empty()) return false;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found = cert ? CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert,
                                                             nullptr)
                                : nullptr;
    if (found) CertFreeCertificateContext(found);
    if (cert) CertFreeCertificateContext(cert);
    CertCloseStore(root, 0);
    return found != nullptr;
  }
  TrustedTestCa(const TrustedTestCa&) = delete;
  TrustedTestCa& operator=(const TrustedTestCa&) = delete;
  bool added() const { return added_; }

 private:
  static DWORD LocationOf(Store store) {
    return store == Store::kMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  }
  // The location's own registry store: through the system store's collection view, Wine
  // reports a deletion as done and keeps the certificate.
  static HCERTSTORE OpenRoot(DWORD location) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, location, L"Root");
  }
  static void Remove(const std::vector<char>& der, DWORD location) {
    HCERTSTORE root = OpenRoot(location);
    if (!root) return;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
    if (cert) {
      if (PCCERT_CONTEXT inStore =
              CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr))
        CertDeleteCertificateFromStore(inStore);  // frees inStore
      CertFreeCertificateContext(cert);
    }
    CertCloseStore(root, 0);
  }

  DWORD location_;
  std::vector<char> der_;
  bool added_ = false;
};
