// The window while a large payload goes to a slow serial device: 1 MiB sent
// from the input line to a serial link on a pseudo-terminal whose far end
// reads at the pace of a 115200 baud line (11 520 bytes a second).
//
// Reported per run: the event loop's worst delay (how late a 10 ms timer
// ran) from the send until the device has every byte, the seconds that
// took, whether every byte arrived in order, and the worst delay of the
// same window idle for 10 s before (what the machine's load alone gives).

#include "bench_main.h"
#include "loop_probes.h"
#include "main_window_probe.h"
#include "paced_reader.h"
#include "session_peers.h"

#include "../tests/connection/pty_pair.h"
#include "connection/base.h"
#include "ui/connection_bar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace korvane;

namespace {

constexpr qint64 kTotal = 1024 * 1024;
constexpr int kBaud = 115200;
constexpr int kIdleMs = 10000;

void BM_SerialSend1MiB(benchmark::State &state)
{
    QByteArray data(kTotal, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    for (auto _ : state) {
        test::PtyPair pty;
        if (!pty.ok()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        set_port_lister([path = pty.path] { return QStringList{path}; });
        MainWindow window(QStringLiteral("/nonexistent/korvane-bench.cfg"));
        MainWindowProbe probe{window};
        probe.set_buffer_size(0);
        ConnectionBarProbe{*probe.connection_bar()}.baud()->setCurrentText(QString::number(kBaud));
        if (!test::open_link(window, QStringLiteral("Serial"), pty.path, 0)) {
            state.SkipWithError("no link");
            return;
        }

        // The floor the machine's load sets: the same window, link open, idle.
        {
            test::Heartbeat idle;
            QEventLoop loop;
            QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
            loop.exec();
            state.counters["idle_worst_delay_ms"] = idle.worst_ms;
        }

        test::PacedReader device(pty.master, kBaud / 10, kTotal);
        test::Heartbeat heartbeat; // how late the event loop runs a 10 ms timer
        QElapsedTimer clock;
        clock.start();
        probe.send_data(data);
        QEventLoop loop;
        QTimer done_check;
        QObject::connect(&done_check, &QTimer::timeout, [&] {
            if (device.finished())
                loop.quit();
        });
        done_check.start(20);
        loop.exec();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["worst_delay_ms"] = heartbeat.worst_ms;
        state.counters["seconds"] = seconds;
        state.counters["all_bytes_in_order"] = device.bytes() == data ? 1 : 0;
        probe.disconnect_requested();
        set_port_lister({});
    }
}

BENCHMARK(BM_SerialSend1MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
