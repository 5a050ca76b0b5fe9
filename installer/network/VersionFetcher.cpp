/*
 * Fetches the settings answer and reads version, url and md5 from
 * data.settings.orvik_update_address. FetchSettings runs the base class's Fetch and passes the
 * body to ParseSettings, which stops at the first required member that is missing. Members read
 * before the stop stay in the record, and FetchSettings does not pass on the parse result, so its
 * callers have to ask IsValid.
 */
#include "installer/network/VersionFetcher.h"

#include <cJSON.h>

#include <memory>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/system/SystemUtils.h"
#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"

namespace {

std::wstring WideMember(const cJSON* object, const char* name) {
  // A null name stands for an architecture without a member of its own and gives an empty text.
  return name ? Utils::Utf8ToWide(JsonUtils::GetString(object, name, "")) : std::wstring();
}

// The architecture's own member, else the common one.
std::wstring ArchMember(const cJSON* object, const char* archName, const char* commonName) {
  std::wstring value = WideMember(object, archName);
  return value.empty() ? WideMember(object, commonName) : value;
}

}  // namespace

CVersionFetcher::Arch CVersionFetcher::MachineArch() {
  if (Utils::IsX64OS()) return Arch::kX64;
  if (Utils::IsArm64OS()) return Arch::kArm64;
  return Arch::kOther;
}

CVersionFetcher::CVersionFetcher(const std::wstring& host, const std::wstring& path) : CUrlBase(host, path) {}

VersionSettings CVersionFetcher::FetchSettings() {
  VersionSettings settings;
  std::string body;
  const UrlOptResult result = Fetch(&body);
  // A body that does not parse leaves code at 0; only a failed request sets it.
  if (result.code == kOK) ParseSettings(body, settings);
  // The failure event names what failed: the HTTP status, or the system's error.
  else settings.code = static_cast<int>(result.sysError);
  return settings;
}

bool CVersionFetcher::IsPlainVersionText(const std::wstring& version) {
  // "2.10.3-beta_1" passes; ".5", "1..2", "1.2." and "a/b" do not. The ranges below are plain
  // ASCII, so letters of other scripts, separators and colons are refused too.
  if (version.empty() || version.size() > 64 || version[0] == L'.') return false;
  for (wchar_t c : version) {
    const bool plain = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                       c == L'.' || c == L'-' || c == L'_';
    if (!plain) return false;
  }
  // The text also names a folder: a device name ("NUL.1") or a trailing dot would not.
  return version.find(L"..") == std::wstring::npos && version.back() != L'.' && !Utils::IsDeviceName(version);
}

bool CVersionFetcher::ParseSettings(const std::string& body, VersionSettings& settings, Arch arch) {
  cJSON* root = cJSON_ParseWithLength(body.data(), body.size());
  // The guard holds the address of root, which is not null, so FreeJson runs on every return. The
  // nodes read below belong to this tree and must not outlive it.
  std::unique_ptr<cJSON*, decltype(&Utils::FreeJson)> guard(&root, &Utils::FreeJson);
  if (!root) {
    LogError(L"Parse json failed");
    return false;
  }
  // Read before the required members, so an answer without data still delivers its message.
  settings.msg = WideMember(root, "msg");
  const cJSON* data = cJSON_GetObjectItem(root, "data");
  // cJSON_IsObject is false for null as well, so a missing member and one of another type end
  // alike here and in the two checks below.
  if (!cJSON_IsObject(data)) {
    LogError(L"Get data failed.");
    return false;
  }
  const cJSON* settingsNode = cJSON_GetObjectItem(data, "settings");
  if (!cJSON_IsObject(settingsNode)) {
    LogError(L"Get settings failed");
    return false;
  }
  const cJSON* address = cJSON_GetObjectItem(settingsNode, "orvik_update_address");
  if (!cJSON_IsObject(address)) {
    LogError(L"Get orvik update address failed");
    return false;
  }
  settings.version = WideMember(address, "version");
  if (settings.version.empty()) {
    LogError(L"Get version failed.");
    return false;
  }
  // The version names the package file in the temporary folder: an answer must not be able to
  // point that name anywhere else.
  if (!IsPlainVersionText(settings.version)) {
    LogError(L"CVersionFetcher::ParseSettings, version is no plain version text");
    settings.version.clear();
    return false;
  }
  // Optional: its absence does not fail the parse.
  settings.newestVersion = WideMember(address, "newest_version");

  // For kOther both names are null, so ArchMember falls through to the common "win_url" and
  // "win_md5".
  const char* urlName = arch == Arch::kX64 ? "win_x64_url" : arch == Arch::kArm64 ? "win_arm_url" : nullptr;
  const char* md5Name = arch == Arch::kX64 ? "win_x64_md5" : arch == Arch::kArm64 ? "win_arm_md5" : nullptr;
  settings.url = ArchMember(address, urlName, "win_url");
  if (settings.url.empty()) {
    LogError(L"Get url failed.");
    return false;
  }
  // Without its scheme, "h:8443/a/b.zip" splits into host "h:8443" and path "a/b.zip". With no
  // slash, the whole rest is the host and the path stays empty.
  std::wstring rest = settings.url;
  for (const wchar_t* scheme : {L"https://", L"http://"}) {
    if (Utils::StartsWith(rest, scheme)) {
      rest = rest.substr(wcslen(scheme));
      break;
    }
  }
  const size_t slash = rest.find(L'/');
  settings.host = rest.substr(0, slash);
  settings.path = slash == std::wstring::npos ? std::wstring() : rest.substr(slash + 1);

  // Checked last, so a record without an MD5 already has its url, host and path filled.
  settings.md5 = ArchMember(address, md5Name, "win_md5");
  if (settings.md5.empty()) {
    LogError(L"Get md5 failed.");
    return false;
  }
  return true;
}
