#include "telemetry/store/LocalStorage.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/text/StringUtils.h"
#include "telemetry/base/OnceCell.h"
#include "telemetry/base/Uuid.h"
#include "telemetry/runtime/NamedThread.h"
#include "telemetry/runtime/Statics.h"

namespace telemetry {
namespace {

OnceCell<StoreRef> g_cache_store;
OnceCell<StoreRef> g_event_store;
OnceCell<StoreRef> g_custom_store;
OnceCell<StoreRef> g_session_store;

StoreRef handle_of(const OnceCell<StoreRef>& cell) {
  const StoreRef* store = cell.get();
  return store ? *store : nullptr;
}

ClientError inner_lock_failed() { return ClientError::any("get inner db lock failed"); }

// Between two tries of the stores that a write could not put on disk.
constexpr std::chrono::milliseconds kRewritePause{50};

// Stores whose last changes came inside the write period. One thread of its own writes them
// once the period is over, so that a change is on disk about 100 ms after it was made even
// when no later change comes. The thread and this state live as long as the process (never
// joined, never destroyed): the process may end while it sleeps or writes.
struct TrailingWrites {
  std::mutex mutex;
  std::condition_variable due_changed;
  std::vector<StoreRef> due;
  bool writer_started = false;
};
TrailingWrites& trailing_writes() {
  static TrailingWrites& writes = *new TrailingWrites();
  return writes;
}

void write_unwritten_changes(const StoreRef& store) {
  auto inner = store->lock();
  if (!inner || !**inner) return;
  if (auto error = (**inner)->write_unwritten()) drop_failure("trailing dump db failed: " + error->text());
}

void trailing_writer() {
  TrailingWrites& writes = trailing_writes();
  for (;;) {
    std::vector<StoreRef> stores;
    {
      std::unique_lock<std::mutex> lock(writes.mutex);
      writes.due_changed.wait(lock, [&] { return !writes.due.empty(); });
    }
    // The period of the change that made the store due ends within this pause.
    Sleep(static_cast<DWORD>(TelemetryStore::kWritePeriod.count()) + 10);
    {
      std::lock_guard<std::mutex> lock(writes.mutex);
      stores.swap(writes.due);
    }
    for (const StoreRef& store : stores) write_unwritten_changes(store);
  }
}

void schedule_trailing_write(const StoreRef& store) {
  TrailingWrites& writes = trailing_writes();
  std::lock_guard<std::mutex> lock(writes.mutex);
  for (const StoreRef& due : writes.due) {
    if (due == store) return;
  }
  if (!writes.writer_started) {
    auto thread = NamedThread::start(L"telemetry-store-writer", kThreadStackBytes, trailing_writer);
    if (!thread) {
      // Without the writer the changes reach the disk with the next write of the store.
      drop_failure("start trailing store writer failed: " + thread.error().text());
      return;
    }
    thread.value().detach();
    writes.writer_started = true;
  }
  writes.due.push_back(store);
  writes.due_changed.notify_one();
}

// Runs a change on an open store; nothing when the store was closed. A change that the write
// period kept in memory gets its trailing write.
template <class Change>
Status change_store(const StoreRef& store, Change change) {
  bool unwritten = false;
  Status result;
  {
    auto inner = store->lock();
    if (!inner) return inner_lock_failed();
    if (!**inner) return std::nullopt;
    result = change(***inner);
    unwritten = (**inner)->has_unwritten_changes();
  }
  if (unwritten) schedule_trailing_write(store);
  return result;
}

Status insert_encoded(const StoreRef& store, const std::string& key, std::string value,
                      const char* context) {
  return change_store(store, [&](TelemetryStore& open) -> Status {
    if (auto error = open.set(key, std::move(value))) return ClientError::context(context, *error);
    return std::nullopt;
  });
}

// A row key ("<unix seconds>|...", the seconds read as an unsigned number) older than the cutoff.
bool is_row_before(const std::string& key, uint64_t cutoff) {
  const size_t bar = key.find('|');
  if (bar == std::string::npos) return false;
  size_t i = (bar > 0 && key[0] == '+') ? 1 : 0;
  if (i == bar) return false;
  uint64_t seconds = 0;
  for (; i < bar; ++i) {
    const char c = key[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - digit) / 10) return false;  // too large to be a time
    seconds = seconds * 10 + digit;
  }
  return seconds < cutoff;
}

Result<std::string> read_path(PoisonRwLock<std::string>& path, const char* name) {
  auto guard = path.read();
  if (!guard) return ClientError::lock(name);
  return std::string(**guard);
}

}  // namespace

