#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/Forward.h"
#include "TargetFolder.h"

namespace pkg::extract {

// Worker threads that copy entries whose file and stream the caller has
// already opened, in the order given. At most `maxOpen` entries are open at
// once (reserved, queued or being copied), whatever the archive's size: each
// holds a stream with fixed buffers and one descriptor, and each worker one
// copy buffer.
//
// Failures keep the one-thread outcome: the failure of the lowest entry
// index wins; entries below it still finish, entries above it stop at their
// next chunk and remove their file.
class ParallelUnpacker {
public:
    struct Job {
        std::size_t index = 0;
        std::string name;  // for diagnostics
        std::uint64_t size = 0;
        SPRefType<IPkgStream> stream;
        std::optional<platform::TargetFolder::OutputFile> output;
        std::optional<std::time_t> modified;
    };
    struct Failure {
        std::size_t index;
        std::exception_ptr error;
    };
    using ProgressHook = std::function<void()>;

    // `progressStep`: bytes between wake-ups of the waiting caller for
    // progress reports (0: none).
    ParallelUnpacker(unsigned workers, std::size_t maxOpen, std::size_t entryCount, std::uint64_t progressStep);
    // Stops the workers; entries still queued are removed unfinished.
    ~ParallelUnpacker();
    ParallelUnpacker(const ParallelUnpacker&) = delete;
    ParallelUnpacker& operator=(const ParallelUnpacker&) = delete;

    // Waits for room for one more open entry and takes it; false (nothing
    // taken) once a failure is known. `progress` runs, without the lock, when
    // enough bytes were copied since the last call.
    bool reserve(const ProgressHook& progress);
    // Gives back a reserved place that was not used for a job.
    void release();
    // Queues a job in a reserved place.
    void submit(Job job);
    // Waits until every submitted job has ended; false when one failed.
    bool drain(const ProgressHook& progress);

    // Records a failure of entry `index` that happened outside the workers.
    void fail(std::size_t index, std::exception_ptr error);
    // Counts an entry finished without a job (a folder).
    void finishedWithoutJob();

    std::optional<Failure> failure() const;
    // Whether the file of entry `index` was written completely.
    bool written(std::size_t index) const;
    std::uint64_t entriesDone() const;
    std::uint64_t bytesDone() const { return m_bytes.load(std::memory_order_relaxed); }
    std::size_t peakOpen() const;

private:
    void work();
    bool copy(Job& job, std::vector<char>& buffer);
    bool cancelled(std::size_t index) const
    {
        return m_abandoned.load(std::memory_order_relaxed) || index > m_failedIndex.load(std::memory_order_relaxed);
    }
    bool waitUntil(std::unique_lock<std::mutex>& lock, const ProgressHook& progress,
                   const std::function<bool()>& ready);

    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    const std::size_t m_maxOpen;
    const std::size_t m_lowWater;  // a full caller waits until no more are open
    const std::uint64_t m_progressStep;
    mutable std::mutex m_mutex;
    std::condition_variable m_work;    // workers: a job or the end
    std::condition_variable m_change;  // caller: room, an ended job, a failure or progress
    std::deque<Job> m_queue;
    std::size_t m_open = 0;
    std::size_t m_peakOpen = 0;
    std::size_t m_running = 0;  // submitted and not yet ended
    std::size_t m_idleWorkers = 0;
    bool m_callerWaiting = false;
    std::uint64_t m_entriesDone = 0;
    std::vector<bool> m_written;
    std::exception_ptr m_error;
    std::atomic<std::size_t> m_failedIndex{kNone};
    std::atomic<bool> m_abandoned{false};
    std::atomic<std::uint64_t> m_bytes{0};
    std::uint64_t m_bytesReported = 0;
    bool m_stopping = false;
    // Last: the workers start once everything above exists and are joined
    // before any of it goes.
    std::vector<std::jthread> m_workers;
};

} // namespace pkg::extract
