/*
 * Tests ViewerConnection from both ends of a loopback link: once against a real RelayServer,
 * otherwise against a TcpPeer socket whose bytes the test writes and reads itself. ViewerLog turns
 * the connection's signals into one list of strings, so a test checks content and order in a
 * single comparison. open_to sets the port, connects and hands back the peer's socket, on which
 * the test then plays the server. The log must be attached before connecting, or the first "open"
 * is missed. Effects that arrive through the event loop are awaited before the list is compared.
 */
#include "connection/relay_server.h"
#include "connection/viewer_conn.h"
#include "core/clock.h"
#include "relay_test_util.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>


using namespace korvane;
using namespace korvane::test;

namespace {

// Every signal of a viewer connection as one line each, in arrival order.
class ViewerLog : public QObject {
public:
    // The log is the context object of each connect, so Qt runs the lambdas in the log's own
    // thread and drops the connections when the log is destroyed. The lists therefore need no
    // lock, even when a signal is emitted on another thread.
    explicit ViewerLog(ViewerConnection *c)
    {
        const auto data = [](const char *kind, const QByteArray &d, double t) {
            return QStringLiteral("%1 %2@%3").arg(QLatin1String(kind), QString::fromLatin1(d.left(16).toHex()),
                                                  QString::number(t, 'f', 3));
        };
        connect(c, &BaseConnection::data_received, this, [=, this](const QByteArray &d, double t) {
            lines << data("rx", d, t);
            clocks << t;
            sizes << d.size();
        });
        connect(c, &ViewerConnection::tx_data_received, this, [=, this](const QByteArray &d, double t) {
            lines << data("tx", d, t);
        });
        connect(c, &ViewerConnection::history_started, this, [this] { lines << "started"; });
        connect(c, &ViewerConnection::history_ended, this, [this] { lines << "ended"; });
        connect(c, &ViewerConnection::history_progress, this, [this](qint64 sent, qint64 total) {
            lines << QStringLiteral("progress %1/%2").arg(sent).arg(total);
        });
        connect(c, &ViewerConnection::remote_clear, this, [this] { lines << "clear"; });
        connect(c, &BaseConnection::error_occurred, this, [this](const QString &e) { lines << "error " + e; });
        connect(c, &BaseConnection::connection_changed, this, [this](bool s) {
            lines << (s ? "open" : "closed");
        });
        connect(c, &BaseConnection::status_lines_changed, this, [this] { lines << "lines"; });
    }
    bool has(const QString &line) const { return lines.contains(line); }

