// Test fixture helper: adds a DER certificate to (or removes it from) the Root store of the Wine
// prefix it runs in, so that programs started afterwards trust a test CA of this build.
//   orvik_trust_cert add|remove <certificate.der>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvik_trust_cert add|remove <certificate.der>\n");
    return 2;
  }
  const std::wstring verb = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fprintf(stderr, "orvik_trust_cert: cannot read the certificate\n");
    return 3;
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
  const auto size = static_cast<DWORD>(der.size());
  if (verb == L"add") {
    if (CertAddEncodedCertificateToSystemStoreW(L"Root", bytes, size)) return 0;
    std::fprintf(stderr, "orvik_trust_cert: adding failed, error=%lu\n", GetLastError());
    return 1;
  }
  if (verb != L"remove") return 2;
  HCERTSTORE root = CertOpenSystemStoreW(0, L"Root");
  if (!root) return 1;
  int result = 1;
  if (PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, size)) {
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr))
      result = CertDeleteCertificateFromStore(found) ? 0 : 1;  // frees found
    else
      result = 0;  // not there: nothing to undo
    CertFreeCertificateContext(cert);
  }
  CertCloseStore(root, 0);
  return result;
}
