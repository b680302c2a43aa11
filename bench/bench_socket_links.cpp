// Receive throughput of the socket links under a flood from a loopback peer:
// bytes through the reader thread, the queued signal and the interface
// thread's event loop.

#include "bench_main.h"
#include "connection/tcp_conn.h"
#include "connection/udp_conn.h"
#include "loopback.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane;
using korvane::bench::bound_port;
using korvane::bench::loopback;

namespace {

// Runs the event loop until `received` reaches `target`, or nothing more
// arrived for 200 ms (datagrams the kernel dropped), or 10 s passed.
void drain(const qint64 &received, qint64 target)
{
    QEventLoop loop;
    QTimer poll;
    // Starts at -1, a value no count takes, so the first tick never counts as idle even while
    // nothing has arrived.
    qint64 last = -1;
    int idle_ms = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Idle time is counted in ticks of the 1 ms timer, and any change in the count starts it
        // again from zero.
        idle_ms = received == last ? idle_ms + 1 : 0;
        last = received;
        if (received >= target || idle_ms >= 200)
            loop.quit();
    });
    poll.start(1);
    // The loop is the receiver, so once drain returns and destroys it, a pending 10 s quit is
    // dropped and cannot end a later drain.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_TcpReceive(benchmark::State &state)
{
    // 16 MiB is 256 blocks of 65536 bytes, so the writer's last block ends exactly on the total.
    const qint64 total = 16 << 20;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(server, 1);

    TCPConnection link;
    link.set_port(bound_port(server));
    qint64 received = 0;
    // With no context object given, the lambda runs on the thread that emits the signal.
    QObject::connect(&link, &BaseConnection::data_received,
                     [&](const QByteArray &d, double) { received += d.size(); });
    if (!link.connect_()) {
        state.SkipWithError("connect failed");
        ::close(server);
        return;
    }
    // The kernel completes the handshake from the listen backlog, so connect_ can come before
    // accept on this one thread.
    const int peer = ::accept(server, nullptr, nullptr);
    const QByteArray block(65536, 'x');
    for (auto _ : state) {
        received = 0;
        // The blocking sends need their own thread: socket buffers fill long before 16 MiB, and
        // only this thread's event loop counts what arrives.
        std::thread writer([&] {
            for (qint64 sent = 0; sent < total; sent += block.size())
                ::send(peer, block.constData(), size_t(block.size()), MSG_NOSIGNAL);
        });
        drain(received, total);
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * total);
    link.disconnect_();
    ::close(peer);
    ::close(server);
}
BENCHMARK(BM_TcpReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UdpReceive(benchmark::State &state)
{
    const int count = 10000;
    const QByteArray datagram(1024, 'u');
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(sender, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // Binding to port 0 has the kernel pick a free port; the probe is closed before the link binds
    // that number itself.
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const int port = bound_port(probe);
    ::close(probe);

    UDPConnection link;
    link.set_port(port);
    qint64 received = 0;
    // Counts signals, not bytes, to match a target given in datagrams.
    QObject::connect(&link, &BaseConnection::data_received,
                     [&](const QByteArray &, double) { ++received; });
    if (!link.connect_()) {
        state.SkipWithError("bind failed");
        ::close(sender);
        return;
    }
    const sockaddr_in to = loopback(port);
    for (auto _ : state) {
        received = 0;
        // Paced bursts of 16 a millisecond: a busy device, not a flood the
        // socket buffer must drop.
        std::thread writer([&] {
            for (int i = 0; i < count; ++i) {
                ::sendto(sender, datagram.constData(), size_t(datagram.size()), 0,
                         reinterpret_cast<const sockaddr *>(&to), sizeof to);
                // The pause follows i = 15, 31 and so on up to 9999, 625 times in all, so a pass
                // takes at least 625 ms however fast the link is.
                if (i % 16 == 15)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        drain(received, count);
        writer.join();
        // A shortfall means drain gave up waiting, so the pass's time includes that wait; the
        // counter keeps the latest short pass.
        if (received < count)
            state.counters["lost"] = double(count - received);
    }
    // Counts datagrams sent, lost ones included, so read the rate beside the lost counter.
    state.SetItemsProcessed(state.iterations() * count);
    link.disconnect_();
    ::close(sender);
}
BENCHMARK(BM_UdpReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
