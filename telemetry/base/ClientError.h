// The one error type of the telemetry client: six kinds with their text, debug form and cause,
// plus the Result that every failing step returns. Values are owned and immutable once made;
// any thread may make, copy, move or read them.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace telemetry {

// One link of a wrapped error's chain: its own text and what caused it.
struct ErrorLink {
  std::string text;
  std::shared_ptr<const ErrorLink> cause;
};

class ClientError {
 public:
  enum class Kind { LockError, Any, DynError, IoError, DbError, StrError };

  // A lock that a failing holder left poisoned; the payload names the static.
  static ClientError lock(std::string name);
  static ClientError db(std::string text);
  static ClientError str(std::string text);
  // The operating-system error code of a failed file or process call.
  static ClientError io(DWORD code);
  // A failure described by its own text, with no cause.
  static ClientError any(std::string text);
  // `context` wraps `cause`: the text is the context, the cause is the whole wrapped chain.
  static ClientError context(std::string context, const ClientError& cause);
  static ClientError dyn(std::string text);

  Kind kind() const { return kind_; }
  std::string text() const;
  std::string debug() const;
  // The wrapped error's own cause (Any, DynError, IoError); null for the three text kinds.
  std::shared_ptr<const ErrorLink> cause() const;
  // Only for IoError: the system error code.
  DWORD io_code() const { return io_code_; }

 private:
  ClientError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  // As a link of another error's chain.
  std::shared_ptr<const ErrorLink> as_link() const;

  Kind kind_;
  std::string payload_;  // the text payload, or the wrapped error's own text
  std::shared_ptr<const ErrorLink> wrapped_cause_;
  DWORD io_code_ = 0;
};

// The system's message for an error code, as UTF-8 with the code appended: "Access is denied.
// (os error 5)".
std::string os_error_text(DWORD code);

// Context, ". error: " and the cause's text, nothing in between.
std::string error_text(std::string_view context, std::string_view cause);
std::string error_text(std::string_view context, const ClientError& cause);

// Where the client's failure texts end: it keeps none of them, and none reaches the installer
// or its log. Callers make the text they would report and hand it here.
inline void drop_failure(std::string_view) noexcept {}

// A value or an error. Small on purpose: the client's own logic never throws.
template <class T, class E = ClientError>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// "An error or nothing".
using Status = std::optional<ClientError>;

}  // namespace telemetry
