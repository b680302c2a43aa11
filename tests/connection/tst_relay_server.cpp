#include "connection/base.h"
#include "connection/relay_server.h"
#include "core/clock.h"
#include "relay_test_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

int thread_count()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

DataEntry entry(const QByteArray &data, DataSource source, double wall_clock)
{
    DataEntry e;
    e.data = data;
    e.source = source;
    e.wall_clock = wall_clock;
    return e;
}

// A frame as a short word: S, E, C, P<sent>/<total>, R<bytes>@<clock>, T<bytes>@<clock>.
QString word(const RelayFrame &f)
{
    switch (f.type) {
    case MSG_HISTORY_START:
        return QStringLiteral("S");
    case MSG_HISTORY_END:
        return QStringLiteral("E");
    case MSG_CLEAR:
        return QStringLiteral("C");
    case MSG_HISTORY_PROGRESS:
        return QStringLiteral("P%1/%2").arg(f.progress().first).arg(f.progress().second);
    case MSG_DATA_RX:
    case MSG_DATA_TX:
        return QStringLiteral("%1%2@%3").arg(f.type == MSG_DATA_RX ? 'R' : 'T').arg(f.data().size()).arg(f.wall_clock());
    default:
        return QStringLiteral("?%1").arg(f.type);
    }
}

QStringList words(const std::vector<RelayFrame> &frames)
{
    QStringList out;
    for (const RelayFrame &f : frames)
        out << word(f);
    return out;
}

// 8-byte tag in front of each chunk, so a stream can be checked for gaps and repeats.
QByteArray tagged(qint64 tag, int size)
{
    QByteArray d(size, '.');
    qToBigEndian(quint64(tag), d.data());
    return d;
}

qint64 tag_of(const QByteArray &data)
{
    return qint64(qFromBigEndian<quint64>(data.constData()));
}

// Lowers the soft descriptor limit to just above the highest open descriptor
// and takes every descriptor left below it but `free`; undone by release()
// or on destruction.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(int free)
    {
        // The undefined-behaviour checker needs a descriptor of its own to
        // check a type it has not met: let it meet the error thrown when
        // descriptors run out while it still can.
        try {
            throw SocketError(EMFILE);
        } catch (const SocketError &) {
        }
        int highest = 0;
        for (const QString &name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit low = m_old;
        low.rlim_cur = rlim_t(highest) + 33;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fds.push_back(fd);
        m_exhausted = errno == EMFILE;
        for (int i = 0; i < free && !m_fds.empty(); ++i) {
            ::close(m_fds.back());
            m_fds.pop_back();
        }
    }
    ~DescriptorSqueeze() { release(); }
    bool ok() const { return m_lowered && m_exhausted; }
    void release()
    {
        for (int fd : m_fds)
            ::close(fd);
        m_fds.clear();
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_old);
        m_lowered = false;
    }

private:
    rlimit m_old{};
    bool m_lowered = false;
    bool m_exhausted = false;
    std::vector<int> m_fds;
};

struct Server {
    DataBuffer buffer;
    RelayServer server;
    QSignalSpy counts{&server, &RelayServer::viewer_count_changed};

    explicit Server(std::optional<qint64> cap = std::nullopt) : buffer(cap) {}
    bool start()
    {
        server.start(0, &buffer);
        return server.port() > 0;
    }
    void store(const DataEntry &e)
    {
        buffer.append_raw(e);
        server.relay_data(e.data, e.source, e.wall_clock);
    }
};

} // namespace

class TestRelayServer : public QObject {
    Q_OBJECT

private slots:
    void replayOfTheBuffer_data();
    void replayOfTheBuffer();
    void liveFramesAfterReplay();
    void viewerFramesBecomeSignals();
    void viewerHeldBackWhileWindowLags_data();
    void viewerHeldBackWhileWindowLags();
    void everyChunkExactlyOnceWhileBufferChanges();
    void viewerJoinsFullHistoryWhileDataStreams();
    void descriptorsRunOut_data();
    void descriptorsRunOut();
    void startWithoutDescriptors_data();
    void startWithoutDescriptors();
    void largeChunkReachesViewersThatKeepUp();
    void stalledViewerDroppedAtQueueBound_data();
    void stalledViewerDroppedAtQueueBound();
    void stopDuringReplayToStalledViewer();
    void viewerLeavingDuringReplayNeverAdmitted();
    void viewersBeyondCapClosedWithoutFrames();
    void descriptorsAndThreadsReturnAfterManyViewers();
    void startAndStopEdges();
};

