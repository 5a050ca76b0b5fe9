// Asks the settings service for the package of this machine and parses its JSON answer into a
// VersionSettings record. One object per request, on the thread of the calling task.
#pragma once
#include <string>

#include "installer/network/UrlBase.h"
#include "installer/network/VersionSettings.h"

class CVersionFetcher : public CUrlBase {
 public:
  // Which architecture's members the answer is read for.
  enum class Arch { kX64, kArm64, kOther };
  static Arch MachineArch();

  CVersionFetcher(const std::wstring& host, const std::wstring& path);

  // The parsed answer of one fetch (with the retries the caller set); empty when the fetch failed.
  VersionSettings FetchSettings();
  // True when version, url and md5 were all found and the version is a plain version text.
  static bool ParseSettings(const std::string& body, VersionSettings& settings, Arch arch = MachineArch());
  // Letters, digits, ".", "-" and "_" only, not starting with "." (the version becomes a file name).
  static bool IsPlainVersionText(const std::wstring& version);
};
