/*
 * Submitted files gather in a batch that the submitting thread alone touches; a full batch moves
 * into a shared queue under one mutex, and a fixed set of threads takes jobs from its front. A
 * path in work has an entry in busy_, and the thread that marked it running is the one that uses
 * its open handle, so the file work itself needs no lock. Later jobs for that path park in the
 * entry and pass to the same thread. Finished jobs lower the queue counts, which releases a
 * waiting submitter, and leave their failures to be fetched. A batch that is not full stays back
 * until Drain or the destructor hands it over.
 */
#include "foundation/files/DeferredFileWriter.h"

#include <algorithm>

#include "foundation/base/ScopedHandle.h"
#include "foundation/files/FileUtils.h"

namespace {

// A batch goes to the threads at this many files or bytes, whichever comes first.
constexpr size_t kBatchJobs = 32;
constexpr size_t kBatchBytes = 1u << 20;
// A thread takes at most this many files at once, fewer when others would go without.
constexpr size_t kTakeJobs = 16;

// Same file whatever the letter case: Windows names ignore it.
std::wstring Folded(const std::wstring& path) {
  // Folds a copy: the job keeps the path as submitted for creating the file and for reporting it.
  std::wstring folded = path;
  if (!folded.empty()) CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

void ApplyDetails(HANDLE file, const DeferredFileWriter::Details& details) {
  if (details.attributes == 0 && !details.hasLastWrite) return;
  FILE_BASIC_INFO info = {};  // zero times and attributes are left as they are
  if (details.hasLastWrite) {
    // FILETIME is two unsigned halves and LARGE_INTEGER has a signed high half, so the value is
    // carried over half by half, its bits unchanged.
    info.LastWriteTime.LowPart = details.lastWrite.dwLowDateTime;
    info.LastWriteTime.HighPart = static_cast<LONG>(details.lastWrite.dwHighDateTime);
  }
  info.FileAttributes = details.attributes;
  SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof(info));
}

}  // namespace

DeferredFileWriter::DeferredFileWriter(int threads, size_t maxQueuedBytes, Replace replace)
    : maxQueuedBytes_(maxQueuedBytes), replace_(replace) {
  // At least one thread: with none, Drain would wait forever on queued jobs.
  const int count = std::max(1, threads);
  // Set before the first thread starts, because Run divides by it while threads_ may still be
  // growing.
  threadCount_ = static_cast<size_t>(count);
  // Started in the body, once members declared after threads_, such as idleThreads_ and stopping_,
  // are initialized; Run uses them at once.
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

DeferredFileWriter::~DeferredFileWriter() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the mutex, so that a thread between testing its wait condition and falling
    // asleep cannot miss it.
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
  // A file left in pieces by a broken sequence is not left looking whole.
  for (auto& [key, busy] : busy_) {
    if (busy.open == INVALID_HANDLE_VALUE) continue;
    CloseHandle(busy.open);
    DeleteFileW(key.c_str());
  }
}

void DeferredFileWriter::Submit(int tag, std::wstring path, std::vector<char> bytes, Piece piece,
                                Prepare prepare, Details details) {
  // Key and size are taken before the Job is built, since building it empties path and bytes. The
  // size stays fixed in the job: Prepare may change the bytes, yet Run must subtract what Publish
  // added.
  std::wstring key = Folded(path);
  const size_t size = bytes.size();
  Queue(Job{tag, std::move(path), std::move(key), std::move(bytes), piece, std::move(prepare),
            details, size, nullptr});
}

void DeferredFileWriter::SubmitProduced(int tag, std::wstring path, Produce produce,
                                        size_t queuedBytes, Details details) {
  std::wstring key = Folded(path);
  Queue(Job{tag, std::move(path), std::move(key), {}, Piece::kWhole, nullptr, details,
            queuedBytes, std::move(produce)});
}

void DeferredFileWriter::Queue(Job job) {
  batchBytes_ += job.queued;
  batch_.push_back(std::move(job));
  // Up to here no lock is needed. A single 1 MiB file goes out at once, while 31 small ones stay
  // until another submission or Drain.
  if (batch_.size() < kBatchJobs && batchBytes_ < kBatchBytes) return;
  std::unique_lock<std::mutex> lock(mutex_);
  Publish(lock);
}

