#include "connection/tcp_conn.h"
#include "link_test_util.h"
#include "core/clock.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// A client socket connected to 127.0.0.1:port (to fill a backlog).
UniqueFd dial(int port)
{
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    ::connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    return s;
}


void reset_close(UniqueFd &fd)
{
    linger l{1, 0};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.reset();
}

QByteArray pattern(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        out[i] = char((i * 7 + i / 251) & 0xff);
    return out;
}

// Reads exactly `n` bytes at no more than `bytes_per_s`, or less when the
// sender stops for 10 s.
QByteArray read_steadily(int fd, qsizetype n, double bytes_per_s)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    char buf[65536];
    while (got.size() < n) {
        const qint64 due_ms = qint64(double(got.size()) / bytes_per_s * 1000.0);
        if (due_ms > clock.elapsed())
            QThread::msleep(quint64(due_ms - clock.elapsed())); // pacing, not synchronisation
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            break;
        const ssize_t r = ::recv(fd, buf, size_t(std::min<qsizetype>(sizeof buf, n - got.size())), 0);
        if (r <= 0)
            break;
        got.append(buf, r);
    }
    return got;
}

// Bytes that arrive until nothing more comes for `quiet_ms`.
QByteArray read_until_quiet(int fd, int quiet_ms)
{
    QByteArray got;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quiet_ms) != 1)
            break;
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        got.append(buf, r);
    }
    return got;
}

struct OpenLink {
    std::unique_ptr<TCPConnection> link = std::make_unique<TCPConnection>();
    std::unique_ptr<LinkRecorder> rec = std::make_unique<LinkRecorder>(link.get());
    UniqueFd peer;
};

} // namespace

class TestTcpConnection : public QObject {
    Q_OBJECT

private:
    // Opens a link to `server` and accepts its connection.
    bool open(OpenLink &o, TcpPeer &server)
    {
        o.link->set_port(server.port);
        if (!o.link->connect_())
            return false;
        o.peer = server.accept();
        return o.peer.fd >= 0 && o.rec->wait_for([&] { return o.rec->changed(true) == 1; });
    }

private slots:
    void connectionInfo();
    void failedConnect_data();
    void failedConnect();
    void connectTimesOutAfterFiveSeconds();
    void connectOnWorkerThenDataInOrder();
    void linkEnds_data();
    void linkEnds();
    void bytesArriveIntactInBoundedChunks();
    void disconnectDuringFlood();
    void floodWhileInterfaceBlockedStaysBounded_data();
    void floodWhileInterfaceBlockedStaysBounded();
    void disconnectRacesLinkLoss();
    void silentAfterOwnDisconnect();
    void sendWritesEverything();
    void sendToSlowSteadyPeerFinishes();
    void sendToStalledPeerTimesOut_data();
    void sendToStalledPeerTimesOut();
    void lostLinkReportsOnce_data();
    void lostLinkReportsOnce();
    void deletedWhileReaderRuns();
    void deletedByItsOwnClosingSignal_data();
    void deletedByItsOwnClosingSignal();
};

void TestTcpConnection::connectionInfo()
{
    TCPConnection link;
    QCOMPARE(link.connection_info(), QStringLiteral("TCP 127.0.0.1:0"));
    link.set_host(QStringLiteral("10.0.0.5"));
    link.set_port(23);
    QCOMPARE(link.connection_info(), QStringLiteral("TCP 10.0.0.5:23"));
}

void TestTcpConnection::failedConnect_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::newRow("refused") << "127.0.0.1" << closed_port() << "Connection refused";
    QTest::newRow("unresolvable name") << "no-such-board.invalid" << 23
                                       << "Name or service not known";
    QTest::newRow("port out of range") << "127.0.0.1" << 70000 << "port must be 0-65535.";
}

void TestTcpConnection::failedConnect()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);
    const int fds_before = open_fd_count();
    TCPConnection link;
    LinkRecorder rec(&link);
    link.set_host(host);
    link.set_port(port);
    QVERIFY(!link.connect_());
    QCoreApplication::processEvents();
    QCOMPARE(rec.errors(), QStringList{error});
    QCOMPARE(rec.events.size(), 1);
    QVERIFY(!link.connected());
    QCOMPARE(link.send("x"), 0);
    link.disconnect_();
    QCOMPARE(rec.events.size(), 1);
    QCOMPARE(open_fd_count(), fds_before);
}

