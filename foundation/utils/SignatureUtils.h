// Authenticode check of a file on disk: a valid signature whose signer chains to a trusted
// root, and the signer's name. Stateless; any thread.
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
}  // namespace Utils