TelemetryStore open_store(const std::string& path) {
  if (path.empty()) return TelemetryStore();
  if (!path_exists(path)) return TelemetryStore(path, WritePolicy::Periodic);
  LoadedStore loaded = TelemetryStore::load(path, WritePolicy::Periodic);
  if (loaded.fault) {
    // The broken part is replaced at the first write; what came before the fault is kept.
    drop_failure(loaded.fault->text());
    return std::move(loaded.store);
  }
  // Written back at once, so that a file we cannot write is found now and not at the first
  // change, which would then be lost.
  if (auto error = loaded.store.write_now()) {
    drop_failure("pre-check dump failed when open db with path:" + path + ", err: " + error->text());
    LoadedStore reread = TelemetryStore::load(path, WritePolicy::Never);
    if (!reread.fault) return std::move(reread.store);
  }
  return std::move(loaded.store);
}

Status open_stores() {
  if (statics::DB_INITED.load()) return std::nullopt;
  struct Opening {
    PoisonRwLock<std::string>& path;
    const char* name;
    OnceCell<StoreRef>& cell;
  };
  Opening stores[] = {
      {statics::CACHE_PATH, "CACHE_PATH", g_cache_store},
      {statics::EVENT_PATH, "EVENT_PATH", g_event_store},
      {statics::CUSTOM_PATH, "CUSTOM_PATH", g_custom_store},
      {statics::SESSION_PATH, "SESSION_PATH", g_session_store},
  };
  for (Opening& opening : stores) {
    auto path = read_path(opening.path, opening.name);
    if (!path) return path.error();
    auto store = std::make_shared<StoreCell>(std::optional<TelemetryStore>(open_store(path.value())));
    if (!opening.cell.set(std::move(store))) return ClientError::str("set db to inst failed");
  }
  statics::DB_INITED.store(true);
  return std::nullopt;
}

bool write_all_stores(std::chrono::steady_clock::time_point deadline) {
  bool written = true;
  for (const StoreRef& store : {cache_store_handle(), event_store_handle(), custom_store_handle(),
                                session_store_handle()}) {
    if (!store) continue;
    auto inner = store->lock();
    if (!inner || !**inner) continue;
    TelemetryStore& open = ***inner;
    // No wait for another process's lock outlasts the deadline; past it, one look at the lock.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto limit = std::clamp(left, std::chrono::milliseconds(0), kStoreFileLockLimit);
    if (auto error = open.write_unwritten(limit)) drop_failure("dump db failed: " + error->text());
    if (open.has_unwritten_changes()) written = false;
  }
  return written;
}

bool write_all_stores_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (write_all_stores(deadline)) return true;
    // A file that another program held open for a moment takes the write on a later try.
    if (std::chrono::steady_clock::now() + kRewritePause >= deadline) return false;
    Sleep(static_cast<DWORD>(kRewritePause.count()));
  }
}

StoreRef cache_store_handle() { return handle_of(g_cache_store); }
StoreRef event_store_handle() { return handle_of(g_event_store); }
StoreRef custom_store_handle() { return handle_of(g_custom_store); }
StoreRef session_store_handle() { return handle_of(g_session_store); }

Status close_store(const StoreRef& store) {
  std::optional<TelemetryStore> closing;
  {
    auto inner = store->lock();
    if (!inner) return ClientError::lock("inner");
    closing = std::move(**inner);
    (**inner).reset();
    // The last write of a closed store, under its lock so that it cannot race a reopened one.
    if (closing) {
      if (auto error = closing->write_now()) drop_failure(error->text());
    }
  }
  return std::nullopt;
}

Status dump_store(const StoreRef& store) {
  auto inner = store->lock_or_die();
  if (!*inner) return std::nullopt;
  if (auto error = (*inner)->write_now()) return ClientError::context("dump db failed", *error);
  return std::nullopt;
}

Status insert_text(const StoreRef& store, const std::string& key, const std::string& text) {
  return insert_encoded(store, key, encode_text(text), "insert key value failed");
}

Status remove_key(const StoreRef& store, const std::string& key) {
  return change_store(store, [&](TelemetryStore& open) -> Status {
    if (auto error = open.erase(key)) return ClientError::context("remove key failed", *error);
    return std::nullopt;
  });
}

Status remove_keys(const StoreRef& store, const std::vector<std::string>& keys) {
  return change_store(store, [&](TelemetryStore& open) -> Status {
    if (auto error = open.erase_all(keys)) return ClientError::context("remove key failed", *error);
    if (auto error = open.write_unwritten()) return ClientError::context("dump db failed", *error);
    return std::nullopt;
  });
}