void TestRelayServer::replayOfTheBuffer_data()
{
    QTest::addColumn<QList<DataEntry>>("entries");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QList<DataEntry>() << QStringList{"S", "E"};

    QTest::newRow("one entry of 200000 bytes")
        << QList<DataEntry>{entry(QByteArray(200000, 'a'), DataSource::RX, 1.5)}
        << QStringList{"S", "P0/200000", "R65528@1.5", "R65528@1.5", "R65528@1.5", "R3416@1.5",
                       "P200000/200000", "E"};

    QList<DataEntry> small;
    QStringList expected{"S", "P0/100000"};
    for (int i = 0; i < 1000; ++i) {
        small << entry(QByteArray(100, 'b'), i % 2 ? DataSource::TX : DataSource::RX, 10 + i);
        expected << QStringLiteral("%1%2@%3").arg(i % 2 ? 'T' : 'R').arg(100).arg(10 + i);
        if (i == 655)
            expected << "P65600/100000";
    }
    expected << "E";
    QTest::newRow("1000 entries of 100 bytes") << small << expected;

    QTest::newRow("progress at exactly 65536")
        << QList<DataEntry>{entry(QByteArray(65536, 'c'), DataSource::TX, 3),
                            entry(QByteArray(1, 'd'), DataSource::RX, 4)}
        << QStringList{"S", "P0/65537", "T65528@3", "T8@3", "P65536/65537", "R1@4", "E"};
}

void TestRelayServer::replayOfTheBuffer()
{
    QFETCH(QList<DataEntry>, entries);
    QFETCH(QStringList, expected);
    Server s;
    for (const DataEntry &e : entries)
        s.buffer.append_raw(e);
    QVERIFY(s.start());
    RawViewer viewer(s.server.port());
    QVERIFY(viewer.ok());
    QVERIFY(viewer.wait_for([&] { return viewer.has(MSG_HISTORY_END); }));
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);
    QCOMPARE(words(viewer.frames()), expected);
    QCOMPARE(s.counts.size(), 1);
    QCOMPARE(s.counts.first().first().toInt(), 1);
}

void TestRelayServer::liveFramesAfterReplay()
{
    Server s;
    QVERIFY(s.start());
    RawViewer viewer(s.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);

    s.server.relay_data(QByteArray(), DataSource::RX, 9.0); // nothing
    s.server.relay_data(QByteArray(65529, 'x'), DataSource::RX, 1234.5);
    s.server.relay_data(QByteArray(65528, 'y'), DataSource::TX, 7.25);
    const double before = wall_clock_seconds();
    s.server.relay_data(QByteArray(70000, 'z'), DataSource::TX);
    const double after = wall_clock_seconds();
    s.server.relay_clear();
    QVERIFY(viewer.wait_for([&] { return viewer.frame_count() == 8; }));
    const std::vector<RelayFrame> frames = viewer.frames();
    const double now = frames[5].wall_clock();
    QVERIFY(now >= before && now <= after);
    // Every frame of one call carries the same clock.
    QCOMPARE(words(frames), (QStringList{"S", "E", "R65528@1234.5", "R1@1234.5", "T65528@7.25",
                                         "T65528@" + QString::number(now), "T4472@" + QString::number(now), "C"}));
    QCOMPARE(s.counts.size(), 1);
}

