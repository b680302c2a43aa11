// VT100 emulator: feed throughput on typical device output, scroll-back
// memory, and hostile streams that must return promptly.
#include "core/vt100_emu.h"
#include "line_noise.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace korvane;

namespace {

constexpr qsizetype STREAM_SIZE = 4 * 1024 * 1024;
constexpr qsizetype CHUNK = 4096; // a typical read from a link

QByteArray repeat_to(const QByteArray &unit, qsizetype size)
{
    QByteArray out;
    out.reserve(size + unit.size());
    while (out.size() < size)
        out += unit;
    return out;
}

QByteArray plain_lines()
{
    return repeat_to("[  12.345678] usb 1-1.2: new high-speed USB device number 7 using ehci\r\n", STREAM_SIZE);
}

// A coloured directory listing, as `ls --color` writes it.
QByteArray sgr_listing()
{
    QByteArray unit;
    for (int i = 0; i < 6; ++i) {
        unit += "\x1b[0m\x1b[01;34mdir" + QByteArray::number(i) + "\x1b[0m  ";
        unit += "\x1b[01;32mrun" + QByteArray::number(i) + ".sh\x1b[0m  ";
        unit += "\x1b[38;5;208mlog" + QByteArray::number(i) + ".txt\x1b[0m  ";
    }
    unit += "\r\n";
    return repeat_to(unit, STREAM_SIZE);
}

QByteArray cjk_lines()
{
    return repeat_to("設定ファイルを読み込みました。接続先：シリアルポート、速度１１５２００。\r\n", STREAM_SIZE);
}

// A full-screen program redrawing 80x24 by cursor addressing.
QByteArray full_screen_redraws()
{
    QByteArray frame = "\x1b[H";
    for (int row = 1; row <= 24; ++row) {
        frame += "\x1b[" + QByteArray::number(row) + ";1H";
        frame += row % 2 ? "\x1b[7m" : "\x1b[0;36m";
        frame += QByteArray(80, char('A' + row % 26));
    }
    frame += "\x1b[0m\x1b[24;80H";
    return repeat_to(frame, STREAM_SIZE);
}

void feed_stream(benchmark::State &state, const QByteArray &stream)
{
    VT100Emulator emu;
    for (auto _ : state) {
        for (qsizetype at = 0; at < stream.size(); at += CHUNK)
            emu.feed(QByteArrayView(stream).sliced(at, std::min(CHUNK, stream.size() - at)));
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

// Line noise: what a wrong baud rate or a binary stream puts on the screen.
void BM_feed_random_bytes(benchmark::State &state)
{
    feed_stream(state, bench::line_noise(STREAM_SIZE));
}
BENCHMARK(BM_feed_random_bytes)->Unit(benchmark::kMillisecond);

// Line noise without ESC: no escape switches the decoder to single bytes, so
// every byte goes through UTF-8 decoding, as most noise does on a real line.
void BM_feed_random_utf8(benchmark::State &state)
{
    QByteArray noise = bench::line_noise(STREAM_SIZE);
    noise.replace('\x1b', '?');
    feed_stream(state, noise);
}
BENCHMARK(BM_feed_random_utf8)->Unit(benchmark::kMillisecond);

void BM_feed_plain_ascii_lines(benchmark::State &state)
{
    feed_stream(state, plain_lines());
}
BENCHMARK(BM_feed_plain_ascii_lines)->Unit(benchmark::kMillisecond);

void BM_feed_sgr_listing(benchmark::State &state)
{
    feed_stream(state, sgr_listing());
}
BENCHMARK(BM_feed_sgr_listing)->Unit(benchmark::kMillisecond);

void BM_feed_cjk(benchmark::State &state)
{
    feed_stream(state, cjk_lines());
}
BENCHMARK(BM_feed_cjk)->Unit(benchmark::kMillisecond);

void BM_feed_full_screen_redraws(benchmark::State &state)
{
    feed_stream(state, full_screen_redraws());
}
BENCHMARK(BM_feed_full_screen_redraws)->Unit(benchmark::kMillisecond);

// Erasing the whole screen (ED 2) and whole lines (EL 2) of a 200 x 60 screen
// full of text, with a coloured pen; the time per cell erased.
void BM_erase(benchmark::State &state)
{
    constexpr int COLS = 200;
    constexpr int ROWS = 60;
    VT100Emulator emu(COLS, ROWS, 0);
    emu.feed("\x1b[1;33;44m" + QByteArray(COLS * ROWS - 1, 'x'));
    const bool screen = state.range(0) == 0;
    QByteArray erase;
    if (screen) {
        erase = "\x1b[2J";
    } else {
        for (int row = 1; row <= ROWS; ++row)
            erase += "\x1b[" + QByteArray::number(row) + "H\x1b[2K";
    }
    for (auto _ : state)
        emu.feed(erase);
    state.counters["s_per_cell"] = benchmark::Counter(double(state.iterations()) * COLS * ROWS,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(screen ? "screen" : "line by line");
}
BENCHMARK(BM_erase)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Heap taken by an emulator whose scroll-back holds 5000 coloured 80-column lines.
void BM_scrollback_memory_5000_coloured_lines(benchmark::State &state)
{
    QByteArray line;
    for (int i = 0; i < 8; ++i)
        line += "\x1b[3" + QByteArray::number(1 + i % 7) + "m" + QByteArray(10, char('a' + i));
    line += "\x1b[0m\r\n";
    QByteArray stream;
    for (int i = 0; i < 5000 + 24; ++i)
        stream += line;
    double bytes = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        {
            VT100Emulator emu(80, 24, 5000);
            emu.feed(stream);
            if (emu.history_top().size() != 5000)
                state.SkipWithError("scroll-back not full");
            bytes = double(mallinfo2().uordblks - before);
        }
    }
    state.counters["heap_MiB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_scrollback_memory_5000_coloured_lines)->Unit(benchmark::kMillisecond)->Iterations(3);

// Hostile streams: each must return promptly with bounded memory.
void BM_hostile_insert_lines(benchmark::State &state)
{
    const QByteArray stream = repeat_to("\x1b[99999999999L\x1b[99999999999@", 1024 * 1024);
    feed_stream(state, stream);
}
BENCHMARK(BM_hostile_insert_lines)->Unit(benchmark::kMillisecond);

void BM_hostile_million_combining_marks(benchmark::State &state)
{
    QByteArray stream = "e";
    stream += QByteArray("\xcc\x81").repeated(1000000);
    feed_stream(state, stream);
}
BENCHMARK(BM_hostile_million_combining_marks)->Unit(benchmark::kMillisecond);

void BM_hostile_unterminated_osc_10mib(benchmark::State &state)
{
    const QByteArray stream = "\x1b]0;" + QByteArray(10 * 1024 * 1024, 'x');
    double peak = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        VT100Emulator emu;
        for (qsizetype at = 0; at < stream.size(); at += CHUNK) {
            emu.feed(QByteArrayView(stream).sliced(at, std::min(CHUNK, stream.size() - at)));
            peak = std::max(peak, double(mallinfo2().uordblks - before));
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["peak_heap_KiB"] = peak / 1024.0;
}
BENCHMARK(BM_hostile_unterminated_osc_10mib)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
