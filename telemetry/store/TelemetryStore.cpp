#include "telemetry/store/TelemetryStore.h"

#include <windows.h>

#include "foundation/base/ScopedHandle.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/base/Clock.h"
#include "telemetry/base/Utf8Text.h"
#include "telemetry/store/StoreFileLock.h"

namespace telemetry {
namespace {

void put_u64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_bytes(std::string& out, std::string_view bytes) {
  put_u64(out, bytes.size());
  out.append(bytes);
}

// Reads the layout front to back; the first fault stops it with the offset in its text.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u64(uint64_t& value, const char* what) {
    if (bytes_.size() - at_ < 8) return fail(what, at_, "ends before its 8 bytes");
    value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<unsigned char>(bytes_[at_ + i])} << (8 * i);
    at_ += 8;
    return true;
  }
  bool bytes(std::string& out, const char* what) {
    const size_t start = at_;
    uint64_t length = 0;
    if (!u64(length, what)) return false;
    // Compared with what is left, so that a garbage length never sizes an allocation.
    if (length > bytes_.size() - at_) return fail(what, start, "runs past the end of the file");
    out.assign(bytes_.substr(at_, length));
    at_ += length;
    return true;
  }
  bool text(std::string& out, const char* what) {
    const size_t start = at_;
    if (!bytes(out, what)) return false;
    if (const auto fault = find_utf8_fault(out)) return fail(what, start, "is not UTF-8: " + fault->text());
    return true;
  }
  std::optional<std::string> fault() const { return fault_; }

 private:
  bool fail(const char* what, size_t offset, const std::string& why) {
    fault_ = std::string(what) + " at byte " + std::to_string(offset) + " " + why;
    return false;
  }
  std::string_view bytes_;
  size_t at_ = 0;
  std::optional<std::string> fault_;
};

// Files above the bound are not read: ERROR_FILE_TOO_LARGE, as for a file that is not there.
bool read_whole_file(const std::wstring& path, std::string& out, DWORD& error) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return false;
  }
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size)) {
    error = GetLastError();
    return false;
  }
  if (static_cast<uint64_t>(size.QuadPart) > TelemetryStore::kMaxFileBytes) {
    error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  out.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1 << 20));
    if (!ReadFile(file.get(), out.data() + done, want, &got, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return true;
}

std::optional<TelemetryStore::FileStamp> stamp_of(const std::wstring& path) {
  UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  TelemetryStore::FileStamp stamp;
  stamp.id = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  stamp.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  stamp.written = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  return stamp;
}

// The lock of all processes on the file, for a read. Without it (another process kept it too
// long, or made it where this one may not open it) the read goes ahead alone: every write
// replaces the file whole, so a read sees one whole file or the other.
std::optional<StoreFileLock> lock_file(const std::string& path) {
  Result<StoreFileLock> lock = StoreFileLock::acquire(path, "write", kStoreFileLockLimit);
  if (!lock) {
    drop_failure("store file lock failed: " + lock.error().text());
    return std::nullopt;
  }
  return std::optional<StoreFileLock>(std::move(lock.value()));
}

// The reasons a file counts as missing: it is not there, or too large to be the client's.
bool counts_as_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_TOO_LARGE;
}

}  // namespace

std::string encode_text(std::string_view text) {
  std::string out;
  put_bytes(out, text);
  return out;
}

std::string encode_u64(uint64_t value) {
  std::string out;
  put_u64(out, value);
  return out;
}

std::string encode_u8(uint8_t value) { return std::string(1, static_cast<char>(value)); }

std::optional<std::string> decode_text(std::string_view bytes) {
  Reader reader(bytes);
  std::string text;
  if (!reader.text(text, "text")) return std::nullopt;
  return text;
}

std::optional<uint64_t> decode_u64(std::string_view bytes) {
  Reader reader(bytes);
  uint64_t value = 0;
  if (!reader.u64(value, "value")) return std::nullopt;
  return value;
}

TelemetryStore::TelemetryStore(std::string path, WritePolicy policy, MonotonicClock clock)
    : path_(std::move(path)),
      policy_(path_.empty() ? WritePolicy::Never : policy),
      last_write_(clock()),
      clock_(clock) {}

