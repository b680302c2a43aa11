/*
 * Runs UDPConnection against real loopback sockets, from opening a link through traffic to closing
 * or deleting it. UdpPeer plays the remote side, while a LinkRecorder attached to the link keeps
 * its reports as an event list that the checks count and compare. The link's port is both the one
 * it binds and the one it sends to, so with the default host it receives its own datagrams.
 * Reports can come from a reader running beside the test, so checks on traffic let the event loop
 * run first. Some tests also compare descriptor counts to find sockets left open.
 */
#include "connection/udp_conn.h"
#include "link_test_util.h"

#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Takes dotted-quad text only, since inet_pton does no name lookup.
sockaddr_in ipv4(const char *host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// A datagram socket bound to `host` on a free port.
class UdpPeer {
public:
    explicit UdpPeer(const char *host = "127.0.0.1", int port = 0)
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a = ipv4(host, port);
        socklen_t len = sizeof a;
        // With port 0 the kernel picks a free port, and getsockname reads it back into the same
        // struct. If either call fails, port stays 0, which callers can test.
        if (::bind(m_fd.fd, reinterpret_cast<sockaddr *>(&a), len) == 0
            && ::getsockname(m_fd.fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            this->port = ntohs(a.sin_port);
    }
    void send_to(int to_port, const QByteArray &data) const
    {
        const sockaddr_in to = ipv4("127.0.0.1", to_port);
        ::sendto(m_fd.fd, data.constData(), size_t(data.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
    // A time-out, a receive error and an empty datagram all give an empty array.
    QByteArray receive(int timeout_ms = 2000) const
    {
        pollfd p{m_fd.fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1)
            return QByteArray();
        // Larger than the 65507 bytes an IPv4 datagram can carry, so recv cuts nothing off.
        QByteArray buf(65536, Qt::Uninitialized);
        const ssize_t n = ::recv(m_fd.fd, buf.data(), size_t(buf.size()), 0);
        return buf.left(n < 0 ? 0 : n);
    }
    int port = 0;

private:
    UniqueFd m_fd;
};

// The wildcard bind finds a port free on all local addresses. The probe's socket closes on return
// so that the link can bind the port; nothing reserves it in between.
int free_udp_port()
{
    UdpPeer probe("0.0.0.0");
    return probe.port;
}

} // namespace

class TestUdpConnection : public QObject {
    Q_OBJECT

private slots:
    // QTest runs the slots in this order and uses a _data slot to supply the rows of the test it
    // is named after.
    void connectionInfo();
    void failedConnect_data();
    void failedConnect();
    void sendLoopsBackToOwnPort();
    void acceptsOnlyThePeersDatagrams();
    void datagramsStayWholeAndSeparate();
    void sendErrors_data();
    void sendErrors();
    void closedLinkSendsNothing();
    void disconnectIsQuickAndSilent();
    void disconnectRacingConnect();
    void deletedWhileReaderRuns();
};

void TestUdpConnection::connectionInfo()
{
    UDPConnection link;
    QCOMPARE(link.connection_info(), QStringLiteral("UDP 127.0.0.1:0"));
    link.set_host(QStringLiteral("192.168.0.7"));
    link.set_port(10001);
    QCOMPARE(link.connection_info(), QStringLiteral("UDP 192.168.0.7:10001"));
    // A host that contains a place marker must come out unchanged: filling in host and port by
    // chained arg() calls would put the port inside the host name.
    link.set_host(QStringLiteral("board%1"));
    QCOMPARE(link.connection_info(), QStringLiteral("UDP board%1:10001"));
}

void TestUdpConnection::failedConnect_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");
    QTest::newRow("port in use") << "127.0.0.1" << "Address already in use";
    QTest::newRow("unresolvable host") << "no-such-board.invalid" << "Name or service not known";
}

void TestUdpConnection::failedConnect()
{
    QFETCH(QString, host);
    QFETCH(QString, error);
    // The port is taken in both rows, so the unresolvable row passes only when the host error is
    // the one reported. The holder opens before the descriptor count, so it does not upset the
    // comparison.
    UdpPeer holder("0.0.0.0");
    const int fds_before = open_fd_count();
    UDPConnection link;
    LinkRecorder rec(&link);
    link.set_host(host);
    link.set_port(holder.port);
    QVERIFY(!link.connect_());
    QCOMPARE(rec.errors(), QStringList{error});
    QCOMPARE(rec.events.size(), 1);
    QVERIFY(!link.connected());
    link.disconnect_();
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(open_fd_count(), fds_before);
}

void TestUdpConnection::sendLoopsBackToOwnPort()
{
    auto link = std::make_unique<UDPConnection>();
    LinkRecorder rec(link.get());
    link->set_port(free_udp_port());
    const bool opened = connect_on_worker(*link);
    QVERIFY(opened);
    QVERIFY(link->connect_()); // already open: nothing more
    QCOMPARE(link->send("ping"), 4);
    QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 1; }));
    QCOMPARE(rec.data(), QByteArray("ping"));
    // Still one report, although connect_ was called twice.
    QCOMPARE(rec.changed(true), 1);
    QCOMPARE(rec.contract_violation(), QString());
}