void TestRelayServer::viewerFramesBecomeSignals()
{
    Server s;
    QVERIFY(s.start());
    QSignalSpy sends(&s.server, &RelayServer::viewer_send_requested);
    QSignalSpy dtr(&s.server, &RelayServer::viewer_set_dtr_requested);
    QSignalSpy rts(&s.server, &RelayServer::viewer_set_rts_requested);
    RawViewer viewer(s.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);

    const QByteArray stream = pack_frame(MSG_VIEWER_TX, "ab") + pack_frame(MSG_SET_DTR, "\x02")
                              + pack_frame(MSG_SET_RTS, "\x01\x01") + pack_frame(0, "xyz")
                              + pack_frame(MSG_VIEWER_TX) + pack_frame(MSG_DATA_RX, "12345678")
                              + pack_frame(MSG_SET_RTS, QByteArray(1, '\0'))
                              + pack_frame(MSG_VIEWER_TX, QByteArray(MAX_PAYLOAD, 'm'));
    // Split anywhere, a frame is acted on once, when complete.
    for (qsizetype i = 0; i < 40; ++i)
        viewer.send(stream.mid(i, 1));
    viewer.send(stream.mid(40));
    QTRY_COMPARE_WITH_TIMEOUT(sends.size(), 2, 10000);
    QCOMPARE(sends[0].first().toByteArray(), QByteArray("ab"));
    QCOMPARE(sends[1].first().toByteArray(), QByteArray(MAX_PAYLOAD, 'm'));
    QCOMPARE(dtr.size(), 1);
    QCOMPARE(dtr[0].first().toBool(), true);
    QCOMPARE(rts.size(), 1);
    QCOMPARE(rts[0].first().toBool(), false);

    // A length over the bound ends that viewer, and only its connection.
    viewer.send(QByteArray::fromHex("0300010001"));
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 0, 10000);
    QVERIFY(viewer.wait_for([&] { return viewer.closed(); }));
    QCOMPARE(s.counts.size(), 2);
    RawViewer next(s.server.port());
    QVERIFY(next.wait_for([&] { return next.has(MSG_HISTORY_END); }));
}

void TestRelayServer::viewerHeldBackWhileWindowLags_data()
{
    QTest::addColumn<bool>("line_flips");
    QTest::addColumn<int>("frames");
    QTest::newRow("transmit requests") << false << 512;
    // A few bytes each on the wire, but an event each for the window.
    QTest::newRow("DTR flips") << true << (1 << 20);
}

void TestRelayServer::viewerHeldBackWhileWindowLags()
{
    QFETCH(bool, line_flips);
    QFETCH(int, frames);
    Server s;
    QVERIFY(s.start());
    // One byte per request taken: the transmit's first byte or the state.
    QByteArray got;
    QObject::connect(&s.server, &RelayServer::viewer_send_requested,
                     [&](const QByteArray &d) { got += d.left(1); });
    QObject::connect(&s.server, &RelayServer::viewer_set_dtr_requested,
                     [&](bool state) { got += char(state); });
    RawViewer viewer(s.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);
    // A fixed send buffer keeps what the viewer's side holds small.
    const int sndbuf = 16384;
    ::setsockopt(viewer.fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    const auto frame_at = [&](int i) {
        return line_flips ? pack_frame(MSG_SET_DTR, QByteArray(1, char(i & 1)))
                          : pack_frame(MSG_VIEWER_TX, QByteArray(MAX_PAYLOAD, char(i)));
    };
    const qint64 frame_size = frame_at(0).size();
    // More requests than the handler's bound and every socket buffer
    // between could hold, while the window takes none of them.
    std::atomic<qint64> sent{0};
    std::atomic<bool> stalled{false};
    std::atomic<bool> quit{false};
    std::thread sender([&] {
        const int per_block = int(std::max<qint64>(1, 65536 / frame_size));
        for (int i = 0; i < frames && !quit; i += per_block) {
            QByteArray block;
            for (int j = i; j < std::min(frames, i + per_block); ++j)
                block += frame_at(j);
            qsizetype off = 0;
            while (off < block.size() && !quit) {
                const ssize_t n = ::send(viewer.fd(), block.constData() + off, size_t(block.size() - off),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    off += n;
                    sent += n;
                    continue;
                }
                pollfd p{viewer.fd(), POLLOUT, 0};
                if (::poll(&p, 1, 1000) == 0)
                    stalled = true; // no room for a second: held back
            }
        }
    });
    // Ends the sender on every way out of this test.
    const std::unique_ptr<std::thread, void (*)(std::thread *)> join_sender(&sender, [](std::thread *t) {
        t->join();
    });
    const auto stop_sender = qScopeGuard([&] { quit = true; });
    QElapsedTimer clock;
    clock.start();
    while (!stalled && clock.elapsed() < 20000)
        QThread::msleep(10); // no events: the window lags
    QVERIFY(stalled);
    QVERIFY2(sent < qint64(frames) * frame_size / 2, qPrintable(QString::number(sent.load())));
    // Line flips stop here; transmit requests all go once the window takes them.
    if (line_flips) {
        quit = true;
        sender.join();
        sender = std::thread([] {});
    }
    const qsizetype expected = line_flips ? qsizetype(sent / frame_size) : frames;
    // Once the window takes them, every request arrives, in order.
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), expected, 30000);
    for (qsizetype i = 0; i < expected; ++i)
        QCOMPARE(got[i], line_flips ? char(i & 1) : char(i));
}

