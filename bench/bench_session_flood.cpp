// The whole receive path under a flood: a loopback TCP peer on a thread of
// its own sends as fast as the window takes it, into the real window (shown
// offscreen, 1280 x 800, HEX and ASCII, autoscroll, the received buffer at
// its 10 MiB cap), once with the byte view, once with escapes stripped and once in VT100
// mode.
//
// Reported per run: MB/s from the first byte to the last one counted, the
// event loop's worst stall (how late a 10 ms timer ran), the process's peak
// memory, and whether every byte sent was counted. KORVANE_FLOOD_MB sets the
// volume (default 500).

#include "bench_main.h"
#include "loopback.h"
#include "bar_probes.h"
#include "flood_window.h"
#include "loop_probes.h"
#include "main_window_probe.h"

#include "connection/base.h"
#include "ui/connection_bar.h"
#include "ui/output_toolbar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane;

namespace {

// Accepts one link and sends `total` bytes as fast as it is taken.
class FloodPeer {
public:
    explicit FloodPeer(qint64 total) : m_total(total)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = korvane::bench::loopback(0);
        ::bind(m_listen, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, 1);
        port = quint16(korvane::bench::bound_port(m_listen));
        m_thread = std::thread([this] { run(); });
    }
    ~FloodPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port = 0;
    std::atomic<bool> go{false};

private:
    void run()
    {
        int conn = -1;
        while (!m_stop && conn < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        while (!m_stop && !go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const QByteArray block = korvane::bench::text_block();
        qint64 sent = 0;
        while (!m_stop && conn >= 0 && sent < m_total) {
            const qint64 off = sent % block.size();
            const qint64 n = std::min<qint64>(block.size() - off, m_total - sent);
            const ssize_t w = ::send(conn, block.constData() + off, size_t(n), MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += w;
        }
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (conn >= 0)
            ::close(conn);
    }

    qint64 m_total;
    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

void flood(benchmark::State &state, const QString &terminal_mode)
{
    const qint64 total = korvane::bench::flood_bytes(500);
    for (auto _ : state) {
        MainWindow window(QStringLiteral("/nonexistent/korvane-bench.cfg"));
        MainWindowProbe probe{window};
        korvane::bench::show_for_flood(window, true, terminal_mode);

        FloodPeer peer(total);
        ZiltaConfig config;
        config.connection_type = QStringLiteral("TCP");
        config.tcp_host = QStringLiteral("127.0.0.1");
        config.tcp_port = peer.port;
        probe.connection_bar()->set_from_config(config);
        if (!korvane::bench::connect_and_settle(window)) {
            state.SkipWithError("no link");
            return;
        }
        test::Heartbeat heartbeat; // how late the event loop runs a 10 ms timer
        const double seconds = korvane::bench::run_until_counted(window, total, [&] { peer.go = true; });
        // Let the last frame flush and paint.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        const qint64 counted = probe.rx_buffer().rx_count();
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = double(counted) / 1e6 / seconds;
        state.counters["MB"] = double(counted) / 1e6;
        state.counters["worst_stall_ms"] = heartbeat.worst_ms;
        state.counters["peak_rss_MB"] = test::proc_status_mb("VmHWM:");
        state.counters["all_bytes_counted"] = counted == total ? 1 : 0;
        state.counters["buffer_MB"] = double(probe.rx_buffer().total_bytes()) / 1e6;
        probe.disconnect_requested();
    }
}

void BM_FloodByteView(benchmark::State &state) { flood(state, QStringLiteral("Off")); }
void BM_FloodStripEscapes(benchmark::State &state) { flood(state, QStringLiteral("Strip escapes")); }
void BM_FloodVt100(benchmark::State &state) { flood(state, QStringLiteral("VT100")); }

BENCHMARK(BM_FloodByteView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodStripEscapes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodVt100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QApplication>(argc, argv);
}