void DeferredFileWriter::Publish(std::unique_lock<std::mutex>& lock) {
  if (batch_.empty()) return;
  const size_t size = batchBytes_;
  // One batch larger than the limit still goes through once the queue is empty.
  if (!(queuedJobs_ == 0 || queuedBytes_ + size <= maxQueuedBytes_)) {
    // Tells Run that a notification is wanted. With a limit of 64 MiB and 60 MiB queued, a batch
    // of 5 MiB waits here until at most 59 MiB remain.
    waitingForProgress_ = true;
    progress_.wait(lock, [this, size] {
      return queuedJobs_ == 0 || queuedBytes_ + size <= maxQueuedBytes_;
    });
    waitingForProgress_ = false;
  }
  // The counts cover jobs that are running or parked in busy_, not just those in jobs_; Run lowers
  // them after the work, so zero jobs means all are done.
  queuedBytes_ += size;
  queuedJobs_ += batch_.size();
  for (Job& job : batch_) jobs_.push_back(std::move(job));
  const size_t count = batch_.size();
  batch_.clear();
  batchBytes_ = 0;
  // No wake-up is lost: a working thread looks at jobs_ again before it sleeps.
  if (idleThreads_ == 0) return;
  if (count > kTakeJobs && idleThreads_ > 1) {
    work_.notify_all();
  } else {
    work_.notify_one();
  }
}

void DeferredFileWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The unfinished batch goes first; its jobs are not in queuedJobs_ yet and the wait below would
  // not cover them.
  Publish(lock);
  if (queuedJobs_ == 0) return;
  waitingForProgress_ = true;
  progress_.wait(lock, [this] { return queuedJobs_ == 0; });
  waitingForProgress_ = false;
}

std::vector<DeferredFileWriter::Failure> DeferredFileWriter::TakeFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared under the mutex that Run holds when it sets the flag, so flag and list change
  // together.
  hasFailures_ = false;
  return std::move(failures_);
}

bool DeferredFileWriter::HasFailures() { return hasFailures_.load(); }

void DeferredFileWriter::Run() {
  // The jobs this thread has claimed, at most one per path, each with the entry it marked as
  // running.
  std::vector<std::pair<Busy*, Job>> mine;
  std::vector<Failure> failed;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (mine.empty()) {
      if (jobs_.empty() && !stopping_) {
        ++idleThreads_;
        work_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idleThreads_;
      }
      if (jobs_.empty()) return;  // stopping, and nothing left
      // With 4 threads, 40 queued jobs give a take of 10, 100 give 25 cut to 16, and 3 give 0
      // raised to 1.
      const size_t take = std::clamp<size_t>(jobs_.size() / threadCount_, 1, kTakeJobs);
      for (size_t i = 0; i < take && !jobs_.empty(); ++i) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        Busy& busy = busy_[job.key];  // stays in place while the map grows
        // This also catches a second job for a path claimed earlier in this same take. Jobs leave
        // the queue in order under the lock, so they park in order too.
        if (busy.running) {
          busy.waiting.push_back(std::move(job));  // the thread on this path does it next
          continue;
        }
        busy.running = true;
        const bool lasting = static_cast<bool>(job.produce);
        mine.emplace_back(&busy, std::move(job));
        // A produced file takes a while: the jobs after it go to the other threads.
        if (lasting) break;
      }
      if (mine.empty()) continue;
    }

    lock.unlock();
    size_t doneBytes = 0;
    for (auto& [busy, job] : mine) {
      Failure failure;
      failure.tag = job.tag;
      if (!Work(*busy, job, failure)) {
        failure.path = std::move(job.path);
        failed.push_back(std::move(failure));
      }
      doneBytes += job.queued;
      // Assigning a new vector gives the memory back, where clear() would keep the capacity.
      job.bytes = std::vector<char>();  // the bytes go before the lock is taken again
    }
    lock.lock();

    // Stored in the same hold of the lock that lowers the counts, so once Drain returns, the
    // failures of all its jobs can be fetched.
    if (!failed.empty()) {
      for (Failure& failure : failed) failures_.push_back(std::move(failure));
      failed.clear();
      hasFailures_ = true;
    }
    queuedBytes_ -= doneBytes;
    queuedJobs_ -= mine.size();
    if (waitingForProgress_) progress_.notify_all();
    // Jobs that came for a path of ours meanwhile are ours next, in their order.
    std::vector<std::pair<Busy*, Job>> next;
    for (auto& [busy, job] : mine) {
      if (!busy->waiting.empty()) {
        // The entry stays marked as running while it passes to its next job, so no other thread
        // can start on the path in between.
        next.emplace_back(busy, std::move(busy->waiting.front()));
        busy->waiting.pop_front();
        continue;
      }
      busy->running = false;
      // Between kFirst and kLast the entry must outlive the job, as it carries the open handle or
      // the mark that the file failed.
      if (!busy->inPieces) busy_.erase(job.key);
    }
    mine.swap(next);
  }
}

