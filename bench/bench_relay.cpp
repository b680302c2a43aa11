// The relay under load: live fan-out to 1 and 8 loopback viewers against a
// plain loopback TCP copy measured in the same run, what a steady stream of
// 1000 chunks a second costs the interface thread with 1, 8 and 32 viewers,
// and the paced replay of a full buffer to one viewer.

#include "connection/relay_server.h"
#include "loopback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLoggingCategory>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace korvane;
using korvane::bench::bound_port;
using korvane::bench::loopback;

namespace {

int dial(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(port);
    ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    return fd;
}

// A viewer that reads everything and counts the bytes; it parses frames
// only to notice the end of the replay.
class CountingViewer {
public:
    explicit CountingViewer(int port) : m_fd(dial(port)), m_thread([this] { loop(); }) {}
    ~CountingViewer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    qint64 bytes() const { return m_bytes; }
    void reset_bytes() { m_bytes = 0; }
    bool replayed() const { return m_replayed; }

private:
    void loop()
    {
        FrameReader frames;
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            if (m_replayed) {
                static thread_local char sink[1 << 18];
                const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
                if (n <= 0)
                    return;
                m_bytes += n;
                continue;
            }
            char *area = frames.write_area(1 << 16);
            const ssize_t n = ::recv(m_fd, area, 1 << 16, 0);
            if (n <= 0)
                return;
            frames.commit(n);
            m_bytes += n;
            FrameReader::Frame f;
            while (frames.next(f) == FrameReader::Status::Frame) {
                if (f.type == MSG_HISTORY_END) {
                    // What followed the end in this read counts as live bytes.
                    m_bytes = frames.buffered();
                    m_replayed = true;
                    break;
                }
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_replayed{false};
    std::atomic<qint64> m_bytes{0};
    std::thread m_thread;
};

template <class Pred>
bool spin_until(Pred done, int timeout_ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(100);
    }
    return true;
}

// A started server with `count` viewers admitted, or an error for the state.
struct RelayRig {
    DataBuffer buffer;
    RelayServer server;
    std::vector<std::unique_ptr<CountingViewer>> viewers;