    QStringList lines;
    QList<double> clocks;
    QList<qsizetype> sizes;
};

// Opens `viewer` to `peer` (a hand-played server) and gives the server's end.
UniqueFd open_to(TcpPeer &peer, ViewerConnection &viewer)
{
    viewer.set_port(peer.port);
    if (!connect_on_worker(viewer))
        return UniqueFd();
    // Connecting finishes before accept is called, because the kernel completes a connection to a
    // listening socket by itself. Callers check the descriptor, since a failed connect gives an
    // empty UniqueFd.
    return peer.accept();
}

// Gives the encoded clock alone: an RX data frame without data is packed and its header cut off.
// The test so needs no copy of the clock's encoding.
QByteArray clock_bytes(double t)
{
    return pack_data_frame(MSG_DATA_RX, t, {}).mid(HEADER_SIZE);
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the test of the same name. The class has no members, so each test builds its own viewer and can
// be run alone.
class TestViewerConnection : public QObject {
    Q_OBJECT

private slots:
    void sharesTheServersSession();
    void readsWhatTheServerSends_data();
    void readsWhatTheServerSends();
    void sendsFramesAndLineRequests();
    void linkStateEdges();
    void cutShortSend_data();
    void cutShortSend();
};

// Follows one session through the real server: stored history, live data, the viewer's requests,
// then the server's stop. The log is not cleared on the way, so later checks look past the lines
// already compared.
void TestViewerConnection::sharesTheServersSession()
{
    DataBuffer buffer;
    DataEntry rx;
    rx.data = "hello";
    rx.wall_clock = 100.5;
    buffer.append_raw(rx);
    DataEntry tx = rx;
    tx.data = "cmd";
    tx.source = DataSource::TX;
    tx.wall_clock = 101.25;
    buffer.append_raw(tx);
    RelayServer server;
    // Port 0 lets the system choose a free port, which server.port() then tells.
    server.start(0, &buffer);
    QSignalSpy sends(&server, &RelayServer::viewer_send_requested);
    QSignalSpy dtr(&server, &RelayServer::viewer_set_dtr_requested);
    QSignalSpy rts(&server, &RelayServer::viewer_set_rts_requested);

    ViewerConnection viewer;
    ViewerLog log(&viewer);
    viewer.set_port(server.port());
    QCOMPARE(viewer.connection_info(), QStringLiteral("Client 127.0.0.1:%1").arg(server.port()));
    QVERIFY(connect_on_worker(viewer));
    // "ended" is the last line of the history, so once it is there the whole list can be compared.
    // The total of 8 is the 5 bytes of "hello" plus the 3 of "cmd": both directions count.
    QTRY_VERIFY_WITH_TIMEOUT(log.has("ended"), 10000);
    QCOMPARE(log.lines, (QStringList{"open", "started", "progress 0/8", "rx 68656c6c6f@100.500",
                                     "tx 636d64@101.250", "ended"}));
    QTRY_COMPARE_WITH_TIMEOUT(server.viewer_count(), 1, 10000);

    // Live data keeps the server's clock; a clear follows in order.
    server.relay_data("live", DataSource::RX, 555.5);
    server.relay_clear();
    server.relay_data("echo", DataSource::TX, 556.0);
    // Six lines came from the history, so three more make 9, and mid(6) leaves just the live ones.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.size(), 9, 10000);
    QCOMPARE(log.lines.mid(6), (QStringList{"rx 6c697665@555.500", "clear", "tx 6563686f@556.000"}));

    QCOMPARE(viewer.send("abc"), 3);
    // One byte over 65536, so the viewer has to split it: the server reports 65536 bytes and then
    // the single "b", which with "abc" makes three sends.
    const QByteArray big(65537, 'b');
    QCOMPARE(viewer.send(big), 65537);
    viewer.set_dtr(true);
    viewer.set_rts(false);
    viewer.set_xonxoff(true); // nothing
    // The RTS request was written last and the stream keeps order, so its arrival means that the
    // sends and the DTR request are in too.
    QTRY_COMPARE_WITH_TIMEOUT(rts.size(), 1, 10000);
    QCOMPARE(sends.size(), 3);
    QCOMPARE(sends[0].first().toByteArray(), QByteArray("abc"));
    QCOMPARE(sends[1].first().toByteArray().size(), 65536);
    QCOMPARE(sends[2].first().toByteArray(), QByteArray("b"));
    QCOMPARE(dtr.size(), 1);
    QCOMPARE(dtr[0].first().toBool(), true);
    QCOMPARE(rts[0].first().toBool(), false);

    // The server going away closes the link without an error text.
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(log.has("closed"), 10000);
    QCOMPARE(log.lines.last(), QStringLiteral("closed"));
    QVERIFY(!viewer.connected());
    QCOMPARE(log.lines.filter(QStringLiteral("error")), QStringList());
    QVERIFY(!log.has("lines"));
}

void TestViewerConnection::readsWhatTheServerSends_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("byte_by_byte");
    QTest::addColumn<QStringList>("expected");

    // The header 01 00010001 announces 0x00010001 = 65537 bytes, one too many. The link ends
    // there, so the clear behind it must not show up.
    QTest::newRow("length over the bound")
        << (pack_frame(MSG_CLEAR) + QByteArray::fromHex("0100010001") + pack_frame(MSG_CLEAR)) << false
        << QStringList{"clear", "error Protocol error: payload too large", "closed"};
    QTest::newRow("header byte by byte") << pack_frame(MSG_HISTORY_START) + pack_frame(MSG_CLEAR) << true
                                         << QStringList{"started", "clear", "closed"};
    // Three of the five header bytes, then the end of the stream: an incomplete frame is dropped
    // without an error.
    QTest::newRow("closed inside a header") << QByteArray::fromHex("010000") << false
                                            << QStringList{"closed"};
    // The clear is found only if the 10 payload bytes are skipped along with their header.
    QTest::newRow("unknown type skipped") << pack_frame(200, QByteArray(10, 'u')) + pack_frame(MSG_CLEAR)
                                          << false << QStringList{"clear", "closed"};
    QTest::newRow("viewer types skipped")
        << pack_frame(MSG_VIEWER_TX, "x") + pack_frame(MSG_SET_DTR, "\x01") + pack_frame(MSG_HISTORY_END)
        << false << QStringList{"ended", "closed"};
    // The payload is two 4-byte big-endian numbers, sent and total: 0x00000010 = 16 and 0x00000100
    // = 256. Payloads of 7 and 9 bytes are passed over and the link goes on.
    QTest::newRow("progress only of 8 bytes")
        << pack_frame(MSG_HISTORY_PROGRESS, QByteArray(7, '\0')) + pack_frame(MSG_HISTORY_PROGRESS, QByteArray(9, '\0'))
               + pack_frame(MSG_HISTORY_PROGRESS, QByteArray::fromHex("0000001000000100"))
        << true << QStringList{"progress 16/256", "closed"};
    QTest::newRow("start with a payload") << pack_frame(MSG_HISTORY_START, "pp") + pack_frame(MSG_HISTORY_END)
                                          << false << QStringList{"started", "ended", "closed"};
    // Eight bytes of clock and no data still make a chunk, an empty one, so nothing stands between
    // "rx " and the "@".
    QTest::newRow("data of the clock alone") << pack_frame(MSG_DATA_RX, clock_bytes(2.0)) << false
                                             << QStringList{"rx @2.000", "closed"};
    // Seven bytes can't hold the 8-byte clock. Unlike a progress frame of the wrong size, this
    // ends the link, and the clear after it isn't delivered.
    QTest::newRow("data shorter than its clock")
        << pack_frame(MSG_DATA_TX, "1234567") + pack_frame(MSG_CLEAR) << false
        << QStringList{"error Protocol error: data frame too short", "closed"};
    QTest::newRow("largest payload") << pack_data_frame(MSG_DATA_RX, 3.0, QByteArray(MAX_DATA_CHUNK, '\x41'))
                                     << false
                                     << QStringList{"rx " + QString::fromLatin1(QByteArray(16, 'A').toHex()) + "@3.000",
                                                    "closed"};
}

void TestViewerConnection::readsWhatTheServerSends()
{
    QFETCH(QByteArray, stream);
    QFETCH(bool, byte_by_byte);
    QFETCH(QStringList, expected);
    TcpPeer peer;
    ViewerConnection viewer;
    ViewerLog log(&viewer);
    UniqueFd s = open_to(peer, viewer);
    QVERIFY(s.fd >= 0);
    if (byte_by_byte) {
        // Single bytes with the event loop run in between make the viewer piece headers and
        // payloads together from partial reads.
        for (char c : stream) {
            ::send(s.fd, &c, 1, MSG_NOSIGNAL);
            QTest::qWait(2);
        }
    } else {
        ::send(s.fd, stream.constData(), size_t(stream.size()), MSG_NOSIGNAL);
    }
    // Closing the peer's end is what brings the final "closed" in the rows that have no protocol
    // error.
    s.reset();
    QTRY_VERIFY_WITH_TIMEOUT(log.has("closed"), 10000);
    // mid(1) drops the "open" that comes before each row's own lines.
    QCOMPARE(log.lines.mid(1), expected);
    QVERIFY(!viewer.connected());
}

void TestViewerConnection::sendsFramesAndLineRequests()
{
    TcpPeer peer;
    ViewerConnection viewer;
    ViewerLog log(&viewer);
    UniqueFd s = open_to(peer, viewer);
    QVERIFY(s.fd >= 0);

    // An empty send writes no frame: the 12 bytes read below begin directly with the DTR request.
    QCOMPARE(viewer.send(QByteArray()), 0);
    viewer.set_dtr(true);
    viewer.set_rts(false);
    // Each request is 6 bytes: the type, a 4-byte length of 1 and the value. So 07 carries 01 for
    // DTR on, and 08 carries 00 for RTS off.
    QCOMPARE(read_exactly(s.fd, 12).toHex(' '), QByteArray("07 00 00 00 01 01 08 00 00 00 01 00"));
    QByteArray big(65537, 'q');
    big[65536] = 'r';
    QCOMPARE(viewer.send(big), 65537);
    // Two headers and 65537 bytes of data. The first header holds 0x00010000 = 65536; the second
    // frame starts at 5 + 65536 and is type 03, length 1 and 72, the 'r'.
    const QByteArray wire = read_exactly(s.fd, 2 * HEADER_SIZE + 65537);
    QCOMPARE(wire.left(HEADER_SIZE).toHex(), QByteArray("0300010000"));
    QCOMPARE(wire.mid(HEADER_SIZE + 65536).toHex(), QByteArray("030000000172"));

    // A server that is gone: the failed send reports, the link closes once.
    s.reset();
    QTRY_VERIFY_WITH_TIMEOUT(log.has("closed"), 10000);
    QCOMPARE(viewer.send("late"), 0); // closed: nothing, no report
    QCOMPARE(log.lines, (QStringList{"open", "closed"}));
}

void TestViewerConnection::cutShortSend_data()
{
    QTest::addColumn<bool>("resumes");
    QTest::newRow("server stops reading") << false;
    QTest::newRow("server reads again") << true;
}

// A send the server stops taking mid-way: every frame reaches it whole, or
// the link closes with its error; the server never sees a frame's data as
// a header. Taking what the socket takes never waits.
void TestViewerConnection::cutShortSend()
{
    QFETCH(bool, resumes);
    TcpPeer peer(8, 16 * 1024);
    ViewerConnection viewer;
    ViewerLog log(&viewer);
    UniqueFd s = open_to(peer, viewer);
    QVERIFY(s.fd >= 0);
    QByteArray data(16 << 20, Qt::Uninitialized);
    // The i / 65521 term steps about once per 65536-byte frame, so a frame lost or swapped with
    // its neighbour changes the bytes. Without it the pattern would repeat every 256 bytes, and so
    // be the same in each frame.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + i / 65521);

    QElapsedTimer clock;
    clock.start();
    const qint64 taken = viewer.send_now(data);
    QVERIFY2(taken > 0 && taken < data.size(), qPrintable(QString::number(taken)));
    QVERIFY(clock.elapsed() < 2000);

    // Rounds up to whole frames and adds a header for each: 16 MiB in payloads of 65536 bytes is
    // 256 frames, so 1280 bytes of headers. For the full payload this also relies on send_now
    // having stopped at a frame boundary, since a short frame in the middle would add one more
    // header.
    const auto wire_size = [](qint64 payload) {
        return payload + (payload + MAX_PAYLOAD - 1) / MAX_PAYLOAD * HEADER_SIZE;
    };
    QByteArray wire;
    qint64 expected = 0;
    if (resumes) {
        std::atomic<bool> read_all{false};
        // The peer reads on its own thread because send, on this one, needs the server to take the
        // rest meanwhile. It reads the data frames plus the 6-byte line request, and wire is used
        // here only after join.
        std::thread server([&] {
            wire = read_exactly(s.fd, wire_size(data.size()) + HEADER_SIZE + 1);
            read_all = true;
        });
        QCOMPARE(viewer.send(data.sliced(taken)), int(data.size() - taken));
        viewer.set_dtr(true);
        QTRY_VERIFY_WITH_TIMEOUT(read_all.load(), 20000);
        server.join();
        QCOMPARE(log.lines, QStringList{"open"});
        expected = data.size();
    } else {
        // A line request waits behind a frame begun. If the last frame went
        // out whole, nothing is broken and the link stays open; a frame
        // begun that never ends closes it.
        viewer.set_dtr(true);
        (void)QTest::qWaitFor([&] { return log.has("closed"); }, ViewerConnection::SEND_TIMEOUT_MS + 5000);
        if (log.has("closed")) {
            QCOMPARE(log.lines, (QStringList{"open", "error Connection timed out", "closed"}));
            // send_now tells a closed link by -1, where send returns 0.
            QCOMPARE(viewer.send_now("x"), qint64(-1));
            // More is asked for than can come, so the read goes on to the end of the stream.
            wire = read_exactly(s.fd, 1 << 30);
            expected = -1;
        } else {
            QCOMPARE(log.lines, QStringList{"open"});
            wire = read_exactly(s.fd, wire_size(taken) + HEADER_SIZE + 1);
            expected = taken;
        }
    }
    // The captured bytes are parsed again as a server would do it. Data taken for a header would
    // show as a wrong type or as a payload that differs from the source.
    FrameReader frames;
    frames.append(wire);
    QByteArray payload;
    int dtr = 0;
    FrameReader::Frame frame;
    while (frames.next(frame) == FrameReader::Status::Frame) {
        QCOMPARE(dtr, 0); // the line request comes after every data frame
        if (frame.type == MSG_SET_DTR)
            ++dtr;
        else
            QCOMPARE(frame.type, MSG_VIEWER_TX);
        if (frame.type == MSG_VIEWER_TX)
            payload += frame.payload;
    }
    // Whether or not the link closed, what arrived must be an unbroken beginning of the data.
    QVERIFY(payload == data.left(payload.size()));
    if (expected >= 0) {
        QCOMPARE(payload.size(), expected);
        QCOMPARE(dtr, 1);
        QCOMPARE(frames.buffered(), 0);
    } else {
        // What is left is the frame cut short, which the server drops.
        QVERIFY(payload.size() <= taken);
        QVERIFY(frames.buffered() < HEADER_SIZE + MAX_PAYLOAD + 6);
    }
}

void TestViewerConnection::linkStateEdges()
{
    // Counted before the viewer exists and again after its scope has ended, so a descriptor left
    // open by one of the connects shows up.
    const int fds_before = open_fd_count();
    {
        ViewerConnection viewer;
        ViewerLog log(&viewer);
        QCOMPARE(viewer.connection_info(), QStringLiteral("Client 127.0.0.1:55123"));
        QCOMPARE(viewer.send("x"), 0);
        viewer.set_dtr(true);
        viewer.disconnect_();
        QVERIFY(log.lines.isEmpty());

        viewer.set_port(closed_port());
        QVERIFY(!connect_on_worker(viewer));
        QCOMPARE(log.lines, QStringList{"error Connection refused"});

        TcpPeer peer;
        UniqueFd s = open_to(peer, viewer);
        QVERIFY(connect_on_worker(viewer)); // open already: nothing more
        // A new port on an open link alters connection_info at once, while the link to the peer
        // stays up until disconnect_.
        viewer.set_port(4000);
        QCOMPARE(viewer.connection_info(), QStringLiteral("Client 127.0.0.1:4000"));
        viewer.disconnect_();
        viewer.disconnect_();
        QCOMPARE(log.lines, (QStringList{"error Connection refused", "open", "closed"}));
        // A user's disconnect is final: the peer's close later reports nothing.
        char c;
        // A recv of 0 is the end of the stream: the viewer has really closed its side, not just
        // announced it.
        QCOMPARE(::recv(s.fd, &c, 1, 0), ssize_t(0));
        s.reset();
        QTest::qWait(100);
        QCOMPARE(log.lines.size(), 3);
    }
    // The reaper must be done before descriptors are counted, or one it still holds would look
    // like a leak.
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
    QCOMPARE(open_fd_count(), fds_before);
}

QTEST_GUILESS_MAIN(TestViewerConnection)
#include "tst_viewer_conn.moc"
