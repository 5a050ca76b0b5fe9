// Creates and writes files on a few background threads, so that the per-file costs of the file
// system (creating, and on Windows the scan at closing) and of preparing the bytes (decoding)
// overlap instead of adding up. One thread submits; the writer owns what is handed to it. Any
// idle thread takes the next files; files with the same path (letter case ignored), and the
// pieces of one file, are written in the order they were submitted. Files are handed over and
// taken in batches: under Wine every wake-up of a waiting thread is a round trip to the server.
#pragma once
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// What DeferredFileWriter sets on a file before closing it.
struct DeferredFileDetails {
  DWORD attributes = 0;  // 0: as created; else FILE_ATTRIBUTE_* values a file may carry
  bool hasLastWrite = false;
  FILETIME lastWrite = {};
};

class DeferredFileWriter {
 public:
  enum class Stage { kPrepare, kDelete, kCreate, kWrite };
  struct Failure {
    int tag = 0;  // the submitter's number for the file
    Stage stage = Stage::kCreate;
    int prepareError = 0;  // what the prepare step returned (Stage::kPrepare)
    DWORD windowsError = 0;
    std::wstring path;  // as submitted
  };
  // Turns the submitted bytes into the file's content on a writer thread; 0 on success, else an
  // error code of the submitter's, and then no file is created.
  using Prepare = std::function<int(std::vector<char>& bytes)>;
  // Makes a file's content on a writer thread in pieces of its own, handing each to <write>
  // (false once writing failed); 0 on success, else an error code of the submitter's, and then
  // the file is removed. For content too large to hold whole: only its buffers are in memory.
  using Write = std::function<bool(const char* bytes, size_t count)>;
  using Produce = std::function<int(const Write& write)>;

  // A whole file, or a large one in pieces: kFirst creates it, kMore adds to it, kLast closes it
  // and kAbort removes it (nothing reported). The pieces of one file come one after another.
  enum class Piece { kWhole, kFirst, kMore, kLast, kAbort };

  // How a file already at the path is replaced: truncated in place, or deleted first (its
  // read-only mark cleared) so that the new file shares nothing with the old one.
  enum class Replace { kTruncate, kDeleteFirst };

  // Set through the file's handle before it closes (kWhole, kLast); failures there are ignored.
  using Details = DeferredFileDetails;

  // At most <maxQueuedBytes> wait for the writers (one larger file still goes through alone).
  explicit DeferredFileWriter(int threads, size_t maxQueuedBytes = 64u << 20,
                              Replace replace = Replace::kTruncate);
  ~DeferredFileWriter();  // waits for every submitted file
  DeferredFileWriter(const DeferredFileWriter&) = delete;
  DeferredFileWriter& operator=(const DeferredFileWriter&) = delete;

  // Queues <bytes> for <path>, which is created anew (replacing a file there); waits while too
  // much is queued. A file that fails is removed again and reported once through TakeFailures.
  // <prepare> applies to Piece::kWhole only.
  void Submit(int tag, std::wstring path, std::vector<char> bytes, Piece piece = Piece::kWhole,
              Prepare prepare = nullptr, Details details = {});
  // Queues a file whose content <produce> makes once a thread writes it. It counts as
  // <queuedBytes> against the queue limit (its buffers), and is failed as at Stage::kPrepare
  // when <produce> fails, as at Stage::kWrite when writing does.
  void SubmitProduced(int tag, std::wstring path, Produce produce, size_t queuedBytes,
                      Details details = {});
  // Waits until every submitted file is written.
  void Drain();
  // The failures so far, moved out.
  std::vector<Failure> TakeFailures();
  // True once a failure is waiting in TakeFailures; cheap, for polling on the submitter's thread.
  bool HasFailures();

 private:
  struct Job {
    int tag = 0;
    std::wstring path;
    std::wstring key;  // the path folded to lower case
    std::vector<char> bytes;
    Piece piece = Piece::kWhole;
    Prepare prepare;
    Details details;
    size_t queued = 0;  // bytes counted against the queue limit
    Produce produce;
  };
  // The file being written in pieces, and the jobs for its path that wait for the one running.
  struct Busy {
    std::deque<Job> waiting;
    bool running = false;   // a thread works on this path now
    bool inPieces = false;  // between kFirst and kLast
    HANDLE open = INVALID_HANDLE_VALUE;
    bool openFailed = false;
  };

  void Queue(Job job);
  void Run();
  // Hands the submitter's batch to the threads; waits while too much is queued.
  void Publish(std::unique_lock<std::mutex>& lock);
  // Does one job; false with <failure> filled when the file failed just now.
  bool Work(Busy& busy, Job& job, Failure& failure);
  // Runs the job's Produce into <file>; false with <failure> filled when it failed.
  bool WriteProduced(HANDLE file, Job& job, Failure& failure);
  HANDLE Create(const std::wstring& path, Failure& failure) const;

  std::mutex mutex_;
  std::condition_variable work_;      // a job arrived, or stopping
  std::condition_variable progress_;  // a job finished: room for more, or idle
  std::deque<Job> jobs_;
  std::vector<Job> batch_;  // the submitter's, not yet handed over
  size_t batchBytes_ = 0;
  // Paths being written now (by folded path): a later job for one of them waits in its entry
  // and runs on the same thread after it.
  std::unordered_map<std::wstring, Busy> busy_;
  size_t threadCount_ = 1;
  std::vector<std::thread> threads_;
  std::vector<Failure> failures_;
  size_t maxQueuedBytes_;
  Replace replace_;
  size_t queuedBytes_ = 0;
  size_t queuedJobs_ = 0;
  int idleThreads_ = 0;
  bool waitingForProgress_ = false;
  std::atomic<bool> hasFailures_{false};
  bool stopping_ = false;
};
