// Byte view costs: the live flood at a full buffer (append + refresh per
// chunk), a full line rebuild per splitter, and one full paint.

#include "bench_main.h"
#include "core/data_buffer.h"
#include "ui/data_view.h"

#include <QApplication>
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
    for (auto _ : state)
        s.view->set_tx_newline(true); // one full rebuild
    state.SetBytesProcessed(state.iterations() * size);
    static const char *names[] = {"plain split", "fast split", "general split", "general split, escapes stripped"};
    state.SetLabel(names[kind]);
}
BENCHMARK(BM_FullRebuild10MiB)->DenseRange(Plain, Strip)->Unit(benchmark::kMillisecond);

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

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
