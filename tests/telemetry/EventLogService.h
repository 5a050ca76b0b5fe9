// Test support for the event-log paths of the loopback HTTPS service: a scenario of the test's
// own, chosen by the query parameter "scenario", and the requests the service opened and
// recorded in it. One test thread owns a scenario.
#pragma once
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/HttpsService.h"

namespace telemetry_test {

struct EventLogRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string envelope;  // "opened", "plain", "none" or why the service rejected it
  nlohmann::json body;   // the opened JSON body, null without one
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (_stricmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
  }
};

class EventLogScenario {
 public:
  explicit EventLogScenario(const std::string& tag) : scenario_(tag) {}
  void Answer(int status, const nlohmann::json& config) {
    nlohmann::json all = config;
    all["status"] = status;
    scenario_.Configure(all.dump());
  }
  const std::string& Name() const { return scenario_.Name(); }
  void ClearRequests() { scenario_.ClearRequests(); }
  // The origin of the service's second port, which no other test service shares.
  static std::string Origin() {
    const std::wstring host = https_test::Scenario::Host(true);
    return "https://" + std::string(host.begin(), host.end());
  }
  std::vector<EventLogRequest> Requests() const {
    std::vector<EventLogRequest> requests;
    std::istringstream lines(https_test::ReadText(scenario_.Folder() + L"\\requests.log"));
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded()) continue;
      EventLogRequest request;
      request.method = record.value("method", "");
      request.path = record.value("path", "");
      request.envelope = record.value("envelope", "");
      request.body = record.value("body", nlohmann::json());
      for (const auto& pair : record.value("query", nlohmann::json::array()))
        request.query.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      for (const auto& pair : record.value("headers", nlohmann::json::array()))
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  https_test::Scenario scenario_;
};

}  // namespace telemetry_test
