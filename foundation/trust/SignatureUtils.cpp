#include "foundation/trust/SignatureUtils.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "foundation/base/ScopedHandle.h"
#include "foundation/logging/Logger.h"

namespace Utils {
namespace {

// The first failure named in a chain's error bits, as the status WinVerifyTrust uses for it.
int32_t ChainErrorToStatus(DWORD errorStatus) {
  if (errorStatus & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
  if (errorStatus & CERT_TRUST_IS_REVOKED) return CERT_E_REVOKED;
  if (errorStatus & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (errorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  if (errorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) return CERT_E_CHAINING;
  if (errorStatus & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  return CERT_E_UNTRUSTEDROOT;
}

std::wstring Sha256Hex(const BYTE* bytes, DWORD size) {
  BYTE hash[32] = {};
  DWORD hashSize = sizeof(hash);
  if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, bytes, size, hash, &hashSize) || hashSize != 32)
    return {};
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text;
  for (BYTE b : hash) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// An engine whose only roots are those of the machine's Root store (only administrators change
// it). The Windows 7 layout of the configuration: every system since then, and Wine, know it.
HCERTCHAINENGINE CreateMachineRootEngine() {
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                  CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG |
                                      CERT_STORE_OPEN_EXISTING_FLAG,
                                  L"Root");
  if (!root) {
    LogError(L"VerifyFileSignature, machine Root store not opened, error:%d", static_cast<int>(GetLastError()));
    return nullptr;
  }
  CERT_CHAIN_ENGINE_CONFIG config = {};
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
  config.hExclusiveRoot = root;
  HCERTCHAINENGINE engine = nullptr;
  if (!CertCreateCertificateChainEngine(&config, &engine)) {
    LogError(L"VerifyFileSignature, machine-root chain engine not made, error:%d", static_cast<int>(GetLastError()));
    engine = nullptr;
  }
  CertCloseStore(root, 0);
  return engine;
}

// Some WinVerifyTrust implementations accept a signer that chains to no trusted root at all, so
// the signer's chain is built once more and must come out without any error. It is built at the
// time the signature was verified as of (the countersignature's time when there is one), so
// that a timestamped signature outlives its certificate as it does in WinVerifyTrust. With
// <machineOnly> only the machine's roots count.
int32_t SignerChainStatus(const CERT_CONTEXT* signer, const FILETIME& verifyAsOf, bool machineOnly) {
  HCERTCHAINENGINE engine = nullptr;
  if (machineOnly && !(engine = CreateMachineRootEngine())) return CERT_E_UNTRUSTEDROOT;
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof(para);
  FILETIME when = verifyAsOf;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  const bool built = CertGetCertificateChain(engine, signer, (when.dwLowDateTime || when.dwHighDateTime) ? &when : nullptr,
                                             signer->hCertStore, &para, 0, nullptr, &chain) &&
                     chain;
  if (engine) CertFreeCertificateChainEngine(engine);
  if (!built) return CERT_E_CHAINING;
  const DWORD errors = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  if (errors != CERT_TRUST_NO_ERROR) {
    LogError(L"VerifyFileSignature, signer certificate chain is not trusted%s, chain status:0x%x",
             machineOnly ? L" by the machine's roots" : L"", static_cast<unsigned>(errors));
    return ChainErrorToStatus(errors);
  }
  return 0;
}

// A certificate without the extension is good for any use by the letter of X.509; a signer
// that an elevated run trusts must have been issued for signing code.
bool NamesCodeSigning(const CERT_CONTEXT* cert) {
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_ENHANCED_KEY_USAGE, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!extension) return false;
  CERT_ENHKEY_USAGE* usage = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &size) ||
      !usage)
    return false;
  bool found = false;
  for (DWORD i = 0; i < usage->cUsageIdentifier && !found; ++i) {
    const char* oid = usage->rgpszUsageIdentifier[i];
    found = oid && std::strcmp(oid, szOID_PKIX_KP_CODE_SIGNING) == 0;
  }
  LocalFree(usage);
  return found;
}

// The subject attributes that name the publisher as the CA verified it. The others
// (organisational unit, street, postal code, e-mail) are left out: CAs drop or reword them
// between renewals and verify little of them.
constexpr const char* kCommonName = "2.5.4.3";
constexpr const char* kOrganisation = "2.5.4.10";
constexpr const char* kLocality = "2.5.4.7";
constexpr const char* kState = "2.5.4.8";
constexpr const char* kCountry = "2.5.4.6";
constexpr const char* kIdentityAttributes[] = {
    kCommonName, kOrganisation, kLocality, kState, kCountry,
    "2.5.4.5",                   // serial number (the company register's number)
    "1.3.6.1.4.1.311.60.2.1.1",  // jurisdiction locality
    "1.3.6.1.4.1.311.60.2.1.2",  // jurisdiction state
    "1.3.6.1.4.1.311.60.2.1.3",  // jurisdiction country
};

// Decoded, so that the same text compares equal whatever string form the CA encoded it in. A
// subject whose identity attribute holds no text is no identity at all: empty.
std::vector<SubjectAttribute> IdentityOf(const CERT_CONTEXT* cert) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, cert->pCertInfo->Subject.pbData,
                           cert->pCertInfo->Subject.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size) ||
      !name) {
    LogError(L"VerifyFileSignature, signer's subject not decoded, error:%d", static_cast<int>(GetLastError()));
    return {};
  }
  std::vector<SubjectAttribute> identity;
  bool readable = true;
  for (const char* oid : kIdentityAttributes) {
    for (DWORD r = 0; r < name->cRDN; ++r) {
      for (DWORD a = 0; a < name->rgRDN[r].cRDNAttr; ++a) {
        const CERT_RDN_ATTR& attribute = name->rgRDN[r].rgRDNAttr[a];
        if (!attribute.pszObjId || std::strcmp(attribute.pszObjId, oid) != 0) continue;
        if (attribute.dwValueType == CERT_RDN_ANY_TYPE || attribute.dwValueType == CERT_RDN_ENCODED_BLOB ||
            attribute.dwValueType == CERT_RDN_OCTET_STRING) {
          readable = false;
          continue;
        }
        std::wstring value(reinterpret_cast<const wchar_t*>(attribute.Value.pbData),
                           attribute.Value.cbData / sizeof(wchar_t));
        // Decoders differ in whether the length counts the terminator for some string forms;
        // an embedded one stays and keeps the text apart.
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        identity.push_back({oid, std::move(value)});
      }
    }
  }
  LocalFree(name);
  if (!readable) identity.clear();
  return identity;
}

