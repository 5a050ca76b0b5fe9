// Test support for the loopback HTTPS service (tests/support/scripts/https_server.py, CTest fixture
// "orvik_https"): a scenario folder of the test's own, written before the requests and removed
// afterwards, and the requests the service recorded in it. One test thread owns a scenario.
#pragma once
#include <windows.h>

#include <cJSON.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include "tests/support/RemoveTree.h"

namespace https_test {

inline std::wstring ServiceRoot() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"https_service\\";
}

inline std::string ReadText(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the named header (any case), empty when absent.
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (_stricmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
  }
};

// Deterministic bytes that do not repeat with a short period.
inline std::string Payload(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  return bytes;
}

class Scenario {
 public:
  // A scenario of its own; with fixedName the one the settings request's fixed path reaches
  // ("settings443", only for tests that hold the settings lock).
  explicit Scenario(const std::string& tag, const char* fixedName = nullptr) {
    static std::atomic<unsigned> counter{0};
    name_ = fixedName ? fixedName
                      : tag + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) +
                            "-" + std::to_string(counter++);
    folder_ = ServiceRoot() + L"scenarios\\" + std::wstring(name_.begin(), name_.end());
    testing_support::RemoveTree(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~Scenario() {
    testing_support::RemoveTree(folder_);
  }
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  const std::string& Name() const { return name_; }
  const std::wstring& Folder() const { return folder_; }
  void Configure(const std::string& configJson) { WriteText(folder_ + L"\\config.json", configJson); }
  void AddFile(const std::wstring& name, const std::string& bytes) { WriteText(folder_ + L"\\" + name, bytes); }
  void ClearRequests() { DeleteFileW((folder_ + L"\\requests.log").c_str()); }

  // "localhost", or "localhost:<port>" of the service's second port.
  static std::wstring Host(bool altPort = false) {
    if (!altPort) return L"localhost";
    std::string port = ReadText(ServiceRoot() + L"alt_port");
    return L"localhost:" + std::wstring(port.begin(), port.end());
  }
  std::wstring Path(const std::string& tail) const {
    const std::string path = "s/" + name_ + "/" + tail;
    return std::wstring(path.begin(), path.end());
  }
  std::string Url(const std::string& tail, bool altPort = false) const {
    const std::wstring host = Host(altPort);
    return "https://" + std::string(host.begin(), host.end()) + "/s/" + name_ + "/" + tail;
  }

  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    std::istringstream lines(ReadText(folder_ + L"\\requests.log"));
    for (std::string line; std::getline(lines, line);) {
      cJSON* root = cJSON_Parse(line.c_str());
      if (!root) continue;
      Request request;
      request.method = cJSON_GetObjectItem(root, "method")->valuestring;
      request.target = cJSON_GetObjectItem(root, "target")->valuestring;
      const cJSON* header = nullptr;
      cJSON_ArrayForEach(header, cJSON_GetObjectItem(root, "headers")) {
        request.headers.emplace_back(cJSON_GetArrayItem(header, 0)->valuestring,
                                     cJSON_GetArrayItem(header, 1)->valuestring);
      }
      cJSON_Delete(root);
      requests.push_back(std::move(request));
    }
    return requests;
  }
  std::vector<Request> Requests(const std::string& method) const {
    std::vector<Request> matching;
    for (Request& r : Requests()) {
      if (r.method == method) matching.push_back(std::move(r));
    }
    return matching;
  }

 private:
  std::string name_;
  std::wstring folder_;
};

}  // namespace https_test
