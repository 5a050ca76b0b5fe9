// Authenticode check of a file on disk: a valid signature whose signer chains to a trusted
// root, and the signer's name. Stateless; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace Utils {
// 0 for a valid, trusted signature, else the failing trust status (TRUST_E_*, CERT_E_*).
// signerName gets the signer's display name whenever the signature names one, trusted or not.
int32_t VerifyFileSignature(const std::wstring& filePath, std::wstring* signerName);
}  // namespace Utils
