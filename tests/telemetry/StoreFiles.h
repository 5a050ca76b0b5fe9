// Test support for the stores: whole files read and written without the code under test, the
// file layout spelled out by hand, and a clock that tests move.
#pragma once
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace telemetry_test {

inline std::string read_file(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out << bytes;
}

inline std::string le64(uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
inline std::string sized(const std::string& bytes) { return le64(bytes.size()) + bytes; }

// A store file with these map entries (values as given, already encoded) and list entries.
inline std::string store_file(const std::vector<std::pair<std::string, std::string>>& map,
                              const std::vector<std::pair<std::string, std::vector<std::string>>>& lists = {}) {
  std::string out = le64(map.size());
  for (const auto& [key, value] : map) out += sized(key) + sized(value);
  out += le64(lists.size());
  for (const auto& [key, items] : lists) {
    out += sized(key) + le64(items.size());
    for (const std::string& item : items) out += sized(item);
  }
  return out;
}

// The store file of a machine that stayed offline long: <rows> event rows of about 750 bytes
// (20,000 make 15 MB), row n keyed "<first_second + n>|planted-<n>", its event's "params"
// holding "planted": n.
inline std::string planted_event_store(int rows, uint64_t first_second) {
  const std::string filler(700, 'x');
  std::vector<std::pair<std::string, std::string>> map;
  map.reserve(rows);
  for (int n = 0; n < rows; ++n) {
    const std::string event = R"({"event":"planted","params":{"planted":)" + std::to_string(n) + R"(,"text":")" +
                              filler + R"("}})";
    map.emplace_back(std::to_string(first_second + n) + "|planted-" + std::to_string(n), sized(event));
  }
  return store_file(map);
}

// A monotonic clock that only moves when a test says so.
struct ManualClock {
  static inline std::chrono::steady_clock::time_point now_value{};
  static std::chrono::steady_clock::time_point now() { return now_value; }
  static void advance(std::chrono::milliseconds by) { now_value += by; }
};

}  // namespace telemetry_test