void TestUdpConnection::acceptsOnlyThePeersDatagrams()
{
    const int port = free_udp_port();
    UdpPeer peer("127.0.0.1");
    UdpPeer stranger("127.0.0.2"); // loopback too, but not the configured host
    QVERIFY(stranger.port != 0);
    UDPConnection link;
    LinkRecorder rec(&link);
    link.set_port(port);
    QVERIFY(link.connect_());

    stranger.send_to(port, "intruder");
    peer.send_to(port, "one");
    stranger.send_to(port, "again");
    UdpPeer other_port("127.0.0.1"); // same host, any source port
    other_port.send_to(port, "two");
    QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 2; }));
    // Gives a wrongly accepted datagram time to show up. The event count alone would also be met
    // by "intruder" and "one", so the joined data decides.
    QTest::qWait(100);
    QCOMPARE(rec.data(), QByteArray("onetwo"));

}

void TestUdpConnection::datagramsStayWholeAndSeparate()
{
    const int port = free_udp_port();
    UdpPeer peer;
    UDPConnection link;
    LinkRecorder rec(&link);
    link.set_port(port);
    QVERIFY(link.connect_());

    // 5000 bytes exceed the 4096-byte chunks of the TCP link, and the different last byte shows
    // that the tail arrived.
    QByteArray big(5000, 'x');
    big[4999] = 'y';
    const QByteArray largest(65507, 'z'); // the largest IPv4 datagram
    peer.send_to(port, QByteArray()); // empty: nothing delivered, link stays open
    peer.send_to(port, "a");
    peer.send_to(port, "b");
    peer.send_to(port, big);
    peer.send_to(port, largest);
    // Five datagrams were sent, but the empty one must not produce a Data event.
    QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 4; }));
    QTest::qWait(100);
    QList<QByteArray> chunks;
    for (const LinkEvent &e : rec.events)
        if (e.kind == LinkEvent::Data)
            chunks << e.data;
    QCOMPARE(chunks, (QList<QByteArray>{"a", "b", big, largest}));
    QVERIFY(link.connected());
    QVERIFY(rec.errors().isEmpty());
}

void TestUdpConnection::sendErrors_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty datagram") << "127.0.0.1" << 0 << "";
    QTest::newRow("too long") << "127.0.0.1" << 70000 << "Message too long";
    // The kernel refuses a broadcast destination with this error unless SO_BROADCAST is set on the
    // socket.
    QTest::newRow("broadcast") << "255.255.255.255" << 4 << "Permission denied";
    QTest::newRow("host gone bad") << "gone.invalid" << 4 << "Name or service not known";
}

void TestUdpConnection::sendErrors()
{
    QFETCH(QString, host);
    QFETCH(int, size);
    QFETCH(QString, error);
    UDPConnection link;
    LinkRecorder rec(&link);
    link.set_port(free_udp_port());
    QVERIFY(link.connect_());
    // The host changes only after the link is open, so the send itself has to meet the bad
    // destination.
    link.set_host(host);
    QCOMPARE(link.send(QByteArray(size, 'q')), 0);
    QCoreApplication::processEvents();
    QCOMPARE(rec.errors(), error.isEmpty() ? QStringList() : QStringList{error});
    QVERIFY(link.connected());
    link.set_host(QStringLiteral("127.0.0.1"));
    QCOMPARE(link.send("ok"), 2); // the link is still usable
}

