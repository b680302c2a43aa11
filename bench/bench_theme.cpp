// The theme chosen from the menu of the real window (shown offscreen,
// 1280 x 800, started in the dark theme) with no link: how long the choice
// holds the interface thread, apart from any flood. Turns go light, dark,
// dark again, so each kind is a switch either way or the theme already on.
// Per kind: the median and the longest call on the wall clock and in the
// thread's own processor time, and the median time for the work the call
// posts (layout and paint) to settle.

#include "main_window_probe.h"
#include "timed_app.h"
#include "window_main.h"

#include "ui/theme.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace korvane;
using bench::median;
using bench::thread_cpu_ms;

namespace {

MainWindow *g_window = nullptr;

void BM_ThemeChoice(benchmark::State &state)
{
    MainWindowProbe probe{*g_window};
    const Theme order[] = {Theme::LIGHT, Theme::DARK, Theme::DARK};
    struct Times {
        std::vector<double> wall, cpu, settled;
    };
    std::map<std::string, Times> kinds;
    int turn = 0;
    for (auto _ : state) {
        const Theme theme = order[turn++ % std::size(order)];
        const std::string kind = theme == ThemeManager::instance()->current()
                                     ? "again"
                                     : (theme == Theme::LIGHT ? "to_light" : "to_dark");
        QElapsedTimer clock;
        clock.start();
        const double cpu = thread_cpu_ms();
        probe.theme_actions().value(theme)->trigger();
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        Times &t = kinds[kind];
        t.cpu.push_back(thread_cpu_ms() - cpu);
        t.wall.push_back(wall);
        bench::settle_window();
        t.settled.push_back(double(clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime(wall / 1e3);
    }
    for (const auto &[kind, t] : kinds) {
        state.counters[kind + "_ms"] = median(t.wall);
        state.counters[kind + "_max_ms"] = *std::max_element(t.wall.begin(), t.wall.end());
        state.counters[kind + "_cpu_ms"] = median(t.cpu);
        state.counters[kind + "_settled_ms"] = median(t.settled);
    }
}

BENCHMARK(BM_ThemeChoice)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    return korvane::bench::run_window_benchmarks(
        argc, argv, dir.filePath(QStringLiteral("korvane-bench.cfg")), g_window);
}