void TestTcpConnection::connectTimesOutAfterFiveSeconds()
{
    // A listener that never accepts, with its queue full: further handshakes
    // get no answer at all.
    TcpPeer server(0);
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 4; ++i)
        fillers.push_back(dial(server.port));
    QTest::qWait(100);

    const int fds_before = open_fd_count();
    TCPConnection link;
    LinkRecorder rec(&link);
    link.set_port(server.port);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!link.connect_());
    QVERIFY2(clock.elapsed() >= 4900 && clock.elapsed() < 7000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("Connection timed out")});
    QCOMPARE(open_fd_count(), fds_before);
}

void TestTcpConnection::connectOnWorkerThenDataInOrder()
{
    TcpPeer server;
    auto link = std::make_unique<TCPConnection>();
    LinkRecorder rec(link.get());
    link->set_port(server.port);
    // The peer talks the moment it accepts, racing the reader's start.
    std::thread peer([&] {
        UniqueFd s = server.accept();
        ::send(s.fd, "hello", 5, MSG_NOSIGNAL);
        QThread::msleep(300);
    });
    const bool opened = connect_on_worker(*link);
    peer.join();
    QVERIFY(opened);
    QVERIFY(rec.wait_for([&] { return rec.changed(false) == 1; }));
    QCOMPARE(rec.contract_violation(), QString());
    QCOMPARE(rec.data(), QByteArray("hello"));
    QVERIFY(rec.errors().isEmpty());
    QCOMPARE(link->send("x"), 0); // closed by the loss: nothing, no report
    QVERIFY(rec.errors().isEmpty());
}

void TestTcpConnection::linkEnds_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("peer closes") << false << QStringList();
    QTest::newRow("peer resets") << true << QStringList{QStringLiteral("Connection reset by peer")};
}

void TestTcpConnection::linkEnds()
{
    QFETCH(bool, reset);
    QFETCH(QStringList, errors);
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    QVERIFY(o.link->connected());
    QTest::qWait(100); // the reader is inside its wait
    if (reset)
        reset_close(o.peer);
    else
        o.peer.reset();
    QVERIFY(o.rec->wait_for([&] { return o.rec->changed(false) == 1; }));
    QTest::qWait(100);
    QCOMPARE(o.rec->errors(), errors);
    QCOMPARE(o.rec->changed(false), 1);
    QCOMPARE(o.rec->events.last().kind, LinkEvent::Changed); // the error comes first
    QCOMPARE(o.rec->contract_violation(), QString());
    QVERIFY(!o.link->connected());
    o.link->disconnect_();
    QCOMPARE(o.rec->changed(false), 1);
}

void TestTcpConnection::bytesArriveIntactInBoundedChunks()
{
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    const QByteArray sent = pattern(10000);
    QCOMPARE(::send(o.peer.fd, sent.constData(), sent.size(), MSG_NOSIGNAL), ssize_t(sent.size()));
    QVERIFY(o.rec->wait_for([&] { return o.rec->data().size() >= sent.size(); }));
    QCOMPARE(o.rec->data(), sent);
    int chunks = 0;
    double last = 0;
    for (const LinkEvent &e : o.rec->events) {
        if (e.kind != LinkEvent::Data)
            continue;
        ++chunks;
        QVERIFY(e.data.size() <= 4096);
        QVERIFY(e.timestamp >= last);
        last = e.timestamp;
    }
    QVERIFY(chunks >= 3);
    QVERIFY(last <= monotonic_seconds());
}

void TestTcpConnection::disconnectDuringFlood()
{
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const QByteArray block = pattern(65536);
        while (!stop) {
            pollfd p{o.peer.fd, POLLOUT, 0};
            if (::poll(&p, 1, 20) == 1
                && ::send(o.peer.fd, block.constData(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0
                && errno != EAGAIN)
                break;
        }
    });
    QVERIFY(o.rec->wait_for([&] { return o.rec->data().size() > 200000; }));
    QElapsedTimer clock;
    clock.start();
    o.link->disconnect_();
    const qint64 took = clock.elapsed();
    const qsizetype mark = o.rec->events.size();
    QTest::qWait(200);
    stop = true;
    flood.join();
    QVERIFY2(took < 500, qPrintable(QString::number(took)));
    QCOMPARE(o.rec->changed(false), 1);
    QCOMPARE(o.rec->reports_since(mark), 0);
    QVERIFY(o.rec->errors().isEmpty());
}

void TestTcpConnection::floodWhileInterfaceBlockedStaysBounded_data()
{
    QTest::addColumn<qint64>("limit"); // 0: the default, left unset
    QTest::newRow("default credit") << qint64(0);
    QTest::newRow("credit lowered on an open link") << qint64(512 * 1024);
}