void TestUdpConnection::closedLinkSendsNothing()
{
    // Listens where the link would send, default host and this port, so a datagram that slipped
    // out would be seen.
    UdpPeer target;
    UDPConnection link;
    LinkRecorder rec(&link);
    link.set_port(target.port);
    QCOMPARE(link.send("early"), 0);
    QVERIFY(target.receive(100).isEmpty());
    QVERIFY(rec.events.isEmpty());
}

void TestUdpConnection::disconnectIsQuickAndSilent()
{
    const int port = free_udp_port();
    UdpPeer peer;
    const int fds_before = open_fd_count();
    UDPConnection link;
    LinkRecorder rec(&link);
    link.set_port(port);
    QVERIFY(link.connect_());
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    link.disconnect_();
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    link.disconnect_();
    // Taken after the second disconnect_; the single closing report checked below shows that the
    // repeat added none.
    const qsizetype mark = rec.events.size();
    peer.send_to(port, "after");
    QTest::qWait(100);
    QCOMPARE(rec.events.size(), mark);
    QCOMPARE(rec.changed(false), 1);
    QVERIFY(rec.errors().isEmpty());
    QCOMPARE(link.send("x"), 0);
    QCOMPARE(open_fd_count(), fds_before);
    QVERIFY(link.connect_()); // the port was released
    link.disconnect_();
}

// The window may take a link down the moment it reads as connected, while
// the connect worker is still starting the reader.
void TestUdpConnection::disconnectRacingConnect()
{
    const int port = free_udp_port();
    QElapsedTimer clock;
    clock.start();
    // Stops after 400 rounds or 4 s, whichever comes first. All rounds share one port, so each
    // needs the previous link to have released it.
    for (int round = 0; round < 400 && clock.elapsed() < 4000; ++round) {
        auto link = std::make_unique<UDPConnection>();
        LinkRecorder rec(link.get());
        link->set_port(port);
        std::unique_ptr<QThread> worker(QThread::create([&] { link->connect_(); }));
        worker->start();
        // Spins instead of sleeping to catch the first moment the link reads as connected; a
        // finished worker also ends the loop, so a failed connect cannot hang it.
        while (!link->connected() && !worker->isFinished()) {
        }
        // Sweep the moment of the disconnect across the rest of connect_.
        QElapsedTimer delay;
        delay.start();
        // The delay grows by 500 ns a round and wraps after 120: round 119 waits 59.5 µs, round
        // 120 starts again at 0.
        while (delay.nsecsElapsed() < round % 120 * 500) {
        }
        link->disconnect_();
        QVERIFY(worker->wait(5000));
        // The worker has ended, so no connect_ can reopen the link after this call.
        link->disconnect_();
        QCoreApplication::processEvents();
        QTest::qWait(1);
        // Compares the two counts with each other, not with 1, so a round that reports neither
        // opening nor closing passes, but an unpaired report fails.
        QCOMPARE(rec.changed(false), rec.changed(true));
        QVERIFY(rec.errors().isEmpty());
        // Closed means the port is free again, whoever won the race.
        QTRY_VERIFY_WITH_TIMEOUT(UdpPeer("0.0.0.0", port).port == port, 2000);
    }
    // Waits for readers still ending, which could otherwise disturb the descriptor count the next
    // test starts from.
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
}

void TestUdpConnection::deletedWhileReaderRuns()
{
    const int fds_before = open_fd_count();
    {
        auto link = std::make_unique<UDPConnection>();
        LinkRecorder rec(link.get());
        link->set_port(free_udp_port());
        QVERIFY(link->connect_());
        QCOMPARE(link->send("x"), 1);
        // The looped-back datagram proves that the reader is running before the link is deleted
        // without disconnect_.
        QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 1; }));
        link.reset();
    }
    // A reader may outlive its link and still hold the socket, so descriptors are compared only
    // once none is pending.
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
    QCOMPARE(open_fd_count(), fds_before);
}

QTEST_GUILESS_MAIN(TestUdpConnection)
#include "tst_udp_conn.moc"
