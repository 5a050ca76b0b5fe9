// Creates and writes files on a few background threads, so that the per-file costs of the file
// system (creating, and on Windows the scan at closing) and of preparing the bytes (inflating)
// overlap instead of adding up. One thread submits; the writer owns what is handed to it. Files
// with the same path (letter case ignored) are written in the order they were submitted.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DeferredFileWriter {
 public:
  enum class Stage { kPrepare, kCreate, kWrite };
  struct Failure {
    int tag = 0;  // the submitter's number for the file
    Stage stage = Stage::kCreate;
    int prepareError = 0;  // what the prepare step returned (Stage::kPrepare)
    DWORD windowsError = 0;
  };
  // Turns the submitted bytes into the file's content on a writer thread; 0 on success, else an
  // error code of the submitter's, and then no file is created.
  using Prepare = std::function<int(std::vector<char>& bytes)>;

  // A whole file, or a large one in pieces: kFirst creates it, kMore adds to it, kLast closes it
  // and kAbort removes it (nothing reported). The pieces of one file come one after another.
  enum class Piece { kWhole, kFirst, kMore, kLast, kAbort };

  // At most <maxQueuedBytes> wait for the writers (one larger file still goes through alone).
  explicit DeferredFileWriter(int threads, size_t maxQueuedBytes = 64u << 20);
  ~DeferredFileWriter();  // waits for every submitted file
  DeferredFileWriter(const DeferredFileWriter&) = delete;
  DeferredFileWriter& operator=(const DeferredFileWriter&) = delete;

  // Queues <bytes> for <path>, which is created anew (replacing a file there); waits while too
  // much is queued. A file that fails is removed again and reported once through TakeFailures.
  // <prepare> applies to Piece::kWhole only.
  void Submit(int tag, std::wstring path, std::vector<char> bytes, Piece piece = Piece::kWhole,
              Prepare prepare = nullptr);
  // Waits until every submitted file is written.
  void Drain();
  // The failures so far, moved out.
  std::vector<Failure> TakeFailures();

 private:
  struct Job {
    int tag = 0;
    std::wstring path;
    std::vector<char> bytes;
    Piece piece = Piece::kWhole;
    Prepare prepare;
    size_t queued = 0;  // bytes counted against the queue limit
  };
  struct Lane {
    std::deque<Job> jobs;
    std::condition_variable wake;
    // The file being written in pieces; only the lane's thread touches these.
    HANDLE open = INVALID_HANDLE_VALUE;
    std::wstring openPath;
    bool openFailed = false;
  };

  void Run(Lane& lane);
  // Does one job; false with <failure> filled when the file failed just now.
  static bool Work(Lane& lane, Job& job, Failure& failure);

  std::mutex mutex_;
  std::condition_variable progress_;  // a job finished: room for more, or idle
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::thread> threads_;
  std::vector<Failure> failures_;
  size_t maxQueuedBytes_;
  size_t queuedBytes_ = 0;
  size_t queuedJobs_ = 0;
  bool stopping_ = false;
};
