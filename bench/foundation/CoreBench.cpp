// Micro-benchmarks of the object core: log-line formatting, string hashing and
// equality, and small objects through an autorelease pool.

#include <benchmark/benchmark.h>

#include <kqfoundation/kqfoundation.h>

using namespace kqfoundation;

namespace {

// The fixed-capacity builder and both conversion styles (printf numbers and strings, plus %@ given
// the session string and status number) are timed together; the two objects are made once before
// the loop, so their creation stays out of the measurement.
void BM_FormatLogLine(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    data::IKQString* session = data::IKQString::UTF8String("6f1c2b7e-3d0a-4d5e-9b1f-0c2d3e4f5a6b");
    data::IKQNumber* status = data::IKQNumber::Int(0);
    for (auto _ : state) {
        // Declared inside the loop, so each iteration formats into an empty builder.
        impl::UTF8BuilderT<1023> line;
        line.AppendFormat("%04d-%02d-%02d %02d:%02d:%02d : %-5s ", 2026, 12, 12, 18, 30, 5, "INFO");
        line.AppendFormat("Execute request %s for session %@ returned status %@ in %.3f ms", "merx.dispatchevent",
            session, status, 0.125);
        benchmark::DoNotOptimize(line.Bytes());
    }
}
BENCHMARK(BM_FormatLogLine);

void BM_StringHash(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    std::string text(static_cast<std::size_t>(state.range(0)), 'k');
    for (auto _ : state) {
        // A fresh string each time: the hash is cached once computed.
        Ref<data::IKQString> string = AdoptRef(data::IKQString::Create(text.data(), text.size(), util::IKQEncoding::ASCII()));
        benchmark::DoNotOptimize(string->Hash());
    }
}
BENCHMARK(BM_StringHash)->Arg(8)->Arg(64)->Arg(1024);

// Two separately built strings of equal text, so Equals compares different objects of the given
// length.
void BM_StringEquals(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    std::string text(static_cast<std::size_t>(state.range(0)), 'e');
    data::IKQString* a = data::IKQString::UTF8String(text.c_str());
    data::IKQString* b = data::IKQString::UTF8String(text.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(a->Equals(b));
}
BENCHMARK(BM_StringEquals)->Arg(8)->Arg(64)->Arg(1024);

void BM_LiteralEqualsString(benchmark::State& state)
{
    base::AutoReleasePoolScope pool;
    data::IKQString* string = data::IKQString::UTF8String("merx.dispatchevent");
    for (auto _ : state)
        benchmark::DoNotOptimize(KQSTR("merx.dispatchevent")->Equals(string));
}
BENCHMARK(BM_LiteralEqualsString);

void BM_PoolSmallObjects(benchmark::State& state)
{
    const int64_t count = state.range(0);
    for (auto _ : state) {
        // The pool scope sits inside the loop, so each iteration's numbers are released when it
        // ends and that release is part of the timing.
        base::AutoReleasePoolScope pool;
        for (int64_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(data::IKQNumber::Long(1000 + i));
    }
    // Reports objects rather than iterations: for example, 50 iterations at Arg(10000) report
    // 500000 items.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PoolSmallObjects)->Arg(100)->Arg(10000);

}

BENCHMARK_MAIN();
