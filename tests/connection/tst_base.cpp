#include "connection/base.h"
#include "link_test_util.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

using namespace korvane;
using namespace korvane::test;

namespace {

// Unlike QThread::create's threads, whose destructor waits, this one aborts
// the program if destroyed while it runs, as a reader would.
class PlainThread : public QThread {
public:
    explicit PlainThread(std::function<void()> body) : m_body(std::move(body)) {}

protected:
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

std::unique_ptr<QThread> plain_thread(std::function<void()> body)
{
    return std::make_unique<PlainThread>(std::move(body));
}

// A reader that delivers what it is told and can be made to ignore its flag
// for a while, as a reader blocked inside a library call would.
class ScriptedReader : public ReaderThread {
public:
    QSemaphore go;
    std::atomic<int> linger_ms{0};
    std::atomic<bool> fail{false};
    std::atomic<int> backlog{0}; // chunks delivered at once before the loop ends by itself
    std::atomic<bool> *destroyed = nullptr;
    std::atomic<bool> posted{false}; // "first", the lines and "second" are posted
    std::atomic<bool> batched{false}; // those chunks wake the connection only at the flush
    ~ScriptedReader() override
    {
        if (destroyed)
            *destroyed = true;
    }

protected:
    void read_loop() override
    {
        go.acquire();
        if (const int n = backlog) {
            for (int i = 0; i < n; ++i) {
                deliver(QByteArray(1, char('a' + i % 26)));
                if (i == n / 2 - 1)
                    emit status_lines_changed({{QStringLiteral("CTS"), true}});
            }
            if (fail)
                throw std::runtime_error("read failed");
            return;
        }
        if (batched) {
            deliver_batched("first");
            emit status_lines_changed({{QStringLiteral("CTS"), true}});
            deliver_batched("second");
            flush_deliveries();
        } else {
            deliver("first");
            emit status_lines_changed({{QStringLiteral("CTS"), true}});
            deliver("second", 42.5);
        }
        posted = true;
        if (fail)
            throw std::runtime_error("read failed");
        while (_running)
            msleep(5);
        msleep(linger_ms);
        deliver("late");
        throw std::runtime_error("read failed after stop"); // never reported
    }
};

class ScriptedLink : public BaseConnection {
public:
    using BaseConnection::BaseConnection;
    ScriptedReader *reader = nullptr;
    int lost_calls = 0;

    bool connect_() override
    {
        if (_connected)
            return true;
        _connected = true;
        emit connection_changed(true);
        auto r = std::make_unique<ScriptedReader>();
        reader = r.get();
        start_reader(std::move(r));
        return true;
    }
    void disconnect_() override
    {
        if (!_connected)
            return;
        if (auto r = take_reader()) {
            r->stop();
            reap_thread(std::move(r));
        }
        _connected = false;
        emit connection_changed(false);
    }
    int send(const QByteArray &) override { return 0; }
    QString connection_info() const override { return QStringLiteral("scripted"); }

protected:
    void on_link_lost() override { ++lost_calls; }
};

} // namespace

class TestBase : public QObject {
    Q_OBJECT

private slots:
    void reapDeletesEndedThreadAtOnce_data();
    void reapDeletesEndedThreadAtOnce();
    void reapHandsRunningThreadToReaper();
    void readerReportsThroughConnectionInOrder_data();
    void readerReportsThroughConnectionInOrder();
    void escapedExceptionIsReportedThenLinkLost();
    void connectionDeletedWhileReaderRuns();
    void flushPassesQueuedChunksOnAtOnce();
    void lostLinkPassesBacklogOnAtPaceThenCloses_data();
    void lostLinkPassesBacklogOnAtPaceThenCloses();
    void baseLineSwitchesDoNothing();
    // Last on purpose: leaves a running thread with the reaper when the
    // application object goes; the program must end cleanly without a leak.
    void reaperFinishesThreadsAtExit();
};

void TestBase::reapDeletesEndedThreadAtOnce_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<int>("timeout");
    QTest::newRow("finished, 0 ms") << true << 0;
    QTest::newRow("finished, 1000 ms") << true << 1000;
    QTest::newRow("never started, 0 ms") << false << 0;
    QTest::newRow("never started, 2000 ms") << false << 2000;
}

