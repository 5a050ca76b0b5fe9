// The one failure of the telemetry client's transport: a kind from the HTTP status class, the
// status code (0 without one) and the answer's text or a failure text. Plain value; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace telemetry {

struct NetworkError {
  enum class Kind { Server, Client, Other };
  Kind kind = Kind::Other;
  uint64_t code = 0;
  std::string message;

  // Other, code 0.
  static NetworkError other(std::string message);
  // Server for 500-599, Client for 400-499, Other for any other status.
  static NetworkError from_status(uint64_t status, std::string message);
  // "Server error 503: busy".
  std::string text() const;
  bool operator==(const NetworkError&) const = default;
};

}  // namespace telemetry