// The reader stops reading once the delivery credit is spent: the peer is
// pushed back by TCP, nothing is lost and the backlog stays near the credit.
void TestTcpConnection::floodWhileInterfaceBlockedStaysBounded()
{
    QFETCH(qint64, limit);
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    if (limit > 0)
        o.link->set_delivery_limit(limit);
    else
        limit = detail::DeliveryCredit::LIMIT;
    const QByteArray all = pattern(40 * 1024 * 1024);
    QByteArray got; // gathered here: the recorder's own copy is rebuilt on every look
    got.reserve(all.size());
    connect(o.link.get(), &BaseConnection::data_received, this,
            [&](const QByteArray &d) { got += d; });
    std::atomic<qint64> sent{0};
    std::thread flood([&] {
        while (sent < all.size()) {
            pollfd p{o.peer.fd, POLLOUT, 0};
            if (::poll(&p, 1, 20000) != 1)
                break;
            const ssize_t n = ::send(o.peer.fd, all.constData() + sent, size_t(all.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN)
                break;
            if (n > 0)
                sent += n;
        }
    });
    std::atomic<bool> watching{true};
    std::atomic<qint64> most{0};
    std::thread watch([&] {
        while (watching) {
            most = std::max(most.load(), o.link->undelivered_bytes());
            std::this_thread::yield();
        }
    });
    QVERIFY(o.rec->wait_for([&] { return !got.isEmpty(); }));
    QThread::msleep(1000); // the interface thread is busy elsewhere
    const qint64 sent_while_blocked = sent;
    QVERIFY(o.rec->wait_for([&] { return got.size() >= all.size(); }, 30000));
    watching = false;
    watch.join();
    flood.join();
    QVERIFY2(sent_while_blocked < all.size(), "the peer was never held back");
    QVERIFY2(most <= limit + 4096, qPrintable(QString::number(most)));
    QVERIFY(got == all);
    QCOMPARE(o.link->undelivered_bytes(), 0);
}

void TestTcpConnection::disconnectRacesLinkLoss()
{
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    reset_close(o.peer);
    // The reader sees the loss and queues its report; the user's disconnect
    // runs before the interface thread gets to it.
    QThread::msleep(200);
    o.link->disconnect_();
    QCOMPARE(o.rec->changed(false), 1);
    QTest::qWait(200);
    QCOMPARE(o.rec->changed(false), 1);
    QCOMPARE(o.rec->contract_violation(), QString());
    QVERIFY(!o.link->connected());
}

void TestTcpConnection::silentAfterOwnDisconnect()
{
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    o.link->disconnect_();
    QCOMPARE(o.rec->changed(false), 1);
    const qsizetype mark = o.rec->events.size();
    // The peer sees the close, then answers with a reset.
    char c;
    QCOMPARE(::recv(o.peer.fd, &c, 1, 0), ssize_t(0));
    reset_close(o.peer);
    QTest::qWait(200);
    QCOMPARE(o.rec->events.size(), mark);
    QCOMPARE(o.link->send("x"), 0);
    o.link->disconnect_();
    QCOMPARE(o.rec->events.size(), mark);
}

void TestTcpConnection::sendWritesEverything()
{
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    QCOMPARE(o.link->send(QByteArray()), 0);
    const QByteArray big = pattern(3 * 1024 * 1024);
    // The peer drains while send blocks on a full socket buffer.
    QByteArray got;
    std::thread reader([&] { got = read_exactly(o.peer.fd, big.size() + 3); });
    QCOMPARE(o.link->send(big), int(big.size()));
    QCOMPARE(o.link->send("end"), 3);
    reader.join();
    QCOMPARE(got, big + "end");
    QVERIFY(o.rec->errors().isEmpty());
}

void TestTcpConnection::sendToSlowSteadyPeerFinishes()
{
    // The peer takes about 2 MiB/s: the whole send lasts longer than the
    // send time-out, which must count only time without progress.
    TcpPeer server(8, 64 * 1024);
    OpenLink o;
    QVERIFY(open(o, server));
    const QByteArray big = pattern(16 * 1024 * 1024);
    QByteArray got;
    std::thread reader([&] { got = read_steadily(o.peer.fd, big.size(), 2.0 * 1024 * 1024); });
    QElapsedTimer clock;
    clock.start();
    const int sent = o.link->send(big);
    const qint64 took = clock.elapsed();
    reader.join();
    QCOMPARE(sent, int(big.size()));
    QVERIFY(got == big);
    QVERIFY2(took > TCPConnection::SEND_TIMEOUT_MS, qPrintable(QString::number(took)));
    QVERIFY(o.rec->errors().isEmpty());
    QVERIFY(o.link->connected());
}

void TestTcpConnection::sendToStalledPeerTimesOut_data()
{
    QTest::addColumn<int>("taken"); // bytes the peer reads before it stalls
    QTest::newRow("never reads") << 0;
    QTest::newRow("stalls after 3 MiB") << 3 * 1024 * 1024;
}

void TestTcpConnection::sendToStalledPeerTimesOut()
{
    QFETCH(int, taken);
    TcpPeer server(8, 64 * 1024);
    OpenLink o;
    QVERIFY(open(o, server));
    const QByteArray big = pattern(64 * 1024 * 1024);
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> stalled_at{0};
    std::thread reader([&] {
        read_steadily(o.peer.fd, taken, 2.0 * 1024 * 1024);
        stalled_at = clock.elapsed();
    });
    const int sent = o.link->send(big);
    const qint64 took = clock.elapsed();
    reader.join();
    // About SEND_TIMEOUT_MS after the last byte the peer took, not after the start.
    const qint64 idle = took - stalled_at;
    QVERIFY2(idle >= TCPConnection::SEND_TIMEOUT_MS - 100 && idle < TCPConnection::SEND_TIMEOUT_MS + 2000,
             qPrintable(QStringLiteral("%1 ms idle").arg(idle)));
    QVERIFY(sent > taken && sent < big.size());
    QCoreApplication::processEvents();
    QCOMPARE(o.rec->errors(),
             QStringList{QStringLiteral("The peer took no data for 5 s: %1 of %2 bytes were sent")
                             .arg(sent)
                             .arg(big.size())});
    // The count is exact: the peer finds just those bytes once it reads on.
    QVERIFY(read_until_quiet(o.peer.fd, 500) == big.mid(taken, sent - taken));
    QVERIFY(o.link->connected()); // a failed send leaves the link open
    QCOMPARE(o.link->send("more"), 4);
}

void TestTcpConnection::lostLinkReportsOnce_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("peer closes") << false;
    QTest::newRow("peer resets") << true;
}

