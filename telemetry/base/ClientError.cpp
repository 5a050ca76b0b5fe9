/*
 * Makes the client's errors and renders them as text. Each factory fixes kind and payload once;
 * the one for system codes also fetches the system's message there, so text() and debug() later
 * read stored members alone. Wrapping an error turns it into a constant link in front of its own
 * chain, and copies of an error share that chain.
 */
#include "telemetry/base/ClientError.h"

#include "foundation/text/StringUtils.h"

namespace telemetry {
namespace {

const char* kind_name(ClientError::Kind kind) {
  switch (kind) {
    case ClientError::Kind::LockError: return "LockError";
    case ClientError::Kind::Any: return "Any";
    case ClientError::Kind::DynError: return "DynError";
    case ClientError::Kind::IoError: return "IoError";
    case ClientError::Kind::DbError: return "DbError";
    case ClientError::Kind::StrError: return "StrError";
  }
  // Reached only by a value outside the enumerators, since each kind returns above.
  return "?";
}

// A text in double quotes with quotes, backslashes and control characters escaped, so that a
// debug form stays on one line and can be read back by eye.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence the cast of its address and the LocalFree below.
  // Inserts are ignored because no arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  // System messages usually end in a line break, which would separate the text from the " (os
  // error N)" that text() appends.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' '))
    message.pop_back();
  return message.empty() ? "Unknown error" : Utils::WideToUtf8(message);
}

}  // namespace

ClientError ClientError::lock(std::string name) { return {Kind::LockError, std::move(name)}; }
ClientError ClientError::db(std::string text) { return {Kind::DbError, std::move(text)}; }
ClientError ClientError::str(std::string text) { return {Kind::StrError, std::move(text)}; }
ClientError ClientError::any(std::string text) { return {Kind::Any, std::move(text)}; }
ClientError ClientError::dyn(std::string text) { return {Kind::DynError, std::move(text)}; }

ClientError ClientError::io(DWORD code) {
  ClientError error(Kind::IoError, system_message(code));
  error.io_code_ = code;
  return error;
}

ClientError ClientError::context(std::string context, const ClientError& cause) {
  ClientError error(Kind::Any, std::move(context));
  // Of the cause only text() and its chain survive; its kind is not kept. A db error "x" wrapped
  // in "open" has the text "open" and the debug form Any("open", cause: "db error: x").
  error.wrapped_cause_ = cause.as_link();
  return error;
}

std::string ClientError::text() const {
  switch (kind_) {
    case Kind::LockError: return "get lock failed: " + payload_;
    case Kind::DbError: return "db error: " + payload_;
    case Kind::StrError: return "error msg: " + payload_;
    case Kind::IoError: return payload_ + " (os error " + std::to_string(io_code_) + ")";
    case Kind::Any:
    case Kind::DynError: return payload_;
  }
  return payload_;
}

std::string ClientError::debug() const {
  std::string inner;
  if (kind_ == Kind::IoError) {
    // Code 5 gives IoError(Os { code: 5, message: "Access is denied." }) on an English system.
    inner = "Os { code: " + std::to_string(io_code_) + ", message: " + quoted(payload_) + " }";
  } else {
    inner = quoted(payload_);
    // Runs from the nearest cause to the root; links hold plain text, so each is quoted here.
    for (auto link = wrapped_cause_; link; link = link->cause) inner += ", cause: " + quoted(link->text);
  }
  return std::string(kind_name(kind_)) + "(" + inner + ")";
}

// Only context() sets a chain and it makes the kind Any, so errors from the other factories give
// null here.
std::shared_ptr<const ErrorLink> ClientError::cause() const {
  switch (kind_) {
    case Kind::Any:
    case Kind::DynError:
    case Kind::IoError: return wrapped_cause_;
    default: return nullptr;
  }
}

std::shared_ptr<const ErrorLink> ClientError::as_link() const {
  // The rest of the chain is shared, not copied; links are const, so threads can read them without
  // a lock.
  return std::make_shared<const ErrorLink>(ErrorLink{text(), wrapped_cause_});
}

std::string os_error_text(DWORD code) { return ClientError::io(code).text(); }

std::string error_text(std::string_view context, std::string_view cause) {
  std::string out(context);
  out += ". error: ";
  out += cause;
  return out;
}

std::string error_text(std::string_view context, const ClientError& cause) {
  // Takes the cause's own text only; deeper links of its chain do not appear.
  return error_text(context, cause.text());
}

}  // namespace telemetry
