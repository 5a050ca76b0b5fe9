// A program file that an elevated run starts for another process: opened once, held without
// write or delete sharing from its signature check until it runs, checked through that handle,
// and started by the handle's final path as the application name. One owner, one thread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/base/ScopedHandle.h"
#include "foundation/trust/SignatureUtils.h"

namespace Utils {

// A local absolute "X:\...\name.exe" path on a drive that is no network drive: no UNC or device
// path, no "/" and no "." or ".." part, no stream name.
bool IsLocalExePath(const std::wstring& path);

class CheckedProgram {
 public:
  // False when the path is no local program path, cannot be opened, or resolves to one that is not.
  bool Open(const std::wstring& path);
  // Takes a handle the caller opened (read access, no write or delete sharing), e.g. of a copy
  // it has just written; false as for Open when it resolves to no local program path.
  bool Adopt(UniqueHandle file);
  // The resolved path of the held file (links and relative parts gone).
  const std::wstring& finalPath() const { return finalPath_; }
  // Authenticode status of the held bytes (0: valid, chained to a root of the machine's own
  // store) and the signer's certificate.
  int32_t VerifySignature(SignerCertificate* signer) const;
  // The held file's whole content, read through the handle; false when it cannot be read.
  bool ReadAll(std::string* bytes) const;
  // Starts the held file with "\"<final path>\" <params>". The child starts suspended and runs
  // only when its image is the held file; else it is ended and the result is false with
  // ERROR_FILE_INVALID.
  bool Start(const std::wstring& params, STARTUPINFOW* startup, PROCESS_INFORMATION* info,
             const wchar_t* currentDir = nullptr);
  void Close() { file_.reset(); }

 private:
  UniqueHandle file_;
  std::wstring finalPath_;
};

// Tests only: called between the check and the start with the final path, where a test
// variant swaps files as a same-user program would.
void SetCheckedProgramSwapHookForTest(void (*hook)(const std::wstring& finalPath));

}  // namespace Utils
