// Time and throughput of one 16 MiB send on the stream links, each to a
// loopback peer that takes the bytes as fast as it can: TCP to a draining
// socket, SSH to `cat > /dev/null` on a raw terminal of a local sshd. A send
// returns once the link has taken every byte (for SSH: the server's channel
// window has admitted it).

#include "bench_main.h"
#include "connection/ssh_conn.h"
#include "connection/tcp_conn.h"

#include "../tests/connection/peer_servers.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvane;

namespace {

constexpr qsizetype kTotal = 16 * 1024 * 1024;

QByteArray payload()
{
    QByteArray out(kTotal, Qt::Uninitialized);
    for (qsizetype i = 0; i < kTotal; ++i)
        out[i] = char((i * 7 + i / 251) & 0xff);
    return out;
}

void BM_TcpSend16MiB(benchmark::State &state)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(server, reinterpret_cast<sockaddr *>(&a), len);
    ::listen(server, 1);
    ::getsockname(server, reinterpret_cast<sockaddr *>(&a), &len);

    TCPConnection link;
    link.set_port(ntohs(a.sin_port));
    if (!link.connect_()) {
        state.SkipWithError("connect failed");
        ::close(server);
        return;
    }
    const int peer = ::accept(server, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[65536];
        while (!stop) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1 && ::recv(peer, buf, sizeof buf, 0) <= 0)
                break;
        }
    });
    const QByteArray data = payload();
    for (auto _ : state) {
        if (link.send(data) != kTotal)
            state.SkipWithError("send fell short");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    stop = true;
    drain.join();
    link.disconnect_();
    ::close(peer);
    ::close(server);
}
BENCHMARK(BM_TcpSend16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SshSend16MiB(benchmark::State &state)
{
    test::SshPeer server;
    const QString why = server.start();
    if (!why.isEmpty() || !server.trust_host()) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(server.home()));
    SSHConnection link;
    link.set_host(QStringLiteral("127.0.0.1"));
    link.set_port(server.port());
    link.set_username(test::SshPeer::user());
    QByteArray seen;
    QObject::connect(&link, &BaseConnection::data_received,
                     [&](const QByteArray &d, double) { seen += d; });
    const bool opened = link.connect_();
    qputenv("HOME", home);
    if (!opened) {
        state.SkipWithError("SSH connect failed");
        return;
    }
    // A raw terminal without echo: every byte goes to cat unchanged.
    link.send("stty raw -echo; echo RE''ADY; cat > /dev/null\n");
    if (!QTest::qWaitFor([&] { return seen.contains("READY"); }, 10000)) {
        state.SkipWithError("the shell did not answer");
        return;
    }
    const QByteArray data = payload();
    for (auto _ : state) {
        if (link.send(data) != kTotal)
            state.SkipWithError("send fell short");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    link.disconnect_();
}
BENCHMARK(BM_SshSend16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return run_benchmarks<QCoreApplication>(argc, argv);
}
