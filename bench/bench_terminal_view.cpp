// Terminal pane costs: one full paint of a 1920 x 1080 pane of coloured text
// (80- and 200-column grids), the repaint of a cursor blink, and feed plus
// repaint under a flood. The baseline paints the same screen the simple way,
// one fill and one drawText per cell, in the same run. Last, the longest hold
// of the event loop while the pane takes a 64 KiB chunk made only of
// sequences that rewrite the screen, beside the time the screen takes for
// the chunk whole.

#include "bench_main.h"
#include "line_noise.h"
#include "loop_probes.h"
#include "terminal_view_probe.h"
#include "timed_app.h"
#include "core/vt100_emu.h"
#include "ui/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <memory>

using namespace korvane;

namespace {

const char *const COLORS[] = {"\x1b[0m", "\x1b[01;34m", "\x1b[01;32m", "\x1b[31m", "\x1b[36m", "\x1b[33;44m",
                              "\x1b[7m", "\x1b[38;5;208m"};

// Lines of words in changing colours, each about cols characters wide.
QByteArray coloured_lines(int lines, int cols, quint32 seed, bool plain = false)
{
    QRandomGenerator rng(seed);
    QByteArray out;
    for (int l = 0; l < lines; ++l) {
        int col = 0;
        while (col < cols - 12) {
            if (!plain)
                out += COLORS[rng.bounded(8)];
            const int len = 3 + int(rng.bounded(8));
            for (int i = 0; i < len; ++i)
                out += char('a' + rng.bounded(26));
            out += ' ';
            col += len + 1;
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

struct Pane {
    std::unique_ptr<TerminalView> view = std::make_unique<TerminalView>();
    int cols = 80;
    int rows = 24;
    int pt = 10;

    // A shown 1920 x 1080 pane whose font gives about target_cols columns.
    explicit Pane(int target_cols)
    {
        QObject::connect(view.get(), &TerminalView::size_changed, [this](int c, int r) {
            cols = c;
            rows = r;
        });
        view->resize(1920, 1080);
        view->show();
        cols = 0;
        for (pt = 40; pt >= 4 && cols < target_cols; --pt)
            view->set_font_size(pt);
        ++pt;
        view->feed(coloured_lines(rows + 50, cols, 1));
        QApplication::processEvents();
    }
    QImage image() const { return QImage(view->size(), QImage::Format_RGB32); }
};

void BM_FullPaint(benchmark::State &state)
{
    Pane pane(int(state.range(0)));
    QImage img = pane.image();
    for (auto _ : state)
        pane.view->render(&img, QPoint(), QRegion(pane.view->rect()), QWidget::RenderFlags());
    state.SetLabel(QStringLiteral("%1x%2 grid").arg(pane.cols).arg(pane.rows).toStdString());
}
BENCHMARK(BM_FullPaint)->Arg(80)->Arg(200)->Unit(benchmark::kMillisecond);

// The cursor blink asks for the cursor's row band only; a row full of text.
void BM_BlinkRepaint(benchmark::State &state)
{
    Pane pane(int(state.range(0)));
    QImage img = pane.image();
    const int line_h = 1080 / pane.rows;
    const QRect band(0, (pane.rows - 2) * line_h, 1920, line_h);
    for (auto _ : state)
        pane.view->render(&img, band.topLeft(), QRegion(band), QWidget::RenderFlags());
    state.SetLabel(QStringLiteral("%1x%2 grid").arg(pane.cols).arg(pane.rows).toStdString());
}
BENCHMARK(BM_BlinkRepaint)->Arg(80)->Arg(200)->Unit(benchmark::kMicrosecond);

// Baseline: the same number of cells painted one by one with drawText.
void BM_PerCellBaseline(benchmark::State &state)
{
    Pane pane(int(state.range(0)));
    QImage img = pane.image();
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(pane.pt);
    const QFontMetrics fm(font);
    const int w = 1920 / pane.cols;
    const int h = 1080 / pane.rows;
    QStringList words;
    for (int i = 0; i < pane.cols; ++i)
        words << QString(QChar('a' + i % 26));
    for (auto _ : state) {
        QPainter p(&img);
        p.setFont(font);
        p.fillRect(img.rect(), Qt::black);
        for (int r = 0; r < pane.rows; ++r)
            for (int c = 0; c < pane.cols; ++c) {
                const QColor fg = QColor::fromRgb(0xe5e5e5 + (c % 8));
                if (c % 7 == 0)
                    p.fillRect(c * w, r * h, w, h, QColor(0, 0, 238));
                p.setPen(fg);
                p.drawText(c * w, r * h + fm.ascent(), words[c]);
            }
    }
    state.SetLabel(QStringLiteral("%1x%2 cells").arg(pane.cols).arg(pane.rows).toStdString());
}
BENCHMARK(BM_PerCellBaseline)->Arg(80)->Arg(200)->Unit(benchmark::kMillisecond);

// A flood of 4 KiB chunks (text, or random bytes), each followed by a turn
// of the event loop that paints when a frame is due.
void BM_FloodFeedRepaint(benchmark::State &state)
{
    Pane pane(200);
    const int kind = int(state.range(0));
    QByteArray data;
    if (kind == 2) {
        data = bench::line_noise(4 * 1024 * 1024);
    } else {
        for (quint32 seed = 0; data.size() < 4 * 1024 * 1024; ++seed)
            data += coloured_lines(100, pane.cols, seed, kind == 0);
    }
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    pane.view->installEventFilter(&counter);
    const qsizetype chunk = 4096;
    if (kind == 2) {
        // Noise reaches many scripts: the fonts for them load once, before timing.
        for (qsizetype at = 0; at + chunk <= data.size(); at += 16 * chunk) {
            pane.view->feed(QByteArray::fromRawData(data.constData() + at, chunk));
            pane.view->repaint();
        }
        counter.paints = 0;
    }
    qsizetype at = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        if (at + chunk > data.size())
            at = 0;
        pane.view->feed(QByteArray::fromRawData(data.constData() + at, chunk));
        at += chunk;
        bytes += chunk;
        if (state.range(1))
            QApplication::processEvents();
    }
    state.SetBytesProcessed(bytes);
    state.counters["paints"] = benchmark::Counter(counter.paints, benchmark::Counter::kIsRate);
    // The process's peak: run one flood per process to read it for that flood.
    state.counters["peak_rss_MB"] = test::proc_status_mb("VmHWM:");
    static const char *const KINDS[] = {"plain text", "coloured text", "random bytes"};
    state.SetLabel(std::string(KINDS[kind]) + (state.range(1) ? ", with repaints" : ", feed only"));
}
BENCHMARK(BM_FloodFeedRepaint)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->MinTime(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A 64 KiB chunk of REP with the largest count, of ED 2, or of DECALN: a
// WebSocket message or a read from a fast serial device can be this large.
void BM_BulkRewriteChunk(benchmark::State &state)
{
    static const char *const UNITS[] = {"x\x1b[65535b", "\x1b[2J", "\x1b#8"};
    static const char *const KINDS[] = {"REP", "ED 2", "DECALN"};
    const QByteArray unit(UNITS[state.range(0)]);
    const QByteArray chunk = unit.repeated(65536 / int(unit.size()));
    Pane pane(200);
    TerminalViewProbe probe{*pane.view};
    double longest_ms = 0;
    double whole_ms = 0;
    for (auto _ : state) {
        // The baseline: the same grid takes the chunk in one call.
        VT100Emulator emu(pane.cols, pane.rows);
        double start = bench::thread_cpu_ms();
        emu.feed(chunk);
        whole_ms = std::max(whole_ms, bench::thread_cpu_ms() - start);

        bench::TimedApp::worst_event_ms = 0;
        bench::TimedApp::timing = true;
        start = bench::thread_cpu_ms();
        pane.view->feed(chunk);
        double longest = bench::thread_cpu_ms() - start;
        while (probe.waiting() > 0)
            QApplication::processEvents();
        QApplication::processEvents();
        bench::TimedApp::timing = false;
        longest_ms = std::max({longest_ms, longest, bench::TimedApp::worst_event_ms});
    }
    state.counters["longest_event_ms"] = longest_ms;
    state.counters["whole_chunk_ms"] = whole_ms;
    state.SetLabel(std::string(KINDS[state.range(0)]) + QStringLiteral(", %1 x %2").arg(pane.cols).arg(pane.rows).toStdString());
}
BENCHMARK(BM_BulkRewriteChunk)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<bench::TimedApp>(argc, argv);
}
