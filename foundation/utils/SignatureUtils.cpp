#include "foundation/utils/SignatureUtils.h"

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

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

// Some WinVerifyTrust implementations accept a signer that chains to no trusted root at all, so
// the signer's chain is built once more and must come out without any error. It is built at the
// time the signature was verified as of (the countersignature's time when there is one), so
// that a timestamped signature outlives its certificate as it does in WinVerifyTrust.
int32_t SignerChainStatus(const CERT_CONTEXT* signer, const FILETIME& verifyAsOf) {
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof(para);
  FILETIME when = verifyAsOf;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (!CertGetCertificateChain(nullptr, signer, (when.dwLowDateTime || when.dwHighDateTime) ? &when : nullptr,
                               signer->hCertStore, &para, 0, nullptr, &chain) ||
      !chain)
    return CERT_E_CHAINING;
  const DWORD errors = chain->TrustStatus.dwErrorStatus;
  CertFreeCertificateChain(chain);
  if (errors != CERT_TRUST_NO_ERROR) {
    LogError(L"VerifyFileSignature, signer certificate chain is not trusted, chain status:0x%x",
             static_cast<unsigned>(errors));
    return ChainErrorToStatus(errors);
  }
  return 0;
}

}  // namespace

int32_t VerifyFileSignature(const std::wstring& filePath, std::wstring* signerName) {
  return VerifyFileSignature(filePath, nullptr, signerName);
}

int32_t VerifyFileSignature(const std::wstring& filePath, HANDLE file, std::wstring* signerName) {
  if (signerName) signerName->clear();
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
    status = signerCert ? SignerChainStatus(signerCert, verifyAsOf) : TRUST_E_NO_SIGNER_CERT;
  }

  if (signerCert) {
    wchar_t name[512] = {};
    if (CertGetNameStringW(signerCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512) > 1) {
      if (signerName) *signerName = name;
      if (status != 0) LogError(L"WinVerifyTrust invalid name:%ls", name);
    }
  }

  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return status;
}

}  // namespace Utils
