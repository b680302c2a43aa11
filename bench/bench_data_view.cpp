// Byte view costs: the live flood at a full buffer (append + refresh per
// chunk), a full line rebuild per splitter (the refresh that takes a setting
// in, then catch-up refreshes until all lines are there), a setting
// changed over 10 MiB of very short lines (the longest event, and the time
// until the view has caught up), and one full paint.

#include "bench_main.h"
#include "data_view_probe.h"
#include "line_noise.h"
#include "loop_probes.h"
#include "timed_app.h"
#include "core/data_buffer.h"
#include "ui/data_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <memory>

using namespace korvane;

namespace {

// Printable text with a line feed about every 60 bytes and, when asked, a
// colour escape sequence at the start of every line.
QByteArray text_chunk(qsizetype size, quint32 seed, bool escapes = false)
{
    QRandomGenerator rng(seed);
    QByteArray out;
    out.reserve(size);
    while (out.size() < size) {
        if (escapes)
            out.append("\x1b[32m");
        const int len = 20 + int(rng.bounded(80));
        for (int i = 0; i < len; ++i)
            out.append(char(32 + rng.bounded(95)));
        out.append('\n');
    }
    out.truncate(size);
    return out;
}

struct Setup {
    DataBuffer buffer;
    std::unique_ptr<DataView> view = std::make_unique<DataView>();

