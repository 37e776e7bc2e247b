// Benchmarks of the concurrency layer: handing runnables to a run loop on
// another thread (round trip and throughput) and monitor enter/leave, alone
// and under contention.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/system/IKQRunLoop.h>
#include <kqfoundation/thread/IKQThread.h>
#include <kqfoundation/thread/KQSynchronized.h>
#include <kqfoundation/thread/Runnable.h>

using namespace kqfoundation;

namespace {

// A thread running its own loop for the length of one benchmark run.
class LoopThread {
public:
    LoopThread()
    {
        m_thread = thread::IKQThread::Spawn(thread::MakeRunnable([this] {
            system::IKQRunLoop* loop = system::IKQRunLoop::Current();
            m_loop = loop;
            loop->Run();
        }), KQSTR("bench-loop"), 0, false);
        while (!m_loop.load())
            std::this_thread::yield();
    }
    ~LoopThread()
    {
        m_loop.load()->Stop();
        m_thread->JoinUntilThreadTerminates();
    }
    system::IKQRunLoop* Loop() const { return m_loop.load(); }

private:
    Ref<thread::IKQThread> m_thread;
    std::atomic<system::IKQRunLoop*> m_loop { nullptr };
};

// Schedule with wait: the caller blocks until the loop thread has run the
// runnable, so one iteration is one hand-off there and back.
void BM_ScheduleRoundTrip(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    LoopThread loopThread;
    int runs = 0;
    Ref<thread::IKQRunnable> runnable = thread::MakeRunnable([&runs] { ++runs; });
    for (auto _ : state)
        loopThread.Loop()->Schedule(runnable.Get(), true);
    state.SetItemsProcessed(runs);
}
BENCHMARK(BM_ScheduleRoundTrip)->UseRealTime();

// Schedule without wait, in batches; the batch ends with a waiting schedule
// so that every runnable has run before the clock stops.
void BM_ScheduleThroughput(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    LoopThread loopThread;
    const int64_t batch = state.range(0);
    int64_t runs = 0;
    Ref<thread::IKQRunnable> runnable = thread::MakeRunnable([&runs] { ++runs; });
    Ref<thread::IKQRunnable> nothing = thread::MakeRunnable([] { });
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i)
            loopThread.Loop()->Schedule(runnable.Get(), false);
        loopThread.Loop()->Schedule(nothing.Get(), true);
    }
    state.SetItemsProcessed(runs);
}
BENCHMARK(BM_ScheduleThroughput)->Arg(1000)->UseRealTime();

// The latency one queued runnable sees from Schedule to running on the loop.
void BM_ScheduleLatency(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    LoopThread loopThread;
    std::atomic<bool> ran { false };
    Ref<thread::IKQRunnable> runnable = thread::MakeRunnable([&ran] { ran.store(true, std::memory_order_release); });
    for (auto _ : state) {
        ran.store(false, std::memory_order_relaxed);
        loopThread.Loop()->Schedule(runnable.Get(), false);
        while (!ran.load(std::memory_order_acquire)) {
        }
    }
}
BENCHMARK(BM_ScheduleLatency)->UseRealTime();

void BM_MonitorUncontended(benchmark::State& state)
{
    int key = 0;
    for (auto _ : state) {
        thread::KQSynchronized sync(&key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_MonitorUncontended);

void BM_MonitorReentered(benchmark::State& state)
{
    int key = 0;
    thread::KQSynchronized outer(&key);
    for (auto _ : state) {
        thread::KQSynchronized inner(&key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_MonitorReentered);

// Every benchmark thread enters the same monitor and bumps a shared counter.
int g_contendedCounter = 0;
void BM_MonitorContended(benchmark::State& state)
{
    for (auto _ : state) {
        thread::KQSynchronized sync(&g_contendedCounter);
        ++g_contendedCounter;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorContended)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// Distinct keys per thread: only the shared record list is contended.
void BM_MonitorDistinctKeys(benchmark::State& state)
{
    int key = 0;
    for (auto _ : state) {
        thread::KQSynchronized sync(&key);
        benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorDistinctKeys)->Threads(2)->Threads(4)->UseRealTime();

}

BENCHMARK_MAIN();
