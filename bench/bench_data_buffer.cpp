// Appending to a capture buffer that is already at its cap, as on a flooded
// link: every append trims. The cost per append should not grow with the cap.
#include "core/data_buffer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>

using korvane::DataBuffer;
using korvane::DataSource;

namespace {

QByteArray make_chunk(qsizetype size)
{
    return QByteArray(size, 'x');
}

void fill_to_cap(DataBuffer &buf, qsizetype chunk_size)
{
    while (buf.total_trimmed() == 0)
        buf.append(make_chunk(chunk_size), DataSource::RX);
}

} // namespace

// The buffer's own work: a reader hands over its chunk (implicitly shared,
// no copy) and the buffer stores it and drops the oldest chunk.
static void BM_AppendAtCap(benchmark::State &state)
{
    const auto chunk_size = qsizetype(state.range(0));
    DataBuffer buf(state.range(1) * 1024 * 1024);
    fill_to_cap(buf, chunk_size);
    const QByteArray chunk = make_chunk(chunk_size);
    for (auto _ : state)
        buf.append(chunk, DataSource::RX);
    state.SetBytesProcessed(state.iterations() * chunk_size);
    state.counters["chunks_held"] = double(buf.chunk_count());
}

// The same with a freshly allocated and filled chunk per append, as a reader
// makes one per read: adds the allocator and the copy into memory that the
// trim just released (cold once the cap outgrows the caches).
static void BM_AppendFreshChunkAtCap(benchmark::State &state)
{
    const auto chunk_size = qsizetype(state.range(0));
    DataBuffer buf(state.range(1) * 1024 * 1024);
    fill_to_cap(buf, chunk_size);
    for (auto _ : state)
        buf.append(make_chunk(chunk_size), DataSource::RX);
    state.SetBytesProcessed(state.iterations() * chunk_size);
}

// Heap per byte held, with the buffer full at a 10 MiB cap: what each stored
// chunk costs besides its own bytes.
static void BM_MemoryPerByteHeld(benchmark::State &state)
{
    const auto chunk_size = qsizetype(state.range(0));
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        auto buf = std::make_unique<DataBuffer>(10 * 1024 * 1024);
        const QByteArray chunk = make_chunk(chunk_size);
        fill_to_cap(*buf, chunk_size);
        const size_t after = mallinfo2().uordblks;
        state.counters["heap_per_byte"] = double(after - before) / double(buf->total_bytes());
        state.counters["chunks_held"] = double(buf->chunk_count());
    }
}

// One snapshot with a million 8-byte chunks held.
static void BM_SnapshotMillionChunks(benchmark::State &state)
{
    DataBuffer buf(0);
    const QByteArray chunk = make_chunk(8);
    for (int i = 0; i < 1000000; ++i)
        buf.append(chunk, DataSource::RX);
    for (auto _ : state) {
        auto snap = buf.snapshot();
        benchmark::DoNotOptimize(snap.size());
    }
}

// The longest single append while another thread takes snapshots in a loop,
// at a 10 MiB cap of 8-byte chunks (about 1.3 million held). Argument 0 runs
// without the other thread: the machine's own scheduling noise.
static void BM_AppendStallUnderSnapshots(benchmark::State &state)
{
    DataBuffer buf(10 * 1024 * 1024);
    fill_to_cap(buf, 8);
    const QByteArray chunk = make_chunk(8);
    std::atomic<bool> done{false};
    std::atomic<qint64> snapshots{0};
    std::thread taker([&] {
        while (state.range(0) && !done.load()) {
            auto snap = buf.snapshot();
            benchmark::DoNotOptimize(snap.size());
            ++snapshots;
        }
    });
    using Clock = std::chrono::steady_clock;
    Clock::duration longest{};
    qint64 over_100us = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        buf.append(chunk, DataSource::RX);
        const auto took = Clock::now() - t0;
        longest = std::max(longest, took);
        over_100us += took > std::chrono::microseconds(100);
    }
    done = true;
    taker.join();
    state.counters["longest_append_us"] =
        double(std::chrono::duration_cast<std::chrono::nanoseconds>(longest).count()) / 1000.0;
    state.counters["appends_over_100us"] = double(over_100us);
    state.counters["snapshots"] = double(snapshots.load());
}

BENCHMARK(BM_MemoryPerByteHeld)->ArgName("chunk")->Arg(8)->Arg(4096)->Iterations(1);
BENCHMARK(BM_SnapshotMillionChunks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendStallUnderSnapshots)->ArgName("taker")->Arg(0)->Arg(1)->Iterations(2000000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_AppendAtCap)
    ->ArgNames({"chunk", "cap_mib"})
    ->ArgsProduct({{64, 4096}, {1, 10, 100}})
    ->MinTime(1.0);
BENCHMARK(BM_AppendFreshChunkAtCap)
    ->ArgNames({"chunk", "cap_mib"})
    ->ArgsProduct({{64, 4096}, {1, 10, 100}})
    ->MinTime(1.0);

BENCHMARK_MAIN();