void TestRelayServer::everyChunkExactlyOnceWhileBufferChanges()
{
    const int chunk = 500;
    Server s(600 * chunk); // trims once it holds 600 chunks
    qint64 next_tag = 0;
    for (; next_tag < 600; ++next_tag)
        s.buffer.append_raw(entry(tagged(next_tag, chunk), next_tag % 3 ? DataSource::RX : DataSource::TX,
                                  double(next_tag)));
    QVERIFY(s.start());

    // The session keeps storing (and now and then clearing) while viewers
    // connect and are replayed.
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (int i = 0; i < 4; ++i, ++next_tag) {
            if (next_tag % 450 == 0) {
                s.buffer.clear();
                s.server.relay_clear();
            }
            s.store(entry(tagged(next_tag, chunk), next_tag % 3 ? DataSource::RX : DataSource::TX,
                          double(next_tag)));
        }
    });
    feed.start(1);
    QTest::qWait(20);
    RawViewer first(s.server.port());
    QTest::qWait(30);
    RawViewer second(s.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 2, 20000);
    const qint64 mark = next_tag; // stored after both went live
    QVERIFY(first.wait_for([&] { return next_tag > mark + 600; }));
    feed.stop();
    const qint64 last = next_tag - 1;

    for (RawViewer *v : {&first, &second}) {
        QVERIFY(v->wait_for([&] {
            const std::vector<RelayFrame> f = v->frames();
            return !f.empty() && (f.back().type == MSG_DATA_RX || f.back().type == MSG_DATA_TX)
                   && tag_of(f.back().data()) == last;
        }));
        qint64 previous = -1;
        bool replay_over = false;
        int clears = 0;
        // Chunks trimmed or cleared before the catch-up reached them are
        // skipped; from going live on, none is.
        for (const RelayFrame &f : v->frames()) {
            if (f.type == MSG_HISTORY_END)
                replay_over = true;
            if (f.type == MSG_CLEAR) {
                QVERIFY(replay_over); // clears after the snapshot come live
                ++clears;
            }
            if (f.type != MSG_DATA_RX && f.type != MSG_DATA_TX)
                continue;
            const qint64 tag = tag_of(f.data());
            if (previous >= 0 && (!replay_over || tag > mark))
                QCOMPARE(tag, previous + 1); // no gap, no repeat
            QVERIFY(tag > previous);
            QCOMPARE(f.wall_clock(), double(tag));
            QCOMPARE(f.type, tag % 3 ? MSG_DATA_RX : MSG_DATA_TX);
            previous = tag;
        }
        QVERIFY(clears >= 1);
    }
}