bool Holds(const std::vector<SubjectAttribute>& identity, const char* oid) {
  return std::any_of(identity.begin(), identity.end(),
                     [oid](const SubjectAttribute& a) { return a.oid == oid && !a.value.empty(); });
}

// What a CA verifies of an organisation: its name, its country and its locality or state.
// Anything less is a display name, which anyone can have a certificate for.
bool IsVerifiedOrganisation(const std::vector<SubjectAttribute>& identity) {
  return Holds(identity, kCommonName) && Holds(identity, kOrganisation) && Holds(identity, kCountry) &&
         (Holds(identity, kLocality) || Holds(identity, kState));
}

int32_t Verify(const std::wstring& filePath, HANDLE file, bool machineOnly, std::wstring* signerName,
               SignerCertificate* certificate) {
  if (signerName) signerName->clear();
  if (certificate) *certificate = {};
  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = filePath.c_str();
  fileInfo.hFile = file;
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  int32_t status = WinVerifyTrust(nullptr, &action, &data);
  if (status != 0) LogError(L"WinVerifyTrust failed, error:%d", static_cast<int>(status));

  const CERT_CONTEXT* signerCert = nullptr;
  FILETIME verifyAsOf = {};
  if (data.hWVTStateData) {
    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
      if (CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0)) {
        if (CRYPT_PROVIDER_CERT* cert = WTHelperGetProvCertFromChain(signer, 0)) {
          signerCert = cert->pCert;
          verifyAsOf = signer->sftVerifyAsOf;
        }
      }
    }
  }

  if (status == 0) {
    status = signerCert ? SignerChainStatus(signerCert, verifyAsOf, machineOnly) : TRUST_E_NO_SIGNER_CERT;
  }
  if (status == 0 && machineOnly && !NamesCodeSigning(signerCert)) {
    LogError(L"VerifyFileSignature, signer certificate is not issued for code signing");
    status = CERT_E_WRONG_USAGE;
  }

  if (signerCert) {
    wchar_t name[512] = {};
    if (CertGetNameStringW(signerCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512) > 1) {
      if (signerName) *signerName = name;
      if (status != 0) LogError(L"WinVerifyTrust invalid name:%ls", name);
    }
    if (certificate) {
      certificate->name = name;
      certificate->thumbprint = Sha256Hex(signerCert->pbCertEncoded, signerCert->cbCertEncoded);
      certificate->identity = IdentityOf(signerCert);
    }
  }

  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return status;
}

}  // namespace