void TestBase::reapDeletesEndedThreadAtOnce()
{
    QFETCH(bool, started);
    QFETCH(int, timeout);
    std::unique_ptr<QThread> thread(plain_thread([] {}));
    if (started) {
        thread->start();
        QVERIFY(thread->wait(5000));
    }
    QPointer<QThread> watch(thread.get());
    QElapsedTimer clock;
    clock.start();
    reap_thread(std::move(thread), timeout);
    QVERIFY(clock.elapsed() < 500);
    QVERIFY(watch.isNull());
    QCOMPARE(reaper_pending_count(), 0);
}

void TestBase::reapHandsRunningThreadToReaper()
{
    QSemaphore release;
    std::unique_ptr<QThread> thread(plain_thread([&release] { release.acquire(); }));
    thread->start();
    QPointer<QThread> watch(thread.get());

    QElapsedTimer clock;
    clock.start();
    reap_thread(std::move(thread), 0);
    QVERIFY(clock.elapsed() < 100);
    QCOMPARE(reaper_pending_count(), 1);
    QTest::qWait(50);
    QVERIFY(!watch.isNull()); // still running: never destroyed

    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 5000);
    QCOMPARE(reaper_pending_count(), 0);

    // A bounded wait that the thread meets: deleted before the call returns.
    std::unique_ptr<QThread> quick(plain_thread([] { QThread::msleep(50); }));
    quick->start();
    QPointer<QThread> quick_watch(quick.get());
    reap_thread(std::move(quick), 2000);
    QVERIFY(quick_watch.isNull());
}

void TestBase::readerReportsThroughConnectionInOrder_data()
{
    QTest::addColumn<bool>("batched");
    QTest::newRow("a wake-up per chunk") << false;
    QTest::newRow("chunks batched until the flush") << true;
}

void TestBase::readerReportsThroughConnectionInOrder()
{
    QFETCH(bool, batched);
    auto link = std::make_unique<ScriptedLink>();
    LinkRecorder rec(link.get());
    // connect_ on a worker thread, as the window does.
    const bool opened = connect_on_worker(*link);
    QVERIFY(opened);
    QVERIFY(link->connected());
    QCOMPARE(link->reader->thread(), link->thread());
    QVERIFY(link->connect_()); // already open: nothing new
    link->reader->batched = batched;
    link->reader->go.release();
    QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 2; }));
    link->disconnect_();
    link->disconnect_();
    QTest::qWait(50);
    QCOMPARE(rec.contract_violation(), QString());
    QCOMPARE(rec.changed(true), 1);
    QCOMPARE(rec.changed(false), 1);
    QCOMPARE(rec.data(), QByteArray("firstsecondlate"));
    QCOMPARE(rec.events[1].kind, LinkEvent::Data);
    QCOMPARE(rec.events[2].kind, LinkEvent::Lines); // in the order emitted
    if (!batched)
        QCOMPARE(rec.events[3].timestamp, 42.5);
    QVERIFY(rec.errors().isEmpty());
    QCOMPARE(link->lost_calls, 0);
}

void TestBase::escapedExceptionIsReportedThenLinkLost()
{
    auto link = std::make_unique<ScriptedLink>();
    LinkRecorder rec(link.get());
    QVERIFY(link->connect_());
    link->reader->fail = true;
    link->reader->go.release();
    QVERIFY(rec.wait_for([&] { return rec.changed(false) == 1; }));
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("read failed")});
    QCOMPARE(link->lost_calls, 1);
    // error before the loss, data before both
    QCOMPARE(rec.events.last().kind, LinkEvent::Changed);
    QCOMPARE(rec.events[rec.events.size() - 2].kind, LinkEvent::Error);
    link->disconnect_(); // already closed by the loss
    QCOMPARE(rec.changed(false), 1);
    QCOMPARE(rec.contract_violation(), QString());
}

void TestBase::connectionDeletedWhileReaderRuns()
{
    std::atomic<bool> reader_gone{false};
    auto link = std::make_unique<ScriptedLink>();
    LinkRecorder rec(link.get());
    const bool opened = connect_on_worker(*link);
    QVERIFY(opened);
    link->reader->destroyed = &reader_gone;
    link->reader->linger_ms = 300; // outlives its connection, then still emits
    link->reader->go.release();
    QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 2; }));

    link.reset();
    QVERIFY(!reader_gone);
    QCOMPARE(reaper_pending_count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(reader_gone.load(), 5000);
    QCOMPARE(reaper_pending_count(), 0);
    QCOMPARE(rec.count(LinkEvent::Data), 2);
}

