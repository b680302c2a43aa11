#pragma once

// The entry point of a benchmark program that drives the real main window:
// shown offscreen at 1280 x 800, in the dark theme the program starts in,
// with the settings file `config_path` (missing: the defaults). `window`
// points at it while the benchmarks run.

#include "ui/main_window.h"
#include "ui/theme.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace korvane::bench {

// Handles what the window has posted (layout, paint) for a few short rounds.
inline void settle_window()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

inline int run_window_benchmarks(int argc, char **argv, const QString &config_path,
                                 MainWindow *&window)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ThemeManager::instance()->set_theme(Theme::DARK); // as the program starts
    auto shown = std::make_unique<MainWindow>(config_path);
    shown->resize(1280, 800);
    shown->show();
    settle_window();
    window = shown.get();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window = nullptr;
    return 0;
}

} // namespace korvane::bench