int32_t VerifyFileSignature(const std::wstring& filePath, std::wstring* signerName) {
  return Verify(filePath, nullptr, false, signerName, nullptr);
}

int32_t VerifyFileSignature(const std::wstring& filePath, HANDLE file, std::wstring* signerName) {
  return Verify(filePath, file, false, signerName, nullptr);
}

int32_t VerifyFileSignatureMachineTrust(const std::wstring& filePath, HANDLE file, SignerCertificate* signer) {
  return Verify(filePath, file, true, nullptr, signer);
}

bool IsSamePublisher(const SignerCertificate& a, const SignerCertificate& b) {
  if (!a.thumbprint.empty() && a.thumbprint == b.thumbprint) return true;
  return IsVerifiedOrganisation(a.identity) && a.identity == b.identity;
}

namespace {

bool ReadAt(HANDLE file, LONGLONG offset, void* buffer, DWORD length) {
  LARGE_INTEGER at = {};
  at.QuadPart = offset;
  DWORD read = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, buffer, length, &read, nullptr) &&
         read == length;
}

}  // namespace

bool CarriesNoSignature(const std::wstring& filePath) {
  UniqueHandle file(CreateFileW(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  IMAGE_DOS_HEADER dos = {};
  if (!ReadAt(file.get(), 0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
    return false;
  DWORD signature = 0;
  IMAGE_FILE_HEADER header = {};
  WORD magic = 0;
  const LONGLONG headerAt = dos.e_lfanew + static_cast<LONGLONG>(sizeof(signature));
  const LONGLONG optionalAt = headerAt + static_cast<LONGLONG>(sizeof(header));
  if (!ReadAt(file.get(), dos.e_lfanew, &signature, sizeof(signature)) || signature != IMAGE_NT_SIGNATURE ||
      !ReadAt(file.get(), headerAt, &header, sizeof(header)) || !ReadAt(file.get(), optionalAt, &magic, sizeof(magic)))
    return false;
  // The 64-bit and the 32-bit optional header keep the directory at different places.
  IMAGE_DATA_DIRECTORY security = {};
  auto readSecurity = [&](auto optional) {
    if (header.SizeOfOptionalHeader < sizeof(optional) || !ReadAt(file.get(), optionalAt, &optional, sizeof(optional)))
      return false;
    if (optional.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY)
      security = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    return true;
  };
  const bool read = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC   ? readSecurity(IMAGE_OPTIONAL_HEADER64{})
                    : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? readSecurity(IMAGE_OPTIONAL_HEADER32{})
                                                             : false;
  return read && security.VirtualAddress == 0 && security.Size == 0;
}

}  // namespace Utils