LoadedStore TelemetryStore::load(std::string path, WritePolicy policy, MonotonicClock clock) {
  LoadedStore loaded{TelemetryStore(path, policy, clock), std::nullopt};
  std::string bytes;
  DWORD error = 0;
  const std::wstring file = Utils::Utf8ToWide(path);
  const std::optional<FileStamp> stamp = stamp_of(file);
  if (!read_whole_file(file, bytes, error)) {
    loaded.fault = ClientError::io(error);
    return loaded;
  }
  loaded.store.stamp_ = stamp;
  Decoded decoded = decode(bytes);
  loaded.store.map_ = std::move(decoded.map);
  loaded.store.list_map_ = std::move(decoded.list_map);
  if (decoded.fault) loaded.fault = ClientError::db("broken store file " + path + ": " + *decoded.fault);
  return loaded;
}

std::string TelemetryStore::encode() const { return encode(map_, list_map_); }

std::string TelemetryStore::encode(const Map& map, const ListMap& list_map) {
  std::string out;
  put_u64(out, map.size());
  for (const auto& [key, value] : map) {
    put_bytes(out, key);
    put_bytes(out, value);
  }
  put_u64(out, list_map.size());
  for (const auto& [key, items] : list_map) {
    put_bytes(out, key);
    put_u64(out, items.size());
    for (const std::string& item : items) put_bytes(out, item);
  }
  return out;
}

TelemetryStore::Decoded TelemetryStore::decode(std::string_view bytes) {
  Decoded decoded;
  Reader reader(bytes);
  // Entries are taken one by one, so a file cut short keeps every entry before the cut. The
  // counts are only read, never trusted for sizes.
  uint64_t count = 0;
  if (!reader.u64(count, "map entry count")) {
    decoded.fault = reader.fault();
    return decoded;
  }
  for (uint64_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!reader.text(key, "map key") || !reader.bytes(value, "map value")) {
      decoded.fault = reader.fault();
      return decoded;
    }
    decoded.map[std::move(key)] = std::move(value);
  }
  if (!reader.u64(count, "list map entry count")) {
    decoded.fault = reader.fault();
    return decoded;
  }
  for (uint64_t i = 0; i < count; ++i) {
    std::string key;
    uint64_t items = 0;
    if (!reader.text(key, "list map key") || !reader.u64(items, "list item count")) {
      decoded.fault = reader.fault();
      return decoded;
    }
    std::vector<std::string> list;
    for (uint64_t k = 0; k < items; ++k) {
      std::string item;
      if (!reader.bytes(item, "list item")) {
        decoded.fault = reader.fault();
        return decoded;
      }
      list.push_back(std::move(item));
    }
    decoded.list_map[std::move(key)] = std::move(list);
  }
  return decoded;
}

void TelemetryStore::note_change(const std::string& key, std::optional<std::string> value) {
  if (policy_ == WritePolicy::Periodic) pending_[key] = std::move(value);
}

Status TelemetryStore::set(const std::string& key, std::string value) {
  list_map_.erase(key);
  note_change(key, value);
  map_[key] = std::move(value);
  return write_if_due();
}

Status TelemetryStore::erase(const std::string& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  map_.erase(it);
  note_change(key, std::nullopt);
  return write_if_due();
}

Status TelemetryStore::erase_all(const std::vector<std::string>& keys) {
  bool removed = false;
  for (const std::string& key : keys) {
    if (!map_.erase(key)) continue;
    note_change(key, std::nullopt);
    removed = true;
  }
  if (!removed) return std::nullopt;
  return write_now();
}

Status TelemetryStore::refresh() {
  if (policy_ == WritePolicy::Never) return std::nullopt;
  const std::wstring file = Utils::Utf8ToWide(path_);
  const std::optional<FileStamp> now = stamp_of(file);
  if (now == stamp_) return std::nullopt;
  const std::optional<StoreFileLock> lock = lock_file(path_);
  Map map;
  ListMap list_map;
  DWORD error = 0;
  const std::optional<FileStamp> read = stamp_of(file);
  if (!read_merged(map, list_map, error)) return ClientError::io(error);
  map_ = std::move(map);
  list_map_ = std::move(list_map);
  stamp_ = read;
  return std::nullopt;
}

Status TelemetryStore::write_now(std::chrono::milliseconds lock_limit) {
  if (policy_ == WritePolicy::Never) return std::nullopt;
  Status error = write_file(lock_limit);
  last_write_ = clock_();
  // What the file did not take stays pending in memory for the next write: a row dropped here
  // would be neither stored nor sent.
  if (error) unwritten_ = true;
  return error;
}

