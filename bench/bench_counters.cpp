// What the figures that change with every frame of traffic cost the real
// window (shown offscreen, 1280 x 800, in the dark theme, no link): per
// frame, the received-bytes counter takes a new count of the same width and
// the buffer figure moves as it does at the buffer's cap, and the events this
// posts (layout, paint) are handled. Reported: the median processor time of
// the interface thread per frame, over 40 rounds of 60 frames.

#include "main_window_probe.h"
#include "timed_app.h"
#include "window_main.h"

#include "ui/output_toolbar.h"
#include "ui/status_bar.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

using namespace korvane;
using bench::median;
using bench::thread_cpu_ms;

namespace {

MainWindow *g_window = nullptr;

void BM_CounterFrames(benchmark::State &state)
{
    MainWindowProbe probe{*g_window};
    const qint64 cap = 10 * 1024 * 1024;
    constexpr int FRAMES = 60;
    qint64 frame = 0;
    std::vector<double> cpu;
    for (auto _ : state) {
        const double start = thread_cpu_ms();
        for (int i = 0; i < FRAMES; ++i) {
            // Nine digits throughout, as in the first gigabyte of a flood.
            probe.output_toolbar()->update_rx_count(123'456'789 + ++frame * 7'777'777 % 800'000'000);
            // At the cap whole chunks leave the front, so the figure moves.
            probe.status_bar()->update_buffer_usage(cap - (i % 5) * 4096, cap);
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        cpu.push_back(thread_cpu_ms() - start);
    }
    state.counters["cpu_us_per_frame"] = median(cpu) / FRAMES * 1000;
}

BENCHMARK(BM_CounterFrames)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    return korvane::bench::run_window_benchmarks(
        argc, argv, dir.filePath(QStringLiteral("korvane-bench.cfg")), g_window);
}
