// One key-value store of the client, held whole in memory and written out whole to its file
// (through a temporary file renamed over it) after changes, at most once per 100 ms after the
// end of the last write. Other processes may change the same file: each write re-reads it under
// a lock of all processes and puts this store's own changes on top. The file layout is shared
// with other versions of the client. Not thread-safe: its owner's lock guards it (LocalStorage.h).
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/base/ClientError.h"
#include "telemetry/store/StoreFileLock.h"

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
  // A file larger than this is treated as missing and replaced at the first write: the client
  // writes far less, and nothing of that size is read into memory.
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

  // An empty store (no path: memory only, whatever the policy).
  explicit TelemetryStore(std::string path = {}, WritePolicy policy = WritePolicy::Never,
                          MonotonicClock clock = &std::chrono::steady_clock::now);

  static LoadedStore load(std::string path, WritePolicy policy,
                     MonotonicClock clock = &std::chrono::steady_clock::now);

  // The file layout: the map's entry count, then key length, key, value length, value for each;
  // the list map's entry count, then key length, key, item count and item length, item for each.
  // All numbers unsigned 64-bit little-endian.
  std::string encode() const;
  static std::string encode(const Map& map, const ListMap& list_map);
  struct Decoded {
    Map map;
    ListMap list_map;
    std::optional<std::string> fault;  // where and why the bytes stopped being valid
  };
  static Decoded decode(std::string_view bytes);

  // Changes, each followed by the write rule; a write that fails returns its error and keeps the
  // change, pending for the store's next write. Setting a key drops a list-map entry of the same
  // key.
  Status set(const std::string& key, std::string value);
  Status erase(const std::string& key);
  // Removes every key of <keys> with one write (periodic policy) when it removed any.
  Status erase_all(const std::vector<std::string>& keys);
  // Takes in what other processes wrote to the file since this store last read or wrote it;
  // this store's changes not yet written stay on top of it. Nothing for a memory-only store.
  Status refresh();
  // Writes now (periodic policy) or does nothing (never). While another process keeps the
  // file's lock past <lock_limit>, the file is left as it is and the changes wait for the next
  // write, without an error.
  Status write_now(std::chrono::milliseconds lock_limit = kStoreFileLockLimit);
  // Changes made inside the write period, or that a write could not put on disk, are there only
  // after a later write: this one (its owner's trailing write, a flush or the shutdown) writes
  // them once the store has any.
  bool has_unwritten_changes() const { return unwritten_; }
  Status write_unwritten(std::chrono::milliseconds lock_limit = kStoreFileLockLimit);

  const std::string* find(const std::string& key) const;
  std::vector<std::string> keys() const;
  const ListMap& list_map() const { return list_map_; }
  const std::string& path() const { return path_; }
  WritePolicy policy() const { return policy_; }
  // The file writes this store made.
  uint64_t file_writes() const { return file_writes_; }

  // What tells one version of the file from the next: every write replaces the file.
  struct FileStamp {
    uint64_t id = 0, size = 0, written = 0;
    bool operator==(const FileStamp&) const = default;
  };

 private:
  using Pending = std::map<std::string, std::optional<std::string>>;  // none: removed
  Status write_if_due();
  Status write_file(std::chrono::milliseconds lock_limit);
  // The file as it is now, with the pending changes on top (this store's own copy when the file
  // is missing, too large or broken); false when it could not be read for another reason.
  bool read_merged(Map& map, ListMap& list_map, unsigned long& error) const;
  void note_change(const std::string& key, std::optional<std::string> value);

  Map map_;
  ListMap list_map_;
  // The changes since the file was last read or written, which a write puts on top of the file.
  Pending pending_;
  std::optional<FileStamp> stamp_;  // the file this store last read or wrote
  std::string path_;
  WritePolicy policy_;
  std::chrono::steady_clock::time_point last_write_;
  MonotonicClock clock_;
  bool unwritten_ = false;
  uint64_t file_writes_ = 0;
};

struct LoadedStore {
  TelemetryStore store;
  // Why the file could not be read or decoded; the store then holds every entry that came
  // before the fault.
  Status fault;
};

}  // namespace telemetry
