#include "foundation/logging/Logger.h"

#include "foundation/base/LastErrorKeeper.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <fcntl.h>
#include <io.h>
#include <wchar.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/base/BcryptHandles.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"
#include "foundation/files/FolderUtils.h"
#include "foundation/files/PathUtils.h"
#include "foundation/files/ResourceUtils.h"
#include "foundation/logging/RsaRaw.h"
#include "foundation/text/Base64Utils.h"
#include "foundation/text/FormatUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/text/TimeUtils.h"
#include "resources/ResourceIds.h"

constinit std::wstring g_logTag;
FILE* g_logFile = nullptr;
bool g_logEncodeDisabled = false;
std::atomic<bool> g_logEncodeFailed{false};

namespace {

constexpr size_t kMaxLineChars = 2048;
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// The failed flag goes up before the message is logged, so the error line's own path token is
// written as its length and a failing step can never recurse into encryption.
void FailEncryption(const wchar_t* format, ...) {
  g_logEncodeFailed.store(true);
  va_list args;
  va_start(args, format);
  WriteLogLine(L"ERRO", format, args);
  va_end(args);
}

// Encrypts <input>, zero-padded to whole blocks, block by block with the built-in public key.
// False after any failing step (already logged); <output> then holds nothing useful.
bool EncryptBlocks(const std::string& input, std::vector<uint8_t>& output) {
  UniqueAlgProvider alg;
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
  std::unique_ptr<BYTE[]> blob(new (std::nothrow) BYTE[blobSize]);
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
  UniqueBcryptKey key;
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
  const std::span<const uint8_t> exponent(blob.get() + sizeof(*header), header->cbPublicExp);
  const std::span<const uint8_t> modulus(exponent.data() + exponent.size(), header->cbModulus);

  const size_t padded = (input.size() + blockSize - 1) / blockSize * blockSize;
  std::vector<uint8_t> plain(padded, 0);
  std::copy(input.begin(), input.end(), plain.begin());
  output.clear();
  output.reserve(padded);
  std::vector<uint8_t> block;
  for (size_t offset = 0; offset < padded; offset += blockSize) {
    if (!RsaRaw::ModExp(std::span<const uint8_t>(plain.data() + offset, blockSize), exponent, modulus, block)) {
      FailEncryption(L"Failed encrypt data..status:%08x", kStatusInvalidParameter);
      return false;
    }
    output.insert(output.end(), block.begin(), block.end());
  }
  return true;
}

// Serialises appends to the log file between processes: stdio's append mode seeks to the end
// and then writes, and two programs logging into one file (two launcher runs) would otherwise
// overwrite each other's lines. The lock sits far beyond any real log length so that readers of
// the file are never blocked.
class AppendLock {
 public:
  explicit AppendLock(FILE* file) : handle_(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at = Region();
    locked_ = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
  }
  ~AppendLock() {
    if (!locked_) return;
    OVERLAPPED at = Region();
    UnlockFileEx(handle_, 0, 1, 0, &at);
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  static OVERLAPPED Region() {
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
  }
  HANDLE handle_;
  bool locked_ = false;
};

void AppendLine(const std::string& bytes) {
  FILE* file = g_logFile;
  if (!file) return;
  // The stream lock keeps this process's threads apart, the file lock other processes.
  _lock_file(file);
  {
    AppendLock lock(file);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fflush(file);
  }
  _unlock_file(file);
}

}  // namespace

std::wstring MaskUserNames(const std::wstring& line) {
  static constexpr std::wstring_view kUsers = L"\\Users\\";
  std::wstring out;
  out.reserve(line.size());
  const size_t length = line.size();
  size_t i = 0;
  while (i < length) {
    if (line[i] != L'\\' || line.compare(i, kUsers.size(), kUsers) != 0) {
      out += line[i++];
      continue;
    }
    out += kUsers;
    i += kUsers.size();
    while (i < length && line[i] == L'\\') out += line[i++];
    const size_t next = line.find(L'\\', i);
    if (next == std::wstring::npos) {
      // The name is the path's last segment: nothing of the profile shows, so it stays.
      out.append(line, i, std::wstring::npos);
      break;
    }
    out += L'*';
    i = next;
  }
  return out;
}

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
  if (!EncryptBlocks(bytes, cipher) || cipher.empty()) return sizeOnly;
  // One line: a token must not break the log line it stands in.
  return Utils::Base64Encode(cipher.data(), cipher.size(), 0);
}

void WriteLogLine(const wchar_t* level, const wchar_t* format, va_list args) {
  // Callers log a failure and then read or report its Windows error: writing a line must not
  // change it.
  LastErrorKeeper keepError;
  // Nothing is written before the file is open: no line to build, no token to encrypt.
  if (!g_logFile) return;
  const std::wstring message = Utils::FormatArgs(kMaxLineChars, format, args);
  const std::wstring time = Utils::GetNowTimeString();
  const std::wstring line =
      Utils::Format(L"%s [%s][%5d][%5d] [%s] %s", time.c_str(), level, static_cast<int>(GetCurrentProcessId()),
                static_cast<int>(GetCurrentThreadId()), g_logTag.c_str(), message.c_str());
  const std::wstring written = EncryptLogPathToken(MaskUserNames(line));
  AppendLine(Utils::WideToUtf8(written) + "\r\n");
}

void LogDebug(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"DEBG", format, args);
  va_end(args);
}

void LogInfo(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"INFO", format, args);
  va_end(args);
}

void LogWarn(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"WARN", format, args);
  va_end(args);
}

void LogError(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogLine(L"ERRO", format, args);
  va_end(args);
}

void SetLogTag(const std::wstring& tag) { g_logTag = tag; }

void DisallowEncodeLog() { g_logEncodeDisabled = true; }

void OpenLogFile(const std::wstring& folder, const std::wstring& fileName) {
  Utils::EnsureDirectory(folder, false);
  // Links as Utils::CreateFileNoLinks treats them: a run elevated for a caller logs in the
  // user's folders too, and follows no link there.
  const HANDLE file = Utils::CreateFileNoLinks(Utils::PathJoin(folder, fileName), FILE_APPEND_DATA | GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (file != INVALID_HANDLE_VALUE) {
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
    g_logFile = descriptor >= 0 ? _fdopen(descriptor, "a+b") : nullptr;
    if (!g_logFile) {
      if (descriptor >= 0)
        _close(descriptor);
      else
        CloseHandle(file);
    }
  }
  LogInfo(L"------------ Log start -------------");
}
