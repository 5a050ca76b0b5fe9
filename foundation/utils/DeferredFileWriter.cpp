/*
 * Spreads the creating and writing of files over worker threads, each with its own queue, called a
 * lane. Submit picks the lane from the path and blocks while too much is queued; Run takes its
 * lane's jobs in order, does each through Work without holding the lock, and records failures for
 * TakeFailures. One mutex guards the queues, counters, failures and stop flag. The list of
 * failures is complete only after Drain has seen the job count reach zero.
 */
#include "foundation/utils/DeferredFileWriter.h"

#include <algorithm>
#include <cwctype>
#include <functional>

#include "foundation/utils/LastErrorKeeper.h"
#include "foundation/utils/ScopedHandle.h"
#include "foundation/utils/FileUtils.h"

namespace {

// Limits jobs as well as bytes, since empty files add nothing to the byte count.
constexpr size_t kMaxQueuedJobs = 4096;

// Same file, same lane, whatever the letter case: Windows names ignore it.
size_t LaneOf(const std::wstring& path, size_t lanes) {
  std::wstring folded = path;
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(c));
  return std::hash<std::wstring>{}(folded) % lanes;
}

}  // namespace

DeferredFileWriter::DeferredFileWriter(int threads, size_t maxQueuedBytes)
    : maxQueuedBytes_(maxQueuedBytes) {
  const int count = std::max(1, threads);
  // Every lane exists before the first thread starts: a running thread indexes lanes_, and a later
  // push_back could move its storage.
  for (int i = 0; i < count; ++i) lanes_.push_back(std::make_unique<Lane>());
  for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { Run(*lanes_[i]); });
}

DeferredFileWriter::~DeferredFileWriter() {
  Drain();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so a worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  for (auto& lane : lanes_) lane->wake.notify_all();
  for (auto& thread : threads_) thread.join();
  for (auto& lane : lanes_) {
    if (lane->open != INVALID_HANDLE_VALUE) CloseHandle(lane->open);
  }
}

void DeferredFileWriter::Submit(int tag, std::wstring path, std::vector<char> bytes, Piece piece,
                                Prepare prepare) {
  Lane& lane = *lanes_[LaneOf(path, lanes_.size())];
  std::unique_lock<std::mutex> lock(mutex_);
  // One file larger than the limit still goes through once the queue is empty.
  progress_.wait(lock, [this, &bytes] {
    // With the default limit of 64 MiB and 60 MiB queued, 4 MiB more goes in at once while 5 MiB
    // waits.
    return queuedJobs_ == 0 ||
           (queuedJobs_ < kMaxQueuedJobs && queuedBytes_ + bytes.size() <= maxQueuedBytes_);
  });
  const size_t queued = bytes.size();
  queuedBytes_ += queued;
  ++queuedJobs_;
  lane.jobs.push_back(
      Job{tag, std::move(path), std::move(bytes), piece, std::move(prepare), queued});
  lane.wake.notify_one();
}

void DeferredFileWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.wait(lock, [this] { return queuedJobs_ == 0; });
}

std::vector<DeferredFileWriter::Failure> DeferredFileWriter::TakeFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(failures_);
}

void DeferredFileWriter::Run(Lane& lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lane.wake.wait(lock, [this, &lane] { return stopping_ || !lane.jobs.empty(); });
    if (lane.jobs.empty()) return;  // stopping, and nothing left
    Job job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lock.unlock();

    Failure failure;
    failure.tag = job.tag;
    const bool ok = Work(lane, job, failure);
    // The size as submitted, because prepare may have resized the bytes and the counter must lose
    // exactly what Submit added.
    const size_t size = job.queued;
    job = Job{};  // the bytes go before the lock is taken again

    lock.lock();
    if (!ok) failures_.push_back(failure);
    queuedBytes_ -= size;
    // Counted down after the work rather than when the job is taken, so Drain returns only once
    // the files are finished.
    --queuedJobs_;
    progress_.notify_all();
  }
}

bool DeferredFileWriter::Work(Lane& lane, Job& job, Failure& failure) {
  auto create = [&job, &failure]() {
    failure.stage = Stage::kCreate;
    HANDLE file = CreateFileW(job.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) failure.windowsError = GetLastError();
    return file;
  };
  auto write = [&job, &failure](HANDLE file) {
    failure.stage = Stage::kWrite;
    if (Utils::WriteAllToHandle(file, job.bytes.data(), job.bytes.size())) return true;
    failure.windowsError = GetLastError();
    return false;
  };
  auto closeOpen = [&lane](bool remove) {
    if (lane.open != INVALID_HANDLE_VALUE) {
      CloseHandle(lane.open);
      if (remove) DeleteFileW(lane.openPath.c_str());
    }
    lane.open = INVALID_HANDLE_VALUE;
    lane.openPath.clear();
  };

  switch (job.piece) {
    case Piece::kWhole: {
      if (job.prepare) {
        failure.prepareError = job.prepare(job.bytes);
        if (failure.prepareError != 0) {
          failure.stage = Stage::kPrepare;
          return false;
        }
      }
      UniqueHandle file(create());
      if (!file) return false;
      if (write(file.get())) return true;
      // The file was opened without sharing, so it cannot be deleted until this handle is closed.
      file.reset();
      DeleteFileW(job.path.c_str());
      return false;
    }
    case Piece::kFirst:
      closeOpen(true);  // a file left open by a broken sequence
      lane.openFailed = false;
      lane.open = create();
      if (lane.open == INVALID_HANDLE_VALUE) {
        lane.openFailed = true;
        return false;
      }
      lane.openPath = job.path;
      // kFirst carries bytes too; the code below writes them.
      [[fallthrough]];
    case Piece::kMore:
    case Piece::kLast:
      if (lane.openFailed) return true;  // reported when it failed
      // A piece with no open file, such as a kMore after kLast, also fails, with stage kCreate and
      // error 0.
      if (lane.open == INVALID_HANDLE_VALUE || !write(lane.open)) {
        // Stays set until the next kFirst or kAbort, so the file's remaining pieces are dropped
        // without a second report.
        lane.openFailed = true;
        closeOpen(true);
        return false;
      }
      if (job.piece == Piece::kLast) closeOpen(false);
      return true;
    case Piece::kAbort:
      closeOpen(true);
      lane.openFailed = false;
      return true;
  }
  return true;
}
