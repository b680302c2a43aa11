// Appending to a capture buffer that is already at its cap, as on a flooded
// link: every append trims. The cost per append should not grow with the cap.
#include "core/data_buffer.h"

#include <benchmark/benchmark.h>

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
    // Per stored chunk besides its bytes: the entry record and its end offset
    // (plus about 32 bytes of QByteArray header and allocator rounding).
    state.counters["record_bytes"] = double(sizeof(korvane::DataEntry) + sizeof(qint64));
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

BENCHMARK(BM_AppendAtCap)
    ->ArgNames({"chunk", "cap_mib"})
    ->ArgsProduct({{64, 4096}, {1, 10, 100}})
    ->MinTime(1.0);
BENCHMARK(BM_AppendFreshChunkAtCap)
    ->ArgNames({"chunk", "cap_mib"})
    ->ArgsProduct({{64, 4096}, {1, 10, 100}})
    ->MinTime(1.0);

BENCHMARK_MAIN();
