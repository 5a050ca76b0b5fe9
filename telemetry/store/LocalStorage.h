// The client's four local stores (cache, event, custom, session) in the storage folder: opening
// them once per process, the handles through which other parts reach them, and the storage
// operations with their failure texts. Any thread: each store has its own lock, held for a
// whole change including its file write.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/base/ClientError.h"
#include "telemetry/base/PoisonLock.h"
#include "telemetry/store/StoreFileLock.h"
#include "telemetry/store/TelemetryStore.h"

namespace telemetry {

// A store's lock around the store, or around nothing once it was closed.
using StoreCell = PoisonMutex<std::optional<TelemetryStore>>;
using StoreRef = std::shared_ptr<StoreCell>;

inline constexpr char kCacheFileName[] = "vintrel.cache2";
inline constexpr char kEventFileName[] = "vintrel.db2";
inline constexpr char kCustomFileName[] = "custom.db2";
inline constexpr char kSessionFileName[] = "session.db2";

// Empty path: memory only. A missing file: an empty store that makes it at the first write. A
// broken file: the entries before the fault, written over it at the first write. A file that
// cannot be written back: read once more and kept in memory only.
TelemetryStore open_store(const std::string& path);
// Opens the four stores from CACHE_PATH, EVENT_PATH, CUSTOM_PATH and SESSION_PATH (empty paths
// make memory-only stores) once per process.
Status open_stores();

// A new reference to an opened store, or null before open_stores filled its cell.
StoreRef cache_store_handle();
StoreRef event_store_handle();
StoreRef custom_store_handle();
StoreRef session_store_handle();

// One try for every open store that holds changes not yet on disk (the flush); no wait for
// another process's lock outlasts <deadline>. Each store's lock is held only for its own write.
// True when every change is on disk.
bool write_all_stores(std::chrono::steady_clock::time_point deadline);
// The same, tried again after short pauses until every change is on disk or <deadline> passed
// (the ends of a run: the wait for delivery and the shutdown).
bool write_all_stores_until(std::chrono::steady_clock::time_point deadline);

Status close_store(const StoreRef& store);
Status dump_store(const StoreRef& store);
Status insert_text(const StoreRef& store, const std::string& key, const std::string& text);
Status remove_key(const StoreRef& store, const std::string& key);
// Removes the rows whose key is unix seconds below the cutoff, a "|" and anything, with one
// write; no write when none was there.
Status delete_rows_before(const StoreRef& store, uint64_t cutoff);
// Removes every key of <keys> under one hold of the store's lock, with one write of its file
// (the rows of an accepted pack).
Status remove_keys(const StoreRef& store, const std::vector<std::string>& keys);
// Held by one pack at a time among all processes of the user on the same stores; nothing to hold
// for memory-only stores or when the lock is out of reach; an error when another process kept it.
Result<std::optional<StoreFileLock>> lock_stores_for_sending(std::chrono::milliseconds limit);
// Takes in what other processes of the user wrote to the store's file (before a pack is taken).
Status refresh_store(const StoreRef& store);

// The named stores' operations; each does nothing when its store is not open.
void session_insert_text(const std::string& key, const std::string& text);
void cache_insert_text(const std::string& key, const std::string& text);
// Under a new row key (unix seconds, "|", a new UUID text).
void event_insert_row(const std::string& text);
void cache_insert_u64(const std::string& key, uint64_t value);
std::optional<std::string> cache_get_text(const std::string& key);
uint64_t cache_get_u64(const std::string& key);
// One byte under <key>; the failure text names <key>. Nothing when the store is not open or its
// lock fails, the key is missing or its value is not one byte.
void cache_insert_u8(const std::string& key, uint8_t value);
std::optional<uint8_t> cache_get_u8(const std::string& key);
Status cache_remove_key(const std::string& key);
Status session_dump();
// An existing file or folder (UTF-8 path).
bool path_exists(const std::string& path);

}  // namespace telemetry