const std::string* TelemetryStore::find(const std::string& key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

std::vector<std::string> TelemetryStore::keys() const {
  std::vector<std::string> keys;
  keys.reserve(map_.size());
  for (const auto& entry : map_) keys.push_back(entry.first);
  return keys;
}

Status TelemetryStore::write_unwritten(std::chrono::milliseconds lock_limit) {
  if (!unwritten_) return std::nullopt;
  return write_now(lock_limit);
}

Status TelemetryStore::write_if_due() {
  if (policy_ == WritePolicy::Never) return std::nullopt;
  if (clock_() - last_write_ <= kWritePeriod) {
    unwritten_ = true;
    return std::nullopt;
  }
  return write_now();
}

bool TelemetryStore::read_merged(Map& map, ListMap& list_map, unsigned long& error) const {
  std::string bytes;
  DWORD read_error = 0;
  const bool read = read_whole_file(Utils::Utf8ToWide(path_), bytes, read_error);
  if (!read && !counts_as_missing(read_error)) {
    error = read_error;
    return false;
  }
  Decoded decoded = read ? decode(bytes) : Decoded{};
  if (!read || decoded.fault) {
    // No process of the client leaves a file missing or broken (each write replaces it whole):
    // this store's own copy, changes included, is the best there is.
    map = map_;
    list_map = list_map_;
    return true;
  }
  map = std::move(decoded.map);
  list_map = std::move(decoded.list_map);
  for (const auto& [key, value] : pending_) {
    if (value) {
      map[key] = *value;
      list_map.erase(key);
    } else {
      map.erase(key);
    }
  }
  return true;
}

Status TelemetryStore::write_file(std::chrono::milliseconds lock_limit) {
  const std::wstring target = Utils::Utf8ToWide(path_);
  // The read, the merge and the replacement are one step for every process of the user. While
  // another process holds the file longer than the wait, this store's changes stay pending and
  // go with its next write: written alone, the two merges would race and one would lose the
  // other's rows. A lock out of reach (made where this process may not open it) never frees, so
  // the write then goes ahead alone.
  Result<StoreFileLock> acquired = StoreFileLock::acquire(path_, "write", lock_limit);
  if (!acquired && acquired.error().io_code() == ERROR_TIMEOUT) {
    drop_failure("store file lock kept by another process, the write waits for the next one");
    unwritten_ = true;
    return std::nullopt;
  }
  if (!acquired) drop_failure("store file lock failed: " + acquired.error().text());
  Map map;
  ListMap list_map;
  DWORD error = 0;
  if (stamp_of(target) == stamp_) {
    // Nobody else wrote since: this store already holds the file and its own changes.
    map = map_;
    list_map = list_map_;
  } else if (!read_merged(map, list_map, error)) {
    return ClientError::io(error);
  }
  const std::string bytes = encode(map, list_map);
  // One name per process: two writers never share a half-written file.
  const std::wstring temp = Utils::Utf8ToWide(path_ + ".temp." + std::to_string(now_s().seconds) + "." +
                                              std::to_string(GetCurrentProcessId()));
  {
    UniqueHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ClientError::io(GetLastError());
    size_t done = 0;
    while (done < bytes.size() && !error) {
      DWORD wrote = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
      if (!WriteFile(file.get(), bytes.data() + done, want, &wrote, nullptr)) error = GetLastError();
      done += wrote;
    }
    // On disk before it replaces the old file, so that a crash leaves one whole file or the other.
    if (!error && !FlushFileBuffers(file.get())) error = GetLastError();
  }
  // Windows refuses to replace a read-only file; not every file system underneath does, so the
  // refusal is made here as well and a protected file stays untouched everywhere.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (!error && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    error = ERROR_ACCESS_DENIED;
  if (!error && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = GetLastError();
  if (error) {
    // A half-written temporary file is of no use to anyone.
    DeleteFileW(temp.c_str());
    return ClientError::io(error);
  }
  ++file_writes_;
  stamp_ = stamp_of(target);
  map_ = std::move(map);
  list_map_ = std::move(list_map);
  pending_.clear();
  unwritten_ = false;
  return std::nullopt;
}

}  // namespace telemetry
