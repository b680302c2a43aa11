// Escape stripping over a full 10 MiB buffer (plain bytes, coloured log lines,
// short lines with two colour changes each) and under a flood into a capped
// one.
#include "colour_lines.h"
#include "core/data_buffer.h"
#include "ui/escape_strip.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

using namespace korvane;

namespace {

constexpr qint64 TEN_MIB = 10 * 1024 * 1024;

// Coloured log lines: a CSI every few dozen bytes, an OSC title now and then.
QByteArray terminal_text(qint64 size)
{
    const QByteArray line = "\x1b[32mINFO\x1b[0m sensor 17 value=0x3fa2 ok\r\n";
    const QByteArray title = "\x1b]0;board\x07";
    QByteArray out;
    out.reserve(size + line.size());
    for (int k = 0; out.size() < size; ++k)
        out += (k % 64 == 0) ? title + line : line;
    out.truncate(size);
    return out;
}

void fill(DataBuffer &buf, const QByteArray &data, qint64 chunk)
{
    for (qint64 at = 0; at < data.size(); at += chunk)
        buf.append(data.mid(at, chunk), DataSource::RX);
}

void BM_rebuild_10mib(benchmark::State &state)
{
    const QByteArray data = state.range(0) == 2 ? bench::short_colour_lines(TEN_MIB)
                            : state.range(0)    ? terminal_text(TEN_MIB)
                                                : QByteArray(TEN_MIB, 'a');
    DataBuffer buf;
    fill(buf, data, 4096);
    EscapeStripper strip;
    for (auto _ : state) {
        strip.reset(&buf);
        benchmark::DoNotOptimize(strip.advance(buf));
    }
    state.SetBytesProcessed(state.iterations() * buf.total_bytes());
}
BENCHMARK(BM_rebuild_10mib)->DenseRange(0, 2)->ArgName("escapes")->Unit(benchmark::kMillisecond);

// Steady state: the buffer is full, every chunk trims the oldest one.
void BM_flood_capped(benchmark::State &state)
{
    const qint64 chunk = state.range(0);
    const bool stripping = state.range(1);
    const QByteArray data = terminal_text(TEN_MIB);
    DataBuffer buf;
    fill(buf, data, chunk);
    EscapeStripper strip;
    strip.reset(&buf);
    strip.advance(buf);
    qint64 at = 0;
    for (auto _ : state) {
        buf.append(data.mid(at, chunk), DataSource::RX);
        at = (at + chunk) % (data.size() - chunk);
        if (stripping)
            benchmark::DoNotOptimize(strip.advance(buf));
    }
    state.SetBytesProcessed(state.iterations() * chunk);
}
// strip:0 is the cost of the appends alone, for comparison.
BENCHMARK(BM_flood_capped)
    ->ArgsProduct({{64, 4096, 65536}, {0, 1}})
    ->ArgNames({"chunk", "strip"});

// A flood with stripping on from an empty buffer to twice its 10 MiB cap:
// the longest single advance, where the map's storage grows or sheds.
void BM_longest_advance_filling(benchmark::State &state)
{
    const QByteArray data = terminal_text(TEN_MIB);
    for (auto _ : state) {
        DataBuffer buf;
        EscapeStripper strip;
        strip.reset(&buf);
        std::chrono::steady_clock::duration longest{};
        for (qint64 at = 0; at < 2 * TEN_MIB; at += 4096) {
            buf.append(data.mid(at % TEN_MIB, 4096), DataSource::RX);
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(strip.advance(buf));
            longest = std::max(longest, std::chrono::steady_clock::now() - t0);
        }
        state.counters["longest_advance_ms"] =
            double(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()) / 1000.0;
    }
}
BENCHMARK(BM_longest_advance_filling)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
