// Times the telemetry event store's work on a store of a machine that stayed offline long
// (20,000 rows of about 750 bytes, 15 MB) and prints the median of several rounds, one line per
// kind of work; beside them, what one row would cost appended to the file's end instead of the
// whole file rewritten. Run by scripts/bench-telemetry-store.
//   orvik_telemetry_store_bench <folder> [rows] [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/base/ScopedHandle.h"
#include "foundation/text/StringUtils.h"
#include "telemetry/store/LocalStorage.h"
#include "telemetry/store/TelemetryStore.h"
#include "tests/telemetry/StoreFiles.h"

namespace {

using telemetry::TelemetryStore;
using telemetry::WritePolicy;

double NowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The median of <rounds> timings of <work>, each after its own <prepare> (not timed).
double Median(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    prepare();
    const double start = NowMs();
    work();
    times.push_back(NowMs() - start);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

telemetry::StoreRef CellOf(TelemetryStore store) {
  return std::make_shared<telemetry::StoreCell>(std::optional<TelemetryStore>(std::move(store)));
}

TelemetryStore Loaded(const std::string& path) {
  telemetry::LoadedStore loaded = TelemetryStore::load(path, WritePolicy::Periodic);
  if (loaded.fault) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), loaded.fault->text().c_str());
    std::exit(1);
  }
  return std::move(loaded.store);
}

void Check(const telemetry::Status& error, const char* what) {
  if (!error) return;
  std::fprintf(stderr, "%s failed: %s\n", what, error->text().c_str());
  std::exit(1);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvik_telemetry_store_bench <folder> [rows] [rounds]\n");
    return 2;
  }
  const std::wstring folder = argv[1];
  const int rows = argc > 2 ? _wtoi(argv[2]) : 20000;
  const int rounds = argc > 3 ? _wtoi(argv[3]) : 7;
  const std::wstring file = folder + L"\\vintrel.db2";
  const std::string path = Utils::WideToUtf8(file);
  const uint64_t first_second = 1700000000;
  const std::string planted = telemetry_test::planted_event_store(rows, first_second);
  const auto plant = [&] { telemetry_test::write_file(file, planted); };
  const std::string row_value = telemetry::encode_text(std::string(750, 'r'));
  std::printf("rows %d\nfile_bytes %zu\n", rows, planted.size());

  plant();
  std::printf("load_ms %.1f\n", Median(rounds, [] {}, [&] { Loaded(path); }));

  // One new row written, this process the file's only writer: encode, write, flush, replace.
  auto own = CellOf(Loaded(path));
  int n = 0;
  std::printf("change_alone_ms %.1f\n", Median(rounds, [] {}, [&] {
                Check(telemetry::insert_text(own, "1800000000|bench-" + std::to_string(n++), "row"), "insert");
                Check(telemetry::dump_store(own), "dump");
              }));

  // The same after another process wrote the file: it is read and decoded first for the merge.
  auto other = CellOf(Loaded(path));
  std::printf("change_after_other_ms %.1f\n",
              Median(rounds,
                     [&] {
                       Check(telemetry::insert_text(other, "1800000001|other-" + std::to_string(n++), "row"), "insert");
                       Check(telemetry::dump_store(other), "dump");
                     },
                     [&] {
                       Check(telemetry::insert_text(own, "1800000000|bench-" + std::to_string(n++), "row"), "insert");
                       Check(telemetry::dump_store(own), "dump");
                     }));

  // An accepted pack of 1,000 rows removed with one write.
  std::vector<std::string> pack;
  telemetry::StoreRef packed;
  std::printf("pack_removed_ms %.1f\n", Median(rounds,
                                               [&] {
                                                 plant();
                                                 packed = CellOf(Loaded(path));
                                                 pack = (*packed->lock_or_die())->keys();
                                                 pack.resize(std::min<size_t>(pack.size(), 1000));
                                               },
                                               [&] { Check(telemetry::remove_keys(packed, pack), "remove"); }));

  // The start-up clean-up of a store without rows old enough to go.
  plant();
  auto cleaned = CellOf(Loaded(path));
  std::printf("clean_up_nothing_old_ms %.1f\n",
              Median(rounds, [] {}, [&] { Check(telemetry::delete_rows_before(cleaned, first_second), "clean-up"); }));

  // What an append form would pay for one row: its bytes at the end of the file, flushed.
  plant();
  std::printf("append_one_row_ms %.1f\n", Median(rounds, [] {}, [&] {
                UniqueHandle out(CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
                const std::string bytes = telemetry_test::sized("1800000002|appended") + telemetry_test::sized(row_value);
                DWORD wrote = 0;
                if (!out || !WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) ||
                    !FlushFileBuffers(out.get())) {
                  std::fprintf(stderr, "append failed, error=%lu\n", GetLastError());
                  std::exit(1);
                }
              }));
  return 0;
}
