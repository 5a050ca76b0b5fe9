// One key-value store of the client, held whole in memory and written out whole to its file
// (through a temporary file renamed over it) after changes, at most once per 100 ms. The file
// layout is shared with other versions of the client. Not thread-safe: its owner's lock guards
// it (LocalStorage.h).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/base/ClientError.h"

namespace telemetry {

enum class WritePolicy {
  Periodic,  // the file is written on the first change after 100 ms have passed since the last write
  Never,     // memory only
};

using MonotonicClock = std::chrono::steady_clock::time_point (*)();

// The map's values are encoded: a text as its length (unsigned 64-bit little-endian) and its
// UTF-8 bytes, an unsigned 64-bit value as 8 bytes little-endian, an 8-bit value as 1 byte.
std::string encode_text(std::string_view text);
std::string encode_u64(uint64_t value);
std::string encode_u8(uint8_t value);
// Nothing when the bytes hold no text (too short, or not UTF-8).
std::optional<std::string> decode_text(std::string_view bytes);
// Nothing when the bytes are fewer than 8.
std::optional<uint64_t> decode_u64(std::string_view bytes);

struct LoadedStore;

class TelemetryStore {
 public:
  using Map = std::map<std::string, std::string>;
  using ListMap = std::map<std::string, std::vector<std::string>>;
  static constexpr std::chrono::milliseconds kWritePeriod{100};

  // An empty store (no path: memory only, whatever the policy).
  explicit TelemetryStore(std::string path = {}, WritePolicy policy = WritePolicy::Never,
                          MonotonicClock clock = &std::chrono::steady_clock::now);

  static LoadedStore load(std::string path, WritePolicy policy,
                     MonotonicClock clock = &std::chrono::steady_clock::now);

  // The file layout: the map's entry count, then key length, key, value length, value for each;
  // the list map's entry count, then key length, key, item count and item length, item for each.
  // All numbers unsigned 64-bit little-endian.
  std::string encode() const;
  struct Decoded {
    Map map;
    ListMap list_map;
    std::optional<std::string> fault;  // where and why the bytes stopped being valid
  };
  static Decoded decode(std::string_view bytes);

  // Changes, each followed by the write rule; a write that fails undoes the change and returns
  // the write's error. Setting a key drops a list-map entry of the same key.
  Status set(const std::string& key, std::string value);
  Status erase(const std::string& key);
  // Writes now (periodic policy) or does nothing (never).
  Status write_now();
  // Changes made inside the write period are on disk only after a later write: this one (its
  // owner's trailing write, a flush or the shutdown) writes them once the store has any.
  bool has_unwritten_changes() const { return unwritten_; }
  Status write_unwritten();

  const std::string* find(const std::string& key) const;
  std::vector<std::string> keys() const;
  const ListMap& list_map() const { return list_map_; }
  const std::string& path() const { return path_; }
  WritePolicy policy() const { return policy_; }

 private:
  Status write_if_due();
  Status write_file();

  Map map_;
  ListMap list_map_;
  std::string path_;
  WritePolicy policy_;
  std::chrono::steady_clock::time_point last_write_;
  MonotonicClock clock_;
  bool unwritten_ = false;
};

struct LoadedStore {
  TelemetryStore store;
  // Why the file could not be read or decoded; the store then holds every entry that came
  // before the fault.
  Status fault;
};

}  // namespace telemetry
