#include "foundation/logging/LogEncryption.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "foundation/base/BcryptHandles.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/logging/RsaRaw.h"
#include "foundation/text/Base64Utils.h"
#include "foundation/text/StringUtils.h"
#include "resources/ResourceIds.h"

namespace {

constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// The key as the block step uses it; exponent and modulus point into <blob>, big-endian.
struct LogPublicKey {
  UniqueAlgProvider alg;
  UniqueBcryptKey key;
  std::unique_ptr<BYTE[]> blob;
  std::span<const uint8_t> exponent;
  std::span<const uint8_t> modulus;
};

// The failed flag goes up before the message is logged, so the error line's own path token is
// written as its length and a failing step can never recurse into encryption.
void FailEncryption(const wchar_t* format, ...) {
  g_logEncodeFailed.store(true);
  va_list args;
  va_start(args, format);
  WriteLogLine(L"ERRO", format, args);
  va_end(args);
}

// The build's public key, read from the program's own module and imported: the import is the
// provider's check of the key. False after any failing step (already logged).
bool LoadLogPublicKey(LogPublicKey& out) {
  UniqueAlgProvider& alg = out.alg;
  NTSTATUS status = BCryptOpenAlgorithmProvider(alg.put(), BCRYPT_RSA_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    FailEncryption(L"Failed to get algorithm provider..status:%08x", status);
    return false;
  }

  std::string pem;
  if (Utils::LoadBinResource(ORVIK_RES_LOG_PUBLIC_KEY, pem, true) <= 0) {
    FailEncryption(L"CryptStringToBinary failed. %d", static_cast<int>(ERROR_RESOURCE_NAME_NOT_FOUND));
    return false;
  }
  DWORD derSize = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &derSize, nullptr, nullptr)) {
    FailEncryption(L"CryptStringToBinary failed. %d", static_cast<int>(GetLastError()));
    return false;
  }
  std::unique_ptr<BYTE[]> der(new (std::nothrow) BYTE[derSize]);
  if (!der) {
    FailEncryption(L"The derPointer memory allocation failed!");
    return false;
  }
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.get(),
                            &derSize, nullptr, nullptr)) {
    FailEncryption(L"CryptStringToBinary failed. %d", static_cast<int>(GetLastError()));
    return false;
  }

  DWORD blobSize = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, CNG_RSA_PUBLIC_KEY_BLOB, der.get(), derSize, 0, nullptr, nullptr,
                           &blobSize)) {
    FailEncryption(L"CryptDecodeObjectEx failed. %d", static_cast<int>(GetLastError()));
    return false;
  }
  out.blob.reset(new (std::nothrow) BYTE[blobSize]);
  const std::unique_ptr<BYTE[]>& blob = out.blob;
  if (!blob) {
    FailEncryption(L"The blobPointer memory allocation failed!");
    return false;
  }
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, CNG_RSA_PUBLIC_KEY_BLOB, der.get(), derSize, 0, nullptr,
                           blob.get(), &blobSize)) {
    FailEncryption(L"CryptDecodeObjectEx failed. %d", static_cast<int>(GetLastError()));
    return false;
  }

  // The import is the provider's check of the key; the block step itself is ours, because not
  // every provider offers unpadded RSA.
  UniqueBcryptKey& key = out.key;
  status = BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_RSAPUBLIC_BLOB, key.put(), blob.get(), blobSize, 0);
  if (!BCRYPT_SUCCESS(status)) {
    FailEncryption(L"Error code returned by BCryptImportKeyPair:%08x", status);
    return false;
  }

  // The block size does not depend on the input, and some providers really encrypt during the
  // size query and refuse more than one PKCS#1 block: ask with a single byte.
  ULONG blockSize = 0;
  UCHAR probe = 0;
  status = BCryptEncrypt(key.get(), &probe, 1, nullptr, nullptr, 0, nullptr, 0, &blockSize, BCRYPT_PAD_PKCS1);
  if (!BCRYPT_SUCCESS(status)) {
    FailEncryption(L"Failed to get required size of buffer..status:%08x", status);
    return false;
  }

  // The blob is BCRYPT_RSAKEY_BLOB, then the exponent and the modulus, both big-endian.
  const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.get());
  if (blobSize < sizeof(*header) || header->Magic != BCRYPT_RSAPUBLIC_MAGIC ||
      sizeof(*header) + static_cast<size_t>(header->cbPublicExp) + header->cbModulus > blobSize ||
      blockSize == 0 || header->cbModulus != blockSize) {
    FailEncryption(L"Failed encrypt data..status:%08x", kStatusInvalidParameter);
    return false;
  }
  out.exponent = std::span<const uint8_t>(blob.get() + sizeof(*header), header->cbPublicExp);
  out.modulus = std::span<const uint8_t>(out.exponent.data() + out.exponent.size(), header->cbModulus);
  return true;
}

// Encrypts <input>, zero-padded to whole blocks, block by block with <key>. False after any
// failing step (already logged); <output> then holds nothing useful.
bool EncryptBlocks(const LogPublicKey& key, const std::string& input, std::vector<uint8_t>& output) {
  const size_t blockSize = key.modulus.size();
  const size_t padded = (input.size() + blockSize - 1) / blockSize * blockSize;
  std::vector<uint8_t> plain(padded, 0);
  std::copy(input.begin(), input.end(), plain.begin());
  output.clear();
  output.reserve(padded);
  std::vector<uint8_t> block;
  for (size_t offset = 0; offset < padded; offset += blockSize) {
    if (!RsaRaw::ModExp(std::span<const uint8_t>(plain.data() + offset, blockSize), key.exponent, key.modulus, block)) {
      FailEncryption(L"Failed encrypt data..status:%08x", kStatusInvalidParameter);
      return false;
    }
    output.insert(output.end(), block.begin(), block.end());
  }
  return true;
}

}  // namespace

std::wstring EncryptLogPathToken(const std::wstring& line) {
  const size_t firstSlash = line.find(L'\\');
  if (firstSlash == std::wstring::npos) return line;
  const size_t lastSlash = line.rfind(L'\\');
  const size_t blankBefore = line.rfind(L' ', firstSlash);
  const size_t begin = blankBefore == std::wstring::npos ? 0 : blankBefore + 1;
  const size_t blankAfter = line.find(L' ', lastSlash);
  const size_t end = blankAfter == std::wstring::npos ? line.size() : blankAfter;
  return line.substr(0, begin) + RsaEncryptBase64(line.substr(begin, end - begin)) + line.substr(end);
}

std::wstring RsaEncryptBase64(const std::wstring& text) {
  const std::string bytes = Utils::WideToUtf8(text);
  const std::wstring sizeOnly = L"str size:" + std::to_wstring(bytes.size());
  if (g_logEncodeDisabled || g_logEncodeFailed.load()) return sizeOnly;
  std::vector<uint8_t> cipher;
  // A token whose later block fails is written as its length, like any other failure.
  LogPublicKey key;
  if (!LoadLogPublicKey(key) || !EncryptBlocks(key, bytes, cipher) || cipher.empty()) return sizeOnly;
  // One line: a token must not break the log line it stands in.
  return Utils::Base64Encode(cipher.data(), cipher.size(), 0);
}

