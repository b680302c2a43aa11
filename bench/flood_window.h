#pragma once

// What the whole-window flood benchmarks share: the volume, the text they
// send, and the window set up, linked and settled before the flood starts.

#include "bar_probes.h"
#include "main_window_probe.h"

#include "connection/base.h"
#include "ui/output_toolbar.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace korvane::bench {

// KORVANE_FLOOD_MB in bytes, or `default_mb` MB.
inline qint64 flood_bytes(qint64 default_mb)
{
    const qint64 mb = qEnvironmentVariableIntValue("KORVANE_FLOOD_MB");
    return (mb > 0 ? mb : default_mb) * 1000 * 1000;
}

// Text lines of 100 bytes with a line feed, every fifth in colour; 1 MiB.
inline QByteArray text_block()
{
    QByteArray block;
    for (int line = 0; block.size() < 1024 * 1024; ++line) {
        QByteArray text = line % 5 == 0 ? QByteArray("\x1b[32m") : QByteArray();
        while (text.size() < 99)
            text += char('a' + (line + text.size()) % 26);
        if (line % 5 == 0)
            text += "\x1b[0m";
        block += text.left(99) + '\n';
    }
    return block;
}

// Shows the window offscreen at 1280 x 800 with autoscroll, ASCII (and HEX
// when asked) and the terminal mode named as in its selector.
inline void show_for_flood(MainWindow &window, bool hex, const QString &terminal_mode)
{
    MainWindowProbe probe{window};
    window.resize(1280, 800);
    window.show();
    ZiltaConfig config;
    config.receive_format = {{QStringLiteral("ASCII"), true},
                             {QStringLiteral("HEX"), hex},
                             {QStringLiteral("DEC"), false},
                             {QStringLiteral("BIN"), false}};
    config.autoscroll = true;
    probe.output_toolbar()->set_from_config(config);
    OutputToolbarProbe{*probe.output_toolbar()}.terminal_mode()->setCurrentText(terminal_mode);
}

// Lets the first layout's deferred rebuild after a connect run, so it comes
// before the flood and not at a random point inside it.
inline void settle()
{
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 400)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Asks for the link the connection bar is set to, waits up to 10 s for it,
// then settles.
inline bool connect_and_settle(MainWindow &window)
{
    MainWindowProbe probe{window};
    probe.connect_requested();
    QElapsedTimer wait;
    wait.start();
    while (!(probe.connection() && probe.connection()->connected() && !probe.connect_worker()) &&
           wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!probe.connection() || !probe.connection()->connected())
        return false;
    settle();
    return true;
}

// Calls `go` to start the flood and runs the event loop until `total` bytes
// are counted (for at most 600 s); returns the seconds from the start. What
// the last append posted (in VT100 mode the screen has taken every byte once
// the count is reached) is sent before the clock stops.
template <class Go>
double run_until_counted(MainWindow &window, qint64 total, Go go)
{
    MainWindowProbe probe{window};
    QEventLoop loop;
    QTimer done_check;
    QElapsedTimer wait;
    QObject::connect(&done_check, &QTimer::timeout, [&] {
        if (probe.rx_buffer().rx_count() >= total || wait.elapsed() > 600000)
            loop.quit();
    });
    done_check.start(5);
    wait.start();
    go();
    loop.exec();
    QCoreApplication::sendPostedEvents();
    return double(wait.nsecsElapsed()) / 1e9;
}

} // namespace korvane::bench