    bool admit(benchmark::State &state, int count)
    {
        server.start(0, &buffer);
        for (int i = 0; i < count; ++i)
            viewers.push_back(std::make_unique<CountingViewer>(server.port()));
        if (spin_until([&] { return server.viewer_count() == count; }))
            return true;
        state.SkipWithError("viewers not admitted");
        return false;
    }
};

constexpr qint64 STREAM_BYTES = 256 << 20;

// Baseline: the same bytes over one loopback TCP stream, written and read
// by plain loops.
void BM_LoopbackCopy(benchmark::State &state)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = loopback(0);
    ::bind(server, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    ::listen(server, 1);
    const int writer = dial(bound_port(server));
    const int reader = ::accept(server, nullptr, nullptr);
    const QByteArray block(MAX_DATA_CHUNK, 'x');
    for (auto _ : state) {
        std::thread sink([&] {
            static char buf[1 << 18];
            for (qint64 got = 0; got < STREAM_BYTES;) {
                const ssize_t n = ::recv(reader, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got += n;
            }
        });
        for (qint64 sent = 0; sent < STREAM_BYTES;) {
            const ssize_t n = ::send(writer, block.constData(), size_t(std::min<qint64>(block.size(), STREAM_BYTES - sent)), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        sink.join();
    }
    state.SetBytesProcessed(state.iterations() * STREAM_BYTES);
    ::close(writer);
    ::close(reader);
    ::close(server);
}
BENCHMARK(BM_LoopbackCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Live data through relay_data to every viewer; bytes per second counts the
// session's data once (each viewer gets all of it). The producer keeps at
// most 2 MiB ahead of the slowest viewer, as a device feeding the window
// would be held back by nothing but its own rate.
void BM_RelayFanout(benchmark::State &state)
{
    RelayRig rig;
    if (!rig.admit(state, int(state.range(0))))
        return;
    RelayServer &server = rig.server;
    auto &viewers = rig.viewers;
    const QByteArray chunk(MAX_DATA_CHUNK, 'd');
    const qint64 frame_bytes = HEADER_SIZE + WALLCLOCK_SIZE + chunk.size();
    const qint64 frames = STREAM_BYTES / chunk.size();
    const auto slowest = [&] {
        qint64 least = std::numeric_limits<qint64>::max();
        for (const auto &v : viewers)
            least = std::min(least, v->bytes());
        return least;
    };
    qint64 target = 0;
    for (auto _ : state) {
        const qint64 start = slowest();
        for (qint64 i = 0; i < frames; ++i) {
            while ((i * frame_bytes) - (slowest() - start) > (2 << 20))
                QThread::usleep(20);
            server.relay_data(chunk, DataSource::RX, 1.0);
        }
        target = start + frames * frame_bytes;
        if (!spin_until([&] { return slowest() >= target; })) {
            state.SkipWithError("viewers fell behind");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * frames * chunk.size());
    state.counters["viewers"] = server.viewer_count();
    viewers.clear();
    server.stop();
}
BENCHMARK(BM_RelayFanout)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wall time the interface thread spends delivering events (timers, queued
// calls), outermost deliveries only: its busy time, however the work is
// split between calls and the event loop.
class TimedApp : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        if (m_depth++ > 0) {
            const bool r = QCoreApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        QElapsedTimer t;
        t.start();
        const bool r = QCoreApplication::notify(receiver, event);
        busy_ns += t.nsecsElapsed();
        --m_depth;
        return r;
    }
    qint64 busy_ns = 0;

private:
    int m_depth = 0;
};

double thread_cpu_us()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// A device sending 4 KiB chunks 1000 times a second through the window to
// every viewer. Per chunk: the interface thread's CPU time (the chunk
// handed to relay_data plus whatever the relay does later in the event
// loop), and its busy wall time delivering events, which also counts time
// lost to the threads it woke. With 0 viewers it is the event loop's own
// cost, the reference the others are read against.
void BM_RelayInterfaceCost(benchmark::State &state)
{
    constexpr int RATE = 1000;
    constexpr qint64 CHUNKS = 3000;
    RelayRig rig;
    if (!rig.admit(state, int(state.range(0))))
        return;
    RelayServer &server = rig.server;
    auto &viewers = rig.viewers;
    auto *app = static_cast<TimedApp *>(QCoreApplication::instance());
    QElapsedTimer wall;
    qint64 busy_ns = 0;
    const QByteArray chunk(4096, 'c');
    double cpu_us = 0;
    double run_ns = 0;
    qint64 chunks = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        qint64 sent = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // Whatever is due by now, so the rate holds when a tick is late.
            const qint64 due = std::min(CHUNKS, wall.nsecsElapsed() * RATE / 1000000000 + 1);
            for (; sent < due; ++sent)
                server.relay_data(chunk, DataSource::RX, 1.0);
            if (sent == CHUNKS)
                loop.quit();
        });
        const qint64 busy_start = app->busy_ns;
        const double cpu_start = thread_cpu_us();
        wall.start();
        tick.start();
        loop.exec();
        run_ns += double(wall.nsecsElapsed());
        cpu_us += thread_cpu_us() - cpu_start;
        busy_ns += app->busy_ns - busy_start;
        chunks += sent;
        const qint64 target = qint64(CHUNKS) * (HEADER_SIZE + WALLCLOCK_SIZE + chunk.size());
        if (!spin_until([&] {
                for (const auto &v : viewers)
                    if (v->bytes() < target)
                        return false;
                return true;
            })) {
            state.SkipWithError("viewers fell behind");
            break;
        }
        for (auto &v : viewers)
            v->reset_bytes();
    }
    state.counters["viewers"] = server.viewer_count();
    state.counters["cpu_us_per_chunk"] = cpu_us / double(std::max<qint64>(chunks, 1));
    state.counters["busy_us_per_chunk"] = double(busy_ns) / 1000.0 / double(std::max<qint64>(chunks, 1));
    state.counters["busy_share_pct"] = 100.0 * double(busy_ns) / std::max(run_ns, 1.0);
    viewers.clear();
    server.stop();
}
BENCHMARK(BM_RelayInterfaceCost)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A full 10 MiB buffer replayed to one viewer; the pacing (10 ms per 8 KiB)
// alone needs 12.8 s.
void BM_Replay10MiB(benchmark::State &state)
{
    DataBuffer buffer;
    const QByteArray chunk(4096, 'r');
    while (buffer.total_bytes() < DataBuffer::DEFAULT_MAX_BYTES)
        buffer.append(chunk, DataSource::RX);
    RelayServer server;
    server.start(0, &buffer);
    for (auto _ : state) {
        CountingViewer viewer(server.port());
        if (!spin_until([&] { return viewer.replayed(); }, 120000)) {
            state.SkipWithError("replay did not end");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * buffer.total_bytes());
    server.stop();
}
BENCHMARK(BM_Replay10MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    TimedApp app(argc, argv);
    // The server's info lines would flood the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("Korvane.connection.relay_server.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
