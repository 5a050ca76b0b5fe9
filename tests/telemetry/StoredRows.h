// Test support for what the event handling left in the stores: rows read back by key, values
// as JSON, and a bounded wait for the collector's thread to have stored them. Any test thread.
#pragma once
#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/store/LocalStorage.h"

namespace telemetry_test {

// Key to parsed value (null when the value is no JSON text).
inline std::map<std::string, nlohmann::json> StoredRows(const telemetry::StoreRef& store) {
  std::map<std::string, nlohmann::json> rows;
  if (!store) return rows;
  auto inner = store->lock_or_die();
  if (!*inner) return rows;
  for (const std::string& key : (*inner)->keys()) {
    const std::optional<std::string> text = telemetry::decode_text(*(*inner)->find(key));
    rows[key] = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  }
  return rows;
}

// Waits for another thread's work, not for a time: true once <done> holds, false after 20 s.
inline bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

}  // namespace telemetry_test
