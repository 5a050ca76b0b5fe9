// Authenticode check of a file on disk: a valid signature whose signer chains to a trusted
// root, the signer's name, and for elevated runs the signer's certificate checked against the
// machine's own roots only and compared by its verified subject. Stateless; any thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {
// 0 for a valid, trusted signature, else the failing trust status (TRUST_E_*, CERT_E_*).
// signerName gets the signer's display name whenever the signature names one, trusted or not.
int32_t VerifyFileSignature(const std::wstring& filePath, std::wstring* signerName);
// As above, reading the bytes through an open handle of that file, so that the file checked is
// the one the caller holds (filePath then only names it).
int32_t VerifyFileSignature(const std::wstring& filePath, HANDLE file, std::wstring* signerName);

// One attribute of a certificate's subject: its object identifier and its decoded text.
struct SubjectAttribute {
  std::string oid;
  std::wstring value;
  bool operator==(const SubjectAttribute&) const = default;
};

// A signer as an elevated run compares it: by its certificate, never by its display name.
struct SignerCertificate {
  std::wstring name;        // display name, for the log only
  std::wstring thumbprint;  // SHA-256 of the certificate, 64 upper-case hex digits
  // The identity attributes of the subject (common name, organisation, locality, state,
  // country, serial number, jurisdiction locality, state and country), grouped in that order,
  // each group in the subject's own order. Empty when the subject cannot be decoded.
  std::vector<SubjectAttribute> identity;
};
// The same publisher: the same certificate, or a subject that the CA verified as an
// organisation (a common name, an organisation, a country and a locality or state) and that
// the other's equals in every identity attribute, so that a renewal with a new key or from a
// new issuing CA counts. False when either is unknown.
bool IsSamePublisher(const SignerCertificate& a, const SignerCertificate& b);
// As VerifyFileSignature, but the signer's chain is built by an engine whose only roots are
// the machine's own Root store: roots in the user's store, which any program of that user can
// add, never count, and the signer's certificate must name code signing among its usages
// (CERT_E_WRONG_USAGE otherwise). <signer> gets the certificate whenever the signature names one.
int32_t VerifyFileSignatureMachineTrust(const std::wstring& filePath, HANDLE file, SignerCertificate* signer);
// True only when the file reads as a program image whose header names no certificate table: it
// carries no signature at all, whatever the stores say. False for a file that cannot be read as
// one, and for any signature, valid or not.
bool CarriesNoSignature(const std::wstring& filePath);
}  // namespace Utils
