// What the settings service answered for this machine: which package to install, where it lies
// and its MD5. Filled by CVersionFetcher on the install worker; afterwards a plain value copied
// between tasks.
#pragma once
#include <string>

struct VersionSettings {
  int code = 0;  // a failed request's HTTP status or system error; the failure event's error number
  std::wstring msg;
  std::wstring url;
  std::wstring host;  // host part of url, ":port" included when the url names one
  std::wstring path;  // path part of url, without its leading "/"
  std::wstring version;
  std::wstring newestVersion;
  std::wstring md5;

  bool IsValid() const { return !version.empty() && !url.empty() && !md5.empty(); }
};
