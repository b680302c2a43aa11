// Session files at full size: a combined buffer of 10 MiB (the default cap)
// in 4 KiB and in 16-byte chunks, received and sent in turn, exported by the
// real window (written from a snapshot on its own thread) and imported back
// (read and parsed on a thread of its own, then stored in slices).
//
// Reported per run: seconds, the file's size, the process's peak memory and
// its resident memory before the run (the buffers and the window), and the
// event loop's worst stall (how late a 10 ms timer ran while the file was
// written or imported).

#include "loop_probes.h"
#include "main_window_probe.h"
#include "widget_test_util.h"
#include "window_main.h"

#include "ui/status_bar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace korvane;

namespace {

constexpr qint64 SESSION_BYTES = 10 * 1024 * 1024;

MainWindow *g_window = nullptr;
QTemporaryDir *g_dir = nullptr;

// Starts a new peak-memory measurement from the memory in use now.
void reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void fill_session(qint64 chunk)
{
    MainWindowProbe probe{*g_window};
    probe.rx_buffer().clear();
    probe.tx_buffer().clear();
    probe.combined_buffer().clear();
    QByteArray data(chunk, Qt::Uninitialized);
    for (qint64 i = 0; i < chunk; ++i)
        data[i] = char(i * 13 + 7);
    double wall = 1700000000.0;
    for (qint64 done = 0, n = 0; done < SESSION_BYTES; done += chunk, ++n) {
        DataEntry e;
        e.data = data;
        e.wall_clock = wall += 0.000123;
        e.timestamp = wall - 1.7e9;
        e.source = n % 2 ? DataSource::TX : DataSource::RX;
        probe.combined_buffer().append_raw(e);
        (n % 2 ? probe.tx_buffer() : probe.rx_buffer()).append_raw(e);
    }
}

QString session_path(qint64 chunk)
{
    return g_dir->filePath(QStringLiteral("session-%1.jsonl").arg(chunk));
}

void BM_Export(benchmark::State &state)
{
    const qint64 chunk = state.range(0);
    fill_session(chunk);
    MainWindowProbe probe{*g_window};
    for (auto _ : state) {
        QCoreApplication::processEvents();
        const double before = test::proc_status_mb("VmRSS:");
        reset_peak();
        test::ChooserStub stub;
        stub.answers << session_path(chunk);
        test::Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        probe.export_session();
        while (probe.file_writes_running())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["worst_stall_ms"] = heartbeat.worst_ms;
        state.counters["rss_before_MB"] = before;
        state.counters["peak_rss_MB"] = test::proc_status_mb("VmHWM:");
        state.counters["file_MB"] = double(QFileInfo(session_path(chunk)).size()) / 1e6;
        state.counters["chunks"] = double(probe.combined_buffer().chunk_count());
    }
}

void BM_Import(benchmark::State &state)
{
    const qint64 chunk = state.range(0);
    fill_session(chunk);
    MainWindowProbe probe{*g_window};
    {
        test::ChooserStub stub;
        stub.answers << session_path(chunk);
        probe.export_session();
        while (probe.file_writes_running())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    for (auto _ : state) {
        QCoreApplication::processEvents();
        const double before = test::proc_status_mb("VmRSS:");
        reset_peak();
        // Emptied first, so the import is over once they hold the session again.
        probe.rx_buffer().clear();
        probe.tx_buffer().clear();
        probe.combined_buffer().clear();
        test::ChooserStub stub;
        stub.answers << session_path(chunk);
        test::Heartbeat heartbeat;
        // A beat before and one after the import, so a blocking one shows too.
        while (heartbeat.ticks < 1)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QElapsedTimer clock;
        clock.start();
        probe.import_session();
        // Over once the buffers are full and the progress is gone.
        while ((probe.combined_buffer().total_bytes() < SESSION_BYTES ||
                !probe.status_bar()->currentMessage().isEmpty()) &&
               clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double seconds = clock.nsecsElapsed() / 1e9;
        for (const int seen = heartbeat.ticks; heartbeat.ticks == seen;)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["worst_stall_ms"] = heartbeat.worst_ms;
        state.counters["rss_before_MB"] = before;
        state.counters["peak_rss_MB"] = test::proc_status_mb("VmHWM:");
        state.counters["bytes_imported"] = double(probe.combined_buffer().total_bytes());
        state.counters["chunks"] = double(probe.combined_buffer().chunk_count());
    }
}

BENCHMARK(BM_Export)->Arg(4096)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import)->Arg(4096)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    g_dir = &dir;
    return korvane::bench::run_window_benchmarks(
        argc, argv, QStringLiteral("/nonexistent/korvane-bench.cfg"), g_window);
}
