#pragma once

// The one entry point of a benchmark program: the Qt application object the
// code under test needs (widgets run offscreen, in the theme the program
// starts in), then Google Benchmark.
#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <type_traits>

template <class App>
int run_benchmarks(int argc, char **argv)
{
    if constexpr (std::is_base_of_v<QApplication, App>)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    // Widgets look and paint as in the program: its style sheet decides, for
    // one, how scroll bars are drawn.
    if constexpr (std::is_base_of_v<QApplication, App>)
        korvane::ThemeManager::instance()->set_theme(korvane::Theme::DARK);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