    explicit Setup(qint64 cap, int width = 1200, int height = 800) : buffer(cap)
    {
        view->resize(width, height);
        view->set_buffer(&buffer);
    }
};

void BM_FloodAtCap(benchmark::State &state)
{
    const qint64 cap = state.range(0) * 1024 * 1024;
    Setup s(cap);
    s.view->set_formats(QMap<QString, bool>{{"ASCII", true}, {"HEX", true}});
    s.view->set_newline_bytes({0x0a});
    const QByteArray chunk = text_chunk(4096, 7);
    s.view->set_batch_mode(true);
    while (s.buffer.total_trimmed() == 0)
        s.buffer.append(chunk, DataSource::RX);
    s.view->set_batch_mode(false);
    for (auto _ : state) {
        s.buffer.append(chunk, DataSource::RX);
        s.view->refresh_data();
    }
    state.SetBytesProcessed(state.iterations() * chunk.size());
    state.SetLabel("HEX+ASCII, newline rule, 4096-byte chunks");
}
BENCHMARK(BM_FloodAtCap)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

enum Splitter { Plain, Fast, General, Strip };

void BM_FullRebuild10MiB(benchmark::State &state)
{
    const auto kind = Splitter(state.range(0));
    Setup s(0);
    const qint64 size = 10 * 1024 * 1024;
    for (qint64 done = 0; done < size; done += 4096)
        s.buffer.append(text_chunk(4096, quint32(done / 4096), kind == Strip), DataSource::RX);
    if (kind != Plain)
        s.view->set_newline_bytes({0x0a});
    if (kind == General)
        s.view->set_combined_view(true); // the source-change rule needs the general split
    if (kind == Strip)
        s.view->set_strip_escapes(true);
    // A full rebuild: the setting's own refresh, then catch-up refreshes
    // called at once until the lines are all there.
    DataViewProbe probe{*s.view};
    auto rebuild = [&, on = false]() mutable {
        s.view->set_tx_newline(on = !on);
        for (qsizetype n = -1; n != probe.line_count();) {
            n = probe.line_count();
            s.view->refresh_data();
        }
    };
    rebuild();
    for (auto _ : state)
        rebuild();
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["lines"] = double(probe.line_count());
    static const char *names[] = {"plain split", "fast split", "general split", "general split, escapes stripped"};
    state.SetLabel(names[kind]);
}
BENCHMARK(BM_FullRebuild10MiB)->DenseRange(Plain, Strip)->Unit(benchmark::kMillisecond);

// A setting changed over a 10 MiB buffer of `line` repeated: the view lays
// its lines out anew, in bounded refreshes.
void setting_over(benchmark::State &state, const QByteArray &line, bool strip, int pause_ms)
{
    Setup s(0);
    const QByteArray chunk = line.repeated(4096 / int(line.size()));
    for (qint64 done = 0; done < 10 * 1024 * 1024; done += chunk.size())
        s.buffer.append(chunk, DataSource::RX);
    s.view->set_newline_bytes({0x0a});
    s.view->set_strip_escapes(strip);
    s.view->set_newline_pause(pause_ms);
    s.view->show();
    DataViewProbe probe{*s.view};
    const auto laid_out = [&] { return probe.line_count() > 0 && probe.lines_end() == probe.total(); };
    while (!laid_out())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qsizetype lines = probe.line_count();
    double longest_ms = 0;
    double caught_up_ms = 0;
    bool tx_newline = false;
    for (auto _ : state) {
        bench::TimedApp::worst_event_ms = 0;
        bench::TimedApp::timing = true;
        const double start = bench::thread_cpu_ms();
        QElapsedTimer clock;
        clock.start();
        s.view->set_tx_newline(tx_newline = !tx_newline);
        const double first = bench::thread_cpu_ms() - start;
        while (!laid_out())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        bench::TimedApp::timing = false;
        longest_ms = std::max({longest_ms, first, bench::TimedApp::worst_event_ms});
        caught_up_ms = std::max(caught_up_ms, double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["longest_event_ms"] = longest_ms;
    state.counters["caught_up_ms"] = caught_up_ms;
    state.counters["lines"] = double(lines);
    // The 10 MiB buffer and the view's lines over it.
    state.counters["resident_MB"] = test::proc_status_mb("VmRSS:");
}

// 10 MiB of three-byte lines, or with escapes stripped of lines that each
// hide a colour change: millions of lines for a setting to rebuild.
void BM_SettingOverShortLines(benchmark::State &state)
{
    const bool strip = state.range(0);
    setting_over(state, strip ? QByteArray("ab\x1b[1m\n") : QByteArray("ab\n"), strip, 0);
    state.SetLabel(strip ? "escapes stripped" : "newline rule");
}
BENCHMARK(BM_SettingOverShortLines)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Escapes stripped and a newline after a pause, over lines of 200 bytes:
// the split that reads byte by byte, where a count of lines bounds little.
void BM_SettingOverLongLines(benchmark::State &state)
{
    const QByteArray line = "\x1b[32m" + QByteArray(190, 'x') + "\x1b[0m\n";
    setting_over(state, line, true, 50);
    state.SetLabel("escapes stripped, newline after a pause");
}
BENCHMARK(BM_SettingOverLongLines)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FullPaint1080p(benchmark::State &state)
{
    Setup s(0, 1920, 1080);
    s.view->set_formats(QMap<QString, bool>{{"ASCII", true}, {"HEX", true}, {"DEC", true}, {"BIN", true}});
    s.view->set_combined_view(true);
    s.view->set_ruler_visible(true);
    for (int i = 0; i < 256; ++i)
        s.buffer.append(text_chunk(4096, quint32(i)), i % 3 ? DataSource::RX : DataSource::TX);
    s.view->refresh_data();
    QImage img(s.view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        s.view->render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetLabel("1920x1080, four formats, time stamps");
}
BENCHMARK(BM_FullPaint1080p)->Unit(benchmark::kMillisecond);

enum PaintMix { FourFormats, AsciiOverBinary, Empty };

// A full paint of a filled view: arguments width, height and format mix.
void BM_FullPaint(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const auto mix = PaintMix(state.range(2));
    Setup s(0, width, height);
    if (mix == FourFormats) {
        s.view->set_formats(QMap<QString, bool>{{"ASCII", true}, {"HEX", true}, {"DEC", true}, {"BIN", true}});
        s.view->set_combined_view(true);
        s.view->set_ruler_visible(true);
        for (int i = 0; i < 256; ++i)
            s.buffer.append(text_chunk(4096, quint32(i)), i % 3 ? DataSource::RX : DataSource::TX);
    } else if (mix == AsciiOverBinary) {
        s.view->set_formats(QMap<QString, bool>{{"ASCII", true}});
        QRandomGenerator rng(5);
        for (int i = 0; i < 256; ++i) {
            QByteArray chunk(4096, Qt::Uninitialized);
            for (char &c : chunk)
                c = char(rng.bounded(256));
            s.buffer.append(chunk, DataSource::RX);
        }
    }
    s.view->refresh_data();
    QImage img(s.view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        s.view->render(&img);
        benchmark::DoNotOptimize(img.constBits());
    }
    static const char *labels[] = {"four formats, time stamps, ruler", "ASCII only, random bytes",
                                   "empty view: the fills alone"};
    state.SetLabel(labels[mix]);
}
BENCHMARK(BM_FullPaint)
    ->ArgNames({"w", "h", "mix"})
    ->Args({1920, 1080, FourFormats})
    ->Args({1920, 1080, AsciiOverBinary})
    ->Args({3840, 2160, FourFormats})
    ->Args({3840, 2160, AsciiOverBinary})
    ->Args({1920, 1080, Empty})
    ->Args({3840, 2160, Empty})
    ->Unit(benchmark::kMillisecond);

// The first paint after the cell caches start empty (a new view, font,
// zoom or theme): random bytes, so every byte value shows in every format,
// received and sent. Either the view paints them at once, or it was shown
// first and built its cell images while idle, as a window does before a
// link opens.
void BM_FirstPaint(benchmark::State &state)
{
    const QByteArray noise = bench::line_noise(64 * 4096);
    const bool ahead = state.range(2);
    // The window paints into a backing store it keeps: no fresh pages.
    QImage img(int(state.range(0)), int(state.range(1)), QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    double first_ms = -1;
    double later_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Setup s(0, int(state.range(0)), int(state.range(1)));
        s.view->set_formats(QMap<QString, bool>{{"ASCII", true}, {"HEX", true}, {"DEC", true}, {"BIN", true}});
        s.view->set_combined_view(true);
        if (ahead) {
            // Shown before the data comes, as a window is before a link opens.
            s.view->show();
            const DataViewProbe probe{*s.view};
            QElapsedTimer waited;
            waited.start();
            while (!probe.tiles_all_built() && waited.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        for (qsizetype i = 0; i < noise.size() / 4096; ++i)
            s.buffer.append(noise.mid(i * 4096, 4096), i % 2 ? DataSource::RX : DataSource::TX);
        s.view->refresh_data();
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        s.view->render(&img);
        benchmark::DoNotOptimize(img.constBits());
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (first_ms < 0)
            first_ms = ms;
        else
            later_ms += ms;
    }
    // The first view also renders glyphs the process has not drawn before.
    state.counters["first_view_ms"] = first_ms;
    state.counters["later_views_ms"] = later_ms / double(state.iterations() - 1);
    state.SetLabel(ahead ? "four formats, random bytes received and sent, view shown before"
                         : "four formats, random bytes received and sent, a fresh view");
}
BENCHMARK(BM_FirstPaint)
    ->ArgNames({"w", "h", "ahead"})
    ->Args({1920, 1080, 0})
    ->Args({3840, 2160, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<bench::TimedApp>(argc, argv);
}