void TestRelayServer::viewerJoinsFullHistoryWhileDataStreams()
{
    // 10 MiB held, 4 KiB chunks arriving at about 600 KB/s: the paced replay
    // alone takes 13 s, and what arrives meanwhile is more than a viewer's
    // live queue holds.
    const int chunk = 4096;
    const qint64 rate = 600 * 1000;
    Server s;
    qint64 next_tag = 0;
    while (s.buffer.total_bytes() < DataBuffer::DEFAULT_MAX_BYTES)
        s.buffer.append_raw(entry(tagged(next_tag++, chunk), DataSource::RX, 1.0));
    QVERIFY(s.start());

    QElapsedTimer clock;
    clock.start();
    const qint64 first_live_tag = next_tag;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        while ((next_tag - first_live_tag) * chunk < clock.elapsed() * rate / 1000) {
            s.store(entry(tagged(next_tag, chunk), next_tag % 5 ? DataSource::RX : DataSource::TX, 2.0));
            ++next_tag;
        }
    });
    feed.start(5);
    RawViewer viewer(s.server.port());
    QVERIFY(viewer.wait_for([&] { return viewer.has(MSG_HISTORY_END) || viewer.closed(); }, 120000));
    QTRY_VERIFY_WITH_TIMEOUT(s.server.viewer_count() == 1 || viewer.closed(), 60000);
    QVERIFY(!viewer.closed());
    const qint64 mark = next_tag;
    QVERIFY(viewer.wait_for([&] { return next_tag > mark + 150; })); // a second of live data
    feed.stop();
    const qint64 last = next_tag - 1;
    QVERIFY(viewer.wait_for([&] {
        const std::vector<RelayFrame> f = viewer.frames();
        return !f.empty() && f.back().type != MSG_HISTORY_PROGRESS && f.back().type != MSG_HISTORY_END
               && tag_of(f.back().data()) == last;
    }));

    // The whole history, then every later chunk once, in order, none missing.
    qint64 expected = 0;
    qint64 live_bytes = 0;
    bool replay_over = false;
    for (const RelayFrame &f : viewer.frames()) {
        if (f.type == MSG_HISTORY_END)
            replay_over = true;
        if (f.type != MSG_DATA_RX && f.type != MSG_DATA_TX)
            continue;
        const qint64 tag = tag_of(f.data());
        QCOMPARE(tag, expected);
        QCOMPARE(f.type, replay_over && tag % 5 == 0 ? MSG_DATA_TX : MSG_DATA_RX);
        ++expected;
        if (replay_over)
            live_bytes += f.data().size();
    }
    QCOMPARE(expected, last + 1);
    QVERIFY(live_bytes > 0);
    QCOMPARE(s.server.viewer_count(), 1);
    QCOMPARE(s.counts.size(), 1);
}

void TestRelayServer::descriptorsRunOut_data()
{
    // Each viewer takes two descriptors: its socket and its wake.
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("closed_at_once");
    QTest::addColumn<bool>("admitted_at_once");
    QTest::newRow("none free: waits to be accepted") << 0 << false << false;
    QTest::newRow("socket only: closed") << 1 << true << false;
    QTest::newRow("socket and wake: admitted") << 2 << false << true;
}

void TestRelayServer::descriptorsRunOut()
{
    QFETCH(int, free);
    QFETCH(bool, closed_at_once);
    QFETCH(bool, admitted_at_once);
    Server s;
    s.buffer.append_raw(entry("history", DataSource::RX, 1.0));
    QVERIFY(s.start());
    RawViewer before(s.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);

    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    DescriptorSqueeze squeeze(free);
    QVERIFY(squeeze.ok());
    RawViewer squeezed(connect_loopback(std::move(sock), s.server.port()), true);
    QVERIFY(squeezed.ok());
    if (closed_at_once) {
        QVERIFY(squeezed.wait_for([&] { return squeezed.closed(); }));
        QCOMPARE(squeezed.frame_count(), 0);
    }
    if (admitted_at_once) {
        QVERIFY(squeezed.wait_for([&] { return squeezed.has(MSG_HISTORY_END); }));
        QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 2, 10000);
    }
    // The server runs on and its viewers are served meanwhile.
    s.server.relay_data("during", DataSource::RX, 2.0);
    QVERIFY(before.wait_for([&] { return before.data_bytes() == 13; }));
    squeeze.release();

    // Once descriptors are free, viewers are admitted again (a waiting one too).
    RawViewer after(s.server.port());
    QVERIFY(after.wait_for([&] { return after.has(MSG_HISTORY_END); }));
    const int listed = closed_at_once ? 2 : 3;
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), listed, 10000);
    // Counted once it goes live; the end of its replay may still be on the way.
    if (!closed_at_once)
        QVERIFY(squeezed.wait_for([&] { return squeezed.has(MSG_HISTORY_END); }));
    s.server.relay_data("after", DataSource::RX, 3.0);
    QVERIFY(after.wait_for([&] { return after.data_bytes() == 7 + 5; }));
}

void TestRelayServer::startWithoutDescriptors_data()
{
    // The listening socket and the accept thread's wake.
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("listens");
    QTest::newRow("none free") << 0 << false;
    QTest::newRow("socket only") << 1 << false;
    QTest::newRow("socket and wake") << 2 << true;
}