Status delete_rows_before(const StoreRef& store, uint64_t cutoff) {
  return change_store(store, [&](TelemetryStore& open) -> Status {
    std::vector<std::string> old_rows;
    for (const std::string& key : open.keys()) {
      if (is_row_before(key, cutoff)) old_rows.push_back(key);
    }
    // One write removes them all, and none is made when nothing was removed: a rewrite of a
    // large store costs its whole size.
    if (auto error = open.erase_all(old_rows)) return ClientError::context("remove key failed", *error);
    return std::nullopt;
  });
}

Result<std::optional<StoreFileLock>> lock_stores_for_sending(std::chrono::milliseconds limit) {
  const StoreRef events = event_store_handle();
  std::string path;
  if (events) {
    auto inner = events->lock();
    if (inner && **inner && (**inner)->policy() == WritePolicy::Periodic) path = (**inner)->path();
  }
  if (path.empty()) return std::optional<StoreFileLock>();
  Result<StoreFileLock> lock = StoreFileLock::acquire(path, "send", limit);
  if (lock) return std::optional<StoreFileLock>(std::move(lock.value()));
  // A lock out of reach (made by a process this one may not open) does not stop the upload.
  if (lock.error().io_code() == ERROR_TIMEOUT) return lock.error();
  return std::optional<StoreFileLock>();
}

Status refresh_store(const StoreRef& store) {
  return change_store(store, [](TelemetryStore& open) -> Status {
    if (auto error = open.refresh()) return ClientError::context("refresh db failed", *error);
    return std::nullopt;
  });
}

void session_insert_text(const std::string& key, const std::string& text) {
  const StoreRef store = session_store_handle();
  if (!store) return;
  if (auto error = insert_text(store, key, text))
    drop_failure("insert string [" + key + "] failed! " + error->text());
}

void cache_insert_text(const std::string& key, const std::string& text) {
  const StoreRef store = cache_store_handle();
  if (!store) return;
  if (auto error = insert_text(store, key, text))
    drop_failure("insert string [" + key + "] failed! " + error->text());
}

void event_insert_row(const std::string& text) {
  const StoreRef store = event_store_handle();
  if (!store) return;
  const std::string key = row_key();
  if (auto error = insert_text(store, key, text))
    drop_failure("insert string with uuid and timestamp [" + key + "] failed! " + error->text());
}

void cache_insert_u64(const std::string& key, uint64_t value) {
  const StoreRef store = cache_store_handle();
  if (!store) return;
  if (auto error = insert_encoded(store, key, encode_u64(value), "insert u64 key value failed"))
    drop_failure("insert bits [" + key + "] failed! " + error->text());
}

std::optional<std::string> cache_get_text(const std::string& key) {
  const StoreRef store = cache_store_handle();
  if (!store) return std::nullopt;
  auto inner = store->lock_or_die();
  if (!*inner) return std::nullopt;
  const std::string* value = (*inner)->find(key);
  return value ? decode_text(*value) : std::nullopt;
}

uint64_t cache_get_u64(const std::string& key) {
  const StoreRef store = cache_store_handle();
  if (!store) return 0;
  auto inner = store->lock();
  if (!inner || !**inner) return 0;
  const std::string* value = (**inner)->find(key);
  return value ? decode_u64(*value).value_or(0) : 0;
}

void cache_insert_u8(const std::string& key, uint8_t value) {
  const StoreRef store = cache_store_handle();
  if (!store) return;
  if (auto error = insert_encoded(store, key, encode_u8(value), "insert u8 key value failed"))
    drop_failure("insert string [" + key + "] failed! " + error->text());
}

std::optional<uint8_t> cache_get_u8(const std::string& key) {
  const StoreRef store = cache_store_handle();
  if (!store) return std::nullopt;
  auto inner = store->lock();
  if (!inner || !**inner) return std::nullopt;
  const std::string* value = (**inner)->find(key);
  if (!value || value->size() != 1) return std::nullopt;
  return static_cast<uint8_t>((*value)[0]);
}

Status cache_remove_key(const std::string& key) {
  const StoreRef store = cache_store_handle();
  if (!store) return std::nullopt;
  return remove_key(store, key);
}

Status session_dump() {
  const StoreRef store = session_store_handle();
  if (!store) return std::nullopt;
  return dump_store(store);
}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(Utils::Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace telemetry