void TestBase::flushPassesQueuedChunksOnAtOnce()
{
    auto link = std::make_unique<ScriptedLink>();
    LinkRecorder rec(link.get());
    QVERIFY(link->connect_());
    link->reader->go.release();
    // Both chunks read, none passed on: the event loop has not run. (The
    // credit is taken before each post, so it alone does not say both
    // chunks are posted.)
    QDeadlineTimer deadline(10000);
    while (!link->reader->posted && !deadline.hasExpired())
        QThread::msleep(1);
    QCOMPARE(link->undelivered_bytes(), qint64(11));
    // Queued calls only take the chunks in, and the lines report queues
    // behind the chunk read before it.
    QCoreApplication::sendPostedEvents(link.get(), QEvent::MetaCall);
    QCOMPARE(rec.data(), QByteArray());
    QCOMPARE(rec.count(LinkEvent::Lines), 0);
    QCOMPARE(link->undelivered_bytes(), qint64(11));
    link->flush_pending();
    QCOMPARE(rec.data(), QByteArray("firstsecond"));
    QCOMPARE(rec.events.at(2).kind, LinkEvent::Lines); // after "first", before "second"
    QCOMPARE(link->undelivered_bytes(), qint64(0));
    link->flush_pending(); // nothing left
    QCOMPARE(rec.count(LinkEvent::Data), 2);
    link->disconnect_();
    QCOMPARE(rec.contract_violation(), QString());
}

void TestBase::lostLinkPassesBacklogOnAtPaceThenCloses_data()
{
    QTest::addColumn<bool>("read_error");
    QTest::newRow("peer closed") << false;
    QTest::newRow("read error") << true;
}

// The reader's reports (a modem-line change half-way, an error at the end)
// wait in the queue behind the chunks read before them.
void TestBase::lostLinkPassesBacklogOnAtPaceThenCloses()
{
    QFETCH(bool, read_error);
    auto link = std::make_unique<ScriptedLink>();
    LinkRecorder rec(link.get());
    QVERIFY(link->connect_());
    link->reader->backlog = 40;
    link->reader->fail = read_error;
    link->reader->go.release();
    // All read and the loss posted before the event loop runs.
    QVERIFY(link->reader->wait(QDeadlineTimer(10000)));
    QCOMPARE(link->undelivered_bytes(), qint64(40));

    // Each chunk costs its receiver 1 ms; a zero timer counts the loop's turns.
    int turns = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
    tick.start();
    QList<int> turn_of_chunk;
    QObject::connect(link.get(), &BaseConnection::data_received, [&] {
        QThread::msleep(1);
        turn_of_chunk << turns;
    });
    QVERIFY(rec.wait_for([&] { return rec.changed(false) == 1; }));
    QByteArray expected;
    for (int i = 0; i < 40; ++i)
        expected += char('a' + i % 26);
    QCOMPARE(rec.data(), expected);
    QCOMPARE(rec.events.last().kind, LinkEvent::Changed); // closed after the last chunk
    QCOMPARE(link->lost_calls, 1);
    // connection_changed(true), 20 chunks, the line change, 20 chunks.
    QCOMPARE(rec.events.at(21).kind, LinkEvent::Lines);
    QCOMPARE(rec.count(LinkEvent::Lines), 1);
    QCOMPARE(rec.errors(), read_error ? QStringList{QStringLiteral("read failed")} : QStringList());
    if (read_error)
        QCOMPARE(rec.events.at(rec.events.size() - 2).kind, LinkEvent::Error);
    QVERIFY2(turn_of_chunk.first() < turn_of_chunk.last(), "the backlog went on in one turn");
    // At 1 ms a chunk, a turn's few milliseconds hold a handful, never half.
    int most = 0;
    for (int turn : std::as_const(turn_of_chunk))
        most = std::max<int>(most, int(turn_of_chunk.count(turn)));
    QVERIFY2(most <= 10, qPrintable(QString::number(most)));
    QCOMPARE(rec.contract_violation(), QString());
}

void TestBase::baseLineSwitchesDoNothing()
{
    ScriptedLink link;
    LinkRecorder rec(&link);
    link.set_dtr(true);
    link.set_rts(true);
    link.set_xonxoff(true);
    link.disconnect_();
    QCOMPARE(link.send("x"), 0);
    QVERIFY(!link.property("connected").toBool());
    QVERIFY(rec.events.isEmpty());
}

void TestBase::reaperFinishesThreadsAtExit()
{
    std::unique_ptr<QThread> thread(plain_thread([] { QThread::msleep(300); }));
    thread->start();
    reap_thread(std::move(thread), 0);
    QCOMPARE(reaper_pending_count(), 1);
}

QTEST_GUILESS_MAIN(TestBase)
#include "tst_base.moc"