void TestRelayServer::startWithoutDescriptors()
{
    QFETCH(int, free);
    QFETCH(bool, listens);
    Server s;
    DescriptorSqueeze squeeze(free);
    QVERIFY(squeeze.ok());
    bool failed = false;
    try {
        s.server.start(0, &s.buffer);
    } catch (const SocketError &) {
        failed = true;
    }
    squeeze.release();
    QCOMPARE(!failed, listens);
    QCOMPARE(s.server.port() > 0, listens);
    if (!listens)
        QVERIFY(s.start()); // a later start works
    RawViewer viewer(s.server.port());
    QVERIFY(viewer.wait_for([&] { return viewer.has(MSG_HISTORY_END); }));
}

void TestRelayServer::largeChunkReachesViewersThatKeepUp()
{
    Server s;
    QVERIFY(s.start());
    RawViewer first(s.server.port());
    RawViewer second(s.server.port());
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 2, 10000);
    const qsizetype counts = s.counts.size();
    // A file several times a viewer's queue bound, recorded as one chunk
    // once sent, and the device answering at once.
    QByteArray file(3 * detail::ViewerHandler::SEND_QUEUE_MAX_BYTES + 123, Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); ++i)
        file[i] = char(i * 7 + i / 251);
    s.store(entry(file, DataSource::TX, 5.0));
    const QByteArray answer(MAX_DATA_CHUNK + 10, 'a'); // two frames
    s.store(entry(answer, DataSource::RX, 6.0));
    for (RawViewer *v : {&first, &second}) {
        QVERIFY(v->wait_for([&] { return v->data_bytes() == file.size() + answer.size() || v->closed(); }));
        QVERIFY(!v->closed());
        QByteArray sent;
        QByteArray received;
        for (const RelayFrame &f : v->frames()) {
            if (f.type == MSG_DATA_TX)
                sent += f.data();
            else if (f.type == MSG_DATA_RX)
                received += f.data();
        }
        QVERIFY(sent == file);
        QVERIFY(received == answer);
    }
    QCOMPARE(s.server.viewer_count(), 2);
    QCOMPARE(s.counts.size(), counts);
}

void TestRelayServer::stalledViewerDroppedAtQueueBound_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("least"); // chunks taken, at least and at most
    QTest::addColumn<int>("most");
    // Frames that wait count against the bound, whatever the chunks.
    const int bound_chunks = int(detail::ViewerHandler::SEND_QUEUE_MAX_BYTES / (MAX_DATA_CHUNK + 13));
    QTest::newRow("small chunks") << MAX_DATA_CHUNK << bound_chunks << 4 * bound_chunks;
    // The rest of a large chunk rides with its first frame, one chunk at a time.
    QTest::newRow("large chunks") << (16 << 20) << 1 << 1;
}

void TestRelayServer::stalledViewerDroppedAtQueueBound()
{
    QFETCH(int, chunk);
    QFETCH(int, least);
    QFETCH(int, most);
    Server s;
    QVERIFY(s.start());
    RawViewer stalled(s.server.port(), false);
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);
    // Far more than the queue plus every socket buffer on the way can hold.
    const QByteArray data(chunk, 'f');
    int taken = 0;
    for (; taken <= most && s.server.viewer_count() == 1; ++taken)
        s.server.relay_data(data, DataSource::RX, 1.0);
    --taken; // the last one was refused
    QVERIFY2(taken >= least && taken <= most, qPrintable(QString::number(taken)));
    QCOMPARE(s.server.viewer_count(), 0);
    QCOMPARE(s.counts.size(), 2);
    QCOMPARE(s.counts.last().first().toInt(), 0);
    // Nothing more is offered to it: later data finds no viewer.
    s.server.relay_data(data, DataSource::RX, 2.0);
    QCOMPARE(s.counts.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
}