void TestTcpConnection::lostLinkReportsOnce()
{
    // Keystrokes keep coming while the lost link is taken down: the loss is
    // reported once, by the reader or by the send that met it first. SIGPIPE
    // would end the test program here.
    QFETCH(bool, reset);
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    if (reset)
        reset_close(o.peer);
    else
        o.peer.reset();
    for (int i = 0; i < 20 && o.link->connected(); ++i) {
        o.link->send("k");
        QTest::qWait(5);
    }
    QVERIFY(o.rec->wait_for([&] { return o.rec->changed(false) == 1; }));
    QTest::qWait(50);
    const QStringList errors = o.rec->errors();
    // An orderly close the reader sees before any send meets the reset is
    // a clean end, with no error; a reset is always one.
    QVERIFY(errors.size() <= 1);
    if (reset)
        QCOMPARE(errors.size(), 1);
    if (!errors.isEmpty()) {
        QVERIFY2(errors[0] == QLatin1String("Broken pipe")
                     || errors[0] == QLatin1String("Connection reset by peer"),
                 qPrintable(errors[0]));
    }
    QCOMPARE(o.link->send("x"), 0);
    QCOMPARE(o.rec->errors().size(), errors.size());
}

void TestTcpConnection::deletedWhileReaderRuns()
{
    // Readers of earlier links may still be ending with their sockets.
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
    const int fds_before = open_fd_count();
    {
        TcpPeer server;
        OpenLink o;
        QVERIFY(open(o, server));
        const QByteArray sent = pattern(100000);
        ::send(o.peer.fd, sent.constData(), sent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        QVERIFY(o.rec->wait_for([&] { return !o.rec->data().isEmpty(); }));
        o.link.reset(); // no disconnect_: the window may drop a link at any time
        // The peer sees the close (a reset if unread data was dropped).
        char c;
        QVERIFY(::recv(o.peer.fd, &c, 1, 0) <= 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
    QCOMPARE(open_fd_count(), fds_before);
}

void TestTcpConnection::deletedByItsOwnClosingSignal_data()
{
    QTest::addColumn<bool>("by_peer");
    QTest::newRow("user disconnects") << false;
    QTest::newRow("peer closes") << true;
}

void TestTcpConnection::deletedByItsOwnClosingSignal()
{
    // The window drops the link as soon as it reports the close.
    QFETCH(bool, by_peer);
    TcpPeer server;
    OpenLink o;
    QVERIFY(open(o, server));
    bool deleted = false;
    connect(o.link.get(), &BaseConnection::connection_changed, this, [&](bool up) {
        if (!up) {
            o.link.reset();
            deleted = true;
        }
    });
    if (by_peer)
        o.peer.reset();
    else
        o.link->disconnect_();
    QVERIFY(o.rec->wait_for([&] { return deleted; }));
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
}

QTEST_GUILESS_MAIN(TestTcpConnection)
#include "tst_tcp_conn.moc"
