/*
 * Builds and prints the transport's failure value, taking the kind from the status class alone.
 */
#include "telemetry/upload/NetworkError.h"

#include <utility>

namespace telemetry {

NetworkError NetworkError::other(std::string message) { return {Kind::Other, 0, std::move(message)}; }

NetworkError NetworkError::from_status(uint64_t status, std::string message) {
  Kind kind = Kind::Other;
  // 404 gives Client and 503 gives Server; a 302 stays Other but keeps its code.
  if (status >= 500 && status <= 599) kind = Kind::Server;
  else if (status >= 400 && status <= 499) kind = Kind::Client;
  return {kind, status, std::move(message)};
}

std::string NetworkError::text() const {
  // other("x") prints as "Other error 0: x".
  const char* word = kind == Kind::Server ? "Server error " : kind == Kind::Client ? "Client error " : "Other error ";
  return word + std::to_string(code) + ": " + message;
}

}  // namespace telemetry