void TestRelayServer::stopDuringReplayToStalledViewer()
{
    const int fds_before = open_fd_count();
    {
        Server s;
        for (int i = 0; i < 64; ++i)
            s.buffer.append_raw(entry(QByteArray(65536, 'h'), DataSource::RX, i));
        QVERIFY(s.start());
        RawViewer stalled(s.server.port(), false);
        // The replay has begun: bytes wait unread at the viewer.
        QVERIFY(stalled.wait_for([&] {
            int pending = 0;
            ::ioctl(stalled.fd(), FIONREAD, &pending);
            return pending > 0;
        }));
        QElapsedTimer clock;
        clock.start();
        s.server.stop();
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(s.counts.size(), 1);
        QCOMPARE(s.counts.first().first().toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
    }
    QCOMPARE(open_fd_count(), fds_before);
}

void TestRelayServer::viewerLeavingDuringReplayNeverAdmitted()
{
    const int fds_before = open_fd_count();
    {
        Server s;
        for (int i = 0; i < 64; ++i)
            s.buffer.append_raw(entry(QByteArray(65536, 'l'), DataSource::TX, i));
        QVERIFY(s.start());
        {
            RawViewer leaving(s.server.port());
            QVERIFY(leaving.wait_for([&] { return leaving.data_bytes() > 0; }));
            linger hard{1, 0}; // a reset: the next frame's send fails
            ::setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        // Its handler ends by itself: the count is reported, unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(s.counts.size(), 1, 10000);
        QCOMPARE(s.counts[0].first().toInt(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
        s.buffer.clear();
        RawViewer next(s.server.port());
        QVERIFY(next.wait_for([&] { return next.has(MSG_HISTORY_END); }));
        QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 1, 10000);
        QCOMPARE(s.counts.size(), 2);
        QCOMPARE(s.counts[1].first().toInt(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(open_fd_count(), fds_before, 10000);
}

void TestRelayServer::viewersBeyondCapClosedWithoutFrames()
{
    Server s;
    QVERIFY(s.start());
    std::vector<std::unique_ptr<RawViewer>> viewers;
    for (int i = 0; i < RelayServer::MAX_VIEWERS; ++i)
        viewers.push_back(std::make_unique<RawViewer>(s.server.port()));
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), RelayServer::MAX_VIEWERS, 15000);
    RawViewer extra(s.server.port());
    QVERIFY(extra.wait_for([&] { return extra.closed(); }));
    QCOMPARE(extra.frame_count(), 0);
    QCOMPARE(s.server.viewer_count(), RelayServer::MAX_VIEWERS);
    // A place that frees up is taken again.
    viewers.front()->close();
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), RelayServer::MAX_VIEWERS - 1, 10000);
    RawViewer late(s.server.port());
    QVERIFY(late.wait_for([&] { return late.has(MSG_HISTORY_END); }));
}

void TestRelayServer::descriptorsAndThreadsReturnAfterManyViewers()
{
    const int fds_before = open_fd_count();
    const int threads_before = thread_count();
    Server s;
    s.buffer.append_raw(entry("history", DataSource::RX, 1.0));
    QVERIFY(s.start());
    // The accept thread has started (with what Qt keeps for a thread) once a
    // viewer went through.
    int fds_listening = 0;
    for (int i = -1; i < 100; ++i) {
        RawViewer v(s.server.port());
        QVERIFY(v.wait_for([&] { return v.has(MSG_HISTORY_END); }));
        if (i % 2)
            s.server.relay_data("live", DataSource::TX, 2.0);
        if (i < 0) {
            v.close();
            QTRY_COMPARE_WITH_TIMEOUT(s.counts.size(), 2, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
            fds_listening = open_fd_count();
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.server.viewer_count(), 0, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
    // Each viewer's socket and wake went with its handler.
    QTRY_COMPARE_WITH_TIMEOUT(open_fd_count(), fds_listening, 10000);
    s.server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(open_fd_count(), fds_before, 10000);
    // Threads an earlier test left to end may have ended meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(thread_count() <= threads_before, 10000);
}

void TestRelayServer::startAndStopEdges()
{
    // Never started: stop still reports no viewers; data goes nowhere.
    Server idle;
    idle.server.relay_data("x", DataSource::RX);
    idle.server.relay_clear();
    idle.server.stop();
    QCOMPARE(idle.counts.size(), 1);
    QCOMPARE(idle.counts.first().first().toInt(), 0);

    Server first;
    QVERIFY(first.start());
    Server second;
    QVERIFY_THROWS_EXCEPTION(SocketError, second.server.start(first.server.port(), &second.buffer));
    QCOMPARE(second.server.port(), 0);
    QCOMPARE(second.server.viewer_count(), 0);
    // A viewer arriving after stop is closed without a frame.
    first.server.stop();
    UniqueFd late = dial_loopback(first.server.port() ? first.server.port() : 1);
    QVERIFY(late.fd < 0);
}

QTEST_GUILESS_MAIN(TestRelayServer)
#include "tst_relay_server.moc"