HANDLE DeferredFileWriter::Create(const std::wstring& path, Failure& failure) const {
  failure.stage = Stage::kCreate;
  if (replace_ == Replace::kTruncate) {
    // A read-only file at the path makes this fail; the mark is cleared in the other mode only.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) failure.windowsError = GetLastError();
    return file;
  }
  // A fresh folder holds nothing yet: one call. Only a name in use costs more.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return file;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    // "Access denied" can also come from the folder itself. If nothing is found under the name,
    // the first error is the one reported.
    const DWORD existing = GetFileAttributesW(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
      // DeleteFileW refuses a file that carries the read-only mark.
      if (existing & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
      if (!DeleteFileW(path.c_str())) {
        failure.stage = Stage::kDelete;
        failure.windowsError = GetLastError();
        return INVALID_HANDLE_VALUE;
      }
      file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) return file;
      error = GetLastError();
    }
  }
  failure.windowsError = error;
  return INVALID_HANDLE_VALUE;
}

bool DeferredFileWriter::Work(Busy& busy, Job& job, Failure& failure) {
  auto write = [&job, &failure](HANDLE file) {
    failure.stage = Stage::kWrite;
    if (Utils::WriteAllToHandle(file, job.bytes.data(), job.bytes.size())) return true;
    failure.windowsError = GetLastError();
    return false;
  };
  auto closeOpen = [&busy, &job](bool remove) {
    if (busy.open != INVALID_HANDLE_VALUE) {
      // Closed before the deletion, because Create does not share the file for deleting and
      // DeleteFileW would fail while it is open.
      CloseHandle(busy.open);
      if (remove) DeleteFileW(job.path.c_str());
    }
    busy.open = INVALID_HANDLE_VALUE;
  };

  switch (job.piece) {
    case Piece::kWhole: {
      closeOpen(true);  // a file left open by a broken sequence
      busy.inPieces = false;
      if (job.prepare) {
        // Runs before Create, so that when it fails a finished file already at the path is left
        // alone.
        failure.prepareError = job.prepare(job.bytes);
        if (failure.prepareError != 0) {
          failure.stage = Stage::kPrepare;
          return false;
        }
      }
      UniqueHandle file(Create(job.path, failure));
      if (!file) return false;
      if (job.produce) {
        if (WriteProduced(file.get(), job, failure)) return true;
        file.reset();
        DeleteFileW(job.path.c_str());
        return false;
      }
      if (write(file.get())) {
        ApplyDetails(file.get(), job.details);
        return true;
      }
      file.reset();
      DeleteFileW(job.path.c_str());
      return false;
    }
    case Piece::kFirst:
      closeOpen(true);
      // Set before Create, so that the entry survives a failed creation and the pieces that follow
      // find openFailed.
      busy.inPieces = true;
      busy.openFailed = false;
      busy.open = Create(job.path, failure);
      if (busy.open == INVALID_HANDLE_VALUE) {
        busy.openFailed = true;
        return false;
      }
      [[fallthrough]];
    case Piece::kMore:
    case Piece::kLast: {
      const bool last = job.piece == Piece::kLast;
      // If kFirst fails, the kMore and kLast after it return true without writing, and the file
      // yields one Failure instead of one per piece.
      if (busy.openFailed) {  // reported when it failed
        if (last) busy.inPieces = false;
        return true;
      }
      if (busy.open == INVALID_HANDLE_VALUE || !write(busy.open)) {
        closeOpen(true);
        // After a failed kLast nothing more is due, so both marks are cleared and Run can drop the
        // entry; after an earlier piece they stay to silence the rest.
        busy.openFailed = !last;
        busy.inPieces = !last;
        return false;
      }
      if (last) {
        ApplyDetails(busy.open, job.details);
        closeOpen(false);
        busy.inPieces = false;
      }
      return true;
    }
    case Piece::kAbort:
      closeOpen(true);
      busy.inPieces = false;
      busy.openFailed = false;
      return true;
  }
  return true;
}

bool DeferredFileWriter::WriteProduced(HANDLE file, Job& job, Failure& failure) {
  bool writeFailed = false;
  const Write write = [&](const char* bytes, size_t count) {
    // After one failure nothing more is written, which keeps the file from gaining a gap and
    // preserves the first error code.
    if (writeFailed) return false;
    if (Utils::WriteAllToHandle(file, bytes, count)) return true;
    failure.windowsError = GetLastError();
    writeFailed = true;
    return false;
  };
  const int made = job.produce(write);
  job.produce = nullptr;  // what it holds goes with the job, not at the writer's end
  if (!writeFailed && made == 0) {
    ApplyDetails(file, job.details);
    return true;
  }
  // A failed write outranks the producer's result: if it returns 5 because <write> gave false,
  // kWrite is reported and the 5 is dropped. A producer that ignores the false and returns 0 fails
  // as well.
  if (writeFailed) {
    failure.stage = Stage::kWrite;
  } else {
    failure.stage = Stage::kPrepare;
    failure.prepareError = made;
  }
  return false;
}
