// Authenticode check of a file on disk: a valid signature whose signer chains to a trusted
// root, the signer's name, and for elevated runs the signer's certificate checked against the
// machine's own roots only. Stateless; any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace Utils {
// 0 for a valid, trusted signature, else the failing trust status (TRUST_E_*, CERT_E_*).
// signerName gets the signer's display name whenever the signature names one, trusted or not.
int32_t VerifyFileSignature(const std::wstring& filePath, std::wstring* signerName);
// As above, reading the bytes through an open handle of that file, so that the file checked is
// the one the caller holds (filePath then only names it).
int32_t VerifyFileSignature(const std::wstring& filePath, HANDLE file, std::wstring* signerName);

// A signer as an elevated run compares it: by its certificate, never by its name.
struct SignerCertificate {
  std::wstring name;              // display name, for the log only
  std::wstring thumbprint;        // SHA-256 of the certificate, 64 upper-case hex digits
  std::string publicKey;          // the encoded SubjectPublicKeyInfo
  std::wstring issuerThumbprint;  // SHA-256 of the certificate that issued it in the chain built
};
// The same public key certified by the same issuing certificate (a renewal of the same key by
// the same CA counts; an equal name from another CA does not). False when either is unknown.
bool IsSameSigner(const SignerCertificate& a, const SignerCertificate& b);
// As VerifyFileSignature, but the signer's chain is built by an engine whose only roots are
// the machine's own Root store: roots in the user's store, which any program of that user can
// add, never count. <signer> gets the certificate whenever the signature names one.
int32_t VerifyFileSignatureMachineTrust(const std::wstring& filePath, HANDLE file, SignerCertificate* signer);
}  // namespace Utils
