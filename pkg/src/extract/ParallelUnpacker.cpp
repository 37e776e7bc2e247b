/*
 * Runs a pool of threads that copy already opened entries taken from a shared queue. The caller
 * reserves a place before opening each entry, submits it as a job, and finally drains. One mutex
 * guards the counters, the queue and the failure record; m_work wakes workers and m_change wakes
 * the waiting caller. Open places are bounded: the caller blocks at m_maxOpen and resumes at half
 * that. Only the lowest failing index is kept, and entries above it are cancelled at their next
 * chunk.
 */
#include "extract/ParallelUnpacker.h"

#include "extract/EntryCopy.h"
#include "pkg/IPkgStream.h"

namespace pkg::extract {

namespace {

// Each worker allocates one copy buffer of this size, once.
constexpr std::size_t kCopyBuffer = 256 * 1024;

// Thrown through a copy that a lower entry's failure made pointless.
struct Stopped {};

} // namespace

ParallelUnpacker::ParallelUnpacker(unsigned workers, std::size_t maxOpen, std::size_t entryCount,
                                   std::uint64_t progressStep)
    : m_maxOpen(maxOpen < 1 ? 1 : maxOpen),
      m_lowWater(m_maxOpen / 2),
      m_progressStep(progressStep),
      m_written(entryCount, false)
{
    m_workers.reserve(workers);
    // If starting a thread throws, the threads already running are told to stop and are joined
    // before the exception leaves, since a half-built object runs no destructor.
    try {
        for (unsigned i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { work(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        m_workers.clear();
        throw;
    }
}

ParallelUnpacker::~ParallelUnpacker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Jobs still queued now belong to an extraction that is being left.
        if (m_running > 0)
            m_abandoned.store(true, std::memory_order_relaxed);
    }
    m_work.notify_all();
    m_workers.clear();  // joins
}

void ParallelUnpacker::work()
{
    std::vector<char> buffer(kCopyBuffer);
    for (;;) {
        bool ok = false;
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_idleWorkers;
            m_work.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            --m_idleWorkers;
            // A worker woken for stopping keeps taking queued jobs and returns only once the queue
            // is empty; cancelled() makes those remaining copies discard their files.
            if (m_queue.empty())
                return;
            Job job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            index = job.index;
            ok = copy(job, buffer);
            // The stream and the file go before their place is given back.
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Every ended job gives back its place and its running count, whether or not it
            // succeeded.
            --m_open;
            --m_running;
            if (ok) {
                ++m_entriesDone;
                m_written[index] = true;
            }
            // The caller refills in batches: one wake-up per half of the
            // places rather than one per entry.
            wake = m_callerWaiting && (m_open <= m_lowWater || m_running == 0);
        }
        if (wake)
            m_change.notify_all();
    }
}

bool ParallelUnpacker::copy(Job& job, std::vector<char>& buffer)
{
    platform::TargetFolder::OutputFile& output = *job.output;
    // A job that is already cancelled when taken is discarded without reading.
    if (cancelled(job.index)) {
        output.discard();
        return false;
    }
    try {
        copyEntryData(*job.stream, output, job.name, job.size, buffer, [this, &job](std::size_t got) {
            const std::uint64_t before = m_bytes.fetch_add(got, std::memory_order_relaxed);
            // Notifies only when the running total crosses a multiple of the step. With a 1 MiB
            // step, a total going from 0.9 to 1.1 MiB wakes the caller.
            if (m_progressStep && before / m_progressStep != (before + got) / m_progressStep)
                m_change.notify_all();
            if (cancelled(job.index))
                throw Stopped{};
        });
        job.stream.reset();
        if (job.modified)
            output.setModificationTime(*job.modified);
        output.close();
        return true;
    } catch (const Stopped&) {
        output.discard();
    } catch (...) {
        output.discard();
        // fail keeps this error only if its index is the lowest so far.
        fail(job.index, std::current_exception());
    }
    return false;
}

bool ParallelUnpacker::waitUntil(std::unique_lock<std::mutex>& lock, const ProgressHook& progress,
                                 const std::function<bool()>& ready)
{
    for (;;) {
        // Loops until ready holds. If enough bytes have passed, it runs progress with the lock
        // released and checks again; otherwise it marks the caller as waiting, so workers know to
        // notify, and sleeps.
        if (ready())
            return true;
        const std::uint64_t bytes = bytesDone();
        // Reports at most once per check, then moves the mark to the current total: 2.5 steps past
        // the last report give one call.
        if (progress && m_progressStep && bytes - m_bytesReported >= m_progressStep) {
            m_bytesReported = bytes;
            lock.unlock();
            progress();
            lock.lock();
            continue;
        }
        m_callerWaiting = true;
        m_change.wait(lock);
        m_callerWaiting = false;
    }
}

bool ParallelUnpacker::reserve(const ProgressHook& progress)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_open >= m_maxOpen)
        waitUntil(lock, progress, [this] { return m_failedIndex.load() != kNone || m_open <= m_lowWater; });
    // Checked even when no wait happened, so no new entry is taken after any failure.
    if (m_failedIndex.load() != kNone)
        return false;
    ++m_open;
    if (m_open > m_peakOpen)
        m_peakOpen = m_open;
    return true;
}

void ParallelUnpacker::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_open;
    }
    m_change.notify_all();
}

void ParallelUnpacker::submit(Job job)
{
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(job));
        ++m_running;
        // Notifies only when a worker is asleep; a busy worker finds the job when it next looks at
        // the queue.
        idle = m_idleWorkers > 0;
    }
    if (idle)
        m_work.notify_one();
}

bool ParallelUnpacker::drain(const ProgressHook& progress)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntil(lock, progress, [this] { return m_running == 0; });
    // Also false for a failure passed to fail from outside the workers.
    return m_failedIndex.load() == kNone;
}

void ParallelUnpacker::fail(std::size_t index, std::exception_ptr error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Equal or higher indices are dropped, so the reported error belongs to the first failing
        // entry in order.
        if (index < m_failedIndex.load()) {
            m_failedIndex.store(index);
            m_error = std::move(error);
        }
    }
    // Notifies outside the lock so that a caller in reserve or drain wakes to see the failure.
    m_change.notify_all();
}

void ParallelUnpacker::finishedWithoutJob()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_entriesDone;
}

std::optional<ParallelUnpacker::Failure> ParallelUnpacker::failure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failedIndex.load() == kNone)
        return std::nullopt;
    return Failure{m_failedIndex.load(), m_error};
}

bool ParallelUnpacker::written(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index out of range reports false.
    return index < m_written.size() && m_written[index];
}

std::uint64_t ParallelUnpacker::entriesDone() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entriesDone;
}

std::size_t ParallelUnpacker::peakOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peakOpen;
}

} // namespace pkg::extract
