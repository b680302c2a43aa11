/*
 * Runs WebSocketConnection against peers on the loopback interface: one plain and one TLS WsPeer,
 * a listener that does not answer, and in one test a handshake written by hand on a raw socket. A
 * test usually builds its link with make_link, attaches a LinkRecorder before opening so that no
 * event is missed, opens through connect_on_worker and compares the recorded events. The path or
 * the first message picks what the peer does. Large payloads go through SendNowPump, which the
 * link's writable signal keeps moving. The hooks from test_hooks outlive a link, so a test that
 * sets one must clear it.
 */
#include "connection/ws_conn.h"
#include "link_test_util.h"
#include "peer_servers.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>

#include <thread>

using namespace korvane;
using namespace korvane::test;

namespace {

std::unique_ptr<WebSocketConnection> make_link(quint16 port, const QString &path)
{
    auto link = std::make_unique<WebSocketConnection>();
    link->set_port(port);
    link->set_path(path);
    return link;
}

// Debug lines of the link's log category, from any thread.
QMutex g_log_mutex;
// Guarded by g_log_mutex, because the link may log from a thread other than the test's.
QStringList g_log;
// The handler that was installed before capture_log. Messages are passed on to it, and it is put
// back when the capture ends.
QtMessageHandler g_previous_handler = nullptr;

void capture_log(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages of other categories are passed on but not kept. The lock ends with this block, so
    // the previous handler runs without the mutex held.
    if (qstrcmp(context.category, "Korvane.connection.ws_conn") == 0) {
        QMutexLocker lock(&g_log_mutex);
        g_log << message;
    }
    g_previous_handler(type, context, message);
}

// Test data in which misplaced parts show. i * 7 alone repeats every 256 bytes; i / 251 shifts it,
// so byte 0 is 0 but byte 256 is 1792 + 1 = 1793, kept as 1. Between neighbouring 64 KiB slices
// the shift is 5 or 6, so swapped slices would not compare equal.
QByteArray pattern(qint64 n)
{
    QByteArray data(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// Hands `data` to the link by send_now in 64 KiB slices, resumed on
// `writable`, as the window's send queue does.
struct SendNowPump {
    static constexpr qint64 SLICE = 64 * 1024;

    // Only connects the signal; the caller starts the transfer with a first pump(). With the link
    // as context object, later calls run in the link's thread and stop when the link is deleted.
    SendNowPump(BaseConnection &link, const QByteArray &data)
        : link(link)
        , data(data)
    {
        QObject::connect(&link, &BaseConnection::writable, &link, [this] { pump(); });
        since_progress.start();
    }

    // Sends slices until the link refuses one or the data is used up. After a refusal it simply
    // returns, and the next writable signal calls it again at the same offset.
    void pump()
    {
        while (offset < data.size() && !failed) {
            // The last slice may be shorter than SLICE, so the view never reaches past the end of
            // the data.
            const qint64 n = std::min(SLICE, data.size() - offset);
            QElapsedTimer clock;
            clock.start();
            const qint64 taken = link.send_now(QByteArrayView(data).sliced(offset, n));
            longest_ms = std::max(longest_ms, clock.elapsed());
            // Sampled directly after each call, when the link has just taken bytes on and holds
            // the most.
            most_held = std::max(most_held, link.output_pending());
            if (taken < 0)
                failed = true;
            // Zero means that nothing was taken for now; a negative result also sets failed, which
            // keeps the loop from running again. Both count as refused.
            if (taken <= 0) {
                ++refused;
                return;
            }
            // Moves on by what was taken, not by the slice size, so a partly taken slice goes on
            // from its first unsent byte.
            offset += taken;
            // Restarted only when bytes were taken, so its elapsed time is the time without
            // progress. The stopped-peer test measures its limit by it.
            since_progress.start();
        }
    }

    BaseConnection &link;
    QByteArray data;
    qint64 offset = 0;
    qint64 longest_ms = 0;
    qint64 most_held = 0;
    int refused = 0;
    bool failed = false;
    QElapsedTimer since_progress;
};

} // namespace

class TestWebSocketConnection : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. start returns an empty text on success and otherwise the reason,
    // which becomes the failure message; Qt Test runs no test if this function fails.
    void initTestCase()
    {
        QString why = m_plain.start(false);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        why = m_secure.start(true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Takes connections (the kernel completes them) and never answers.
        QVERIFY(m_silent.listen(QHostAddress::LocalHost, 0));
    }

    // Rows for the text that connection_info builds from the settings; no connection is opened.
    void description_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("info");
        QTest::newRow("defaults") << "127.0.0.1" << 80 << "/" << false << "WS 127.0.0.1:80/";
        QTest::newRow("empty path") << "127.0.0.1" << 80 << "" << false << "WS 127.0.0.1:80/";
        QTest::newRow("slash added") << "h" << 81 << "ws" << false << "WS h:81/ws";
        QTest::newRow("query kept") << "h" << 81 << "/a?t=1" << false << "WS h:81/a?t=1";
        QTest::newRow("secure") << "127.0.0.1" << 443 << "/ws" << true << "WSS 127.0.0.1:443/ws";
        QTest::newRow("ipv6 as typed") << "::1" << 8080 << "/" << false << "WS ::1:8080/";
        // %1 and %2 are placeholders to QString::arg, and %41 is the escaped form of "A". Host and
        // path must come out as typed, neither filled in nor decoded.
        QTest::newRow("percent signs kept") << "fe80::1%2" << 8080 << "/%41%1" << false
                                            << "WS fe80::1%2:8080/%41%1";
    }
    void description()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(bool, secure);
        QFETCH(QString, info);
        WebSocketConnection link;
        // Checks the defaults before a setter has run.
        QCOMPARE(link.connection_info(), QStringLiteral("WS 127.0.0.1:80/"));
        link.set_host(host);
        link.set_port(port);
        link.set_path(path);
        link.set_secure(secure);
        QCOMPARE(link.connection_info(), info);
    }

    // On a link that was never opened, each call must do nothing: send returns 0 and no signal
    // follows, not even for disconnect_.
    void closed_link_is_quiet()
    {
        WebSocketConnection link;
        LinkRecorder rec(&link);
        QCOMPARE(link.send("x"), 0);
        link.disconnect_();
        link.set_dtr(true);
        link.set_rts(true);
        link.set_xonxoff(true);
        // Runs the event loop for a moment, so that a signal queued by the calls above would still
        // be recorded.
        QTest::qWait(20);
        QVERIFY(rec.events.isEmpty());
        QVERIFY(!link.connected());
    }

    void failed_opening_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("at_least_ms"); // the opening is given its full time
        QTest::newRow("refused") << "127.0.0.1" << int(free_port()) << "/" << "ConnectionRefusedError: " << 0;
        // With an empty kind each error text passes the prefix check, but it must still contain ":
        // ".
        QTest::newRow("upgrade refused") << "127.0.0.1" << int(m_plain.port()) << "/reject" << "" << 0;
        QTest::newRow("no answer in 5 s")
            << "127.0.0.1" << int(m_silent.serverPort()) << "/" << "SocketTimeoutError: " << 5000;
    }
    void failed_opening()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(int, at_least_ms);
        auto link = make_link(quint16(port), path);
        link->set_host(host);
        LinkRecorder rec(link.get());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!connect_on_worker(*link));
        // The upper bound leaves 1.5 s over the 5 s limit. Together with at_least_ms it pins the
        // silent server's row between 5 and 6.5 s.
        QVERIFY(timer.elapsed() < 6500);
        QVERIFY2(timer.elapsed() >= at_least_ms, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(50);
        // One event, the error: a link that never opened must not announce an end as well. The
        // wait above gives a late second event time to arrive.
        QCOMPARE(rec.events.size(), 1);
        const QString error = rec.errors().value(0);
        QVERIFY2(error.startsWith(kind) && error.contains(QStringLiteral(": ")), qPrintable(error));
        QVERIFY(!link->connected());
        QCOMPARE(link->send("x"), 0);
    }

    // A server whose answer to the upgrade comes in two parts, 3 s apart,
    // keeps moving: the opening waits only while nothing arrives for 5 s.
    void slow_but_steady_opening()
    {
        // The answer takes 6 s in all, which a limit of 5 s on the whole opening would cut off,
        // but no gap is longer than 3 s.
        TcpPeer peer;
        QVERIFY(peer.port > 0);
        std::thread server([&] {
            UniqueFd s = peer.accept();
            QByteArray request;
            char buf[4096];
            // Reads until the blank line that ends the request's header. Each wait is bounded, so
            // the thread ends by itself if the client sends nothing and join can't hang on it.
            while (s.fd >= 0 && !request.contains("\r\n\r\n")) {
                pollfd p{s.fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) != 1)
                    return;
                const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                request.append(buf, n);
            }
            QByteArray key;
            // The name is matched in lower case, since header names ignore case, but the value is
            // cut from the original line, since base64 does not. 18 is the length of
            // "sec-websocket-key:", and trimmed also removes the '\r' that splitting at '\n'
            // leaves.
            for (const QByteArray &line : request.split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            // The client checks this value: the base64 form of the SHA-1 of its key followed by
            // the fixed text of the WebSocket standard. With another value the opening would fail
            // for a reason this test isn't about.
            const QByteArray accept =
                QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            const QByteArray first = "HTTP/1.1 101 Switching Protocols\r\n";
            const QByteArray rest = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
            QThread::msleep(3000);
            (void)!::send(s.fd, first.constData(), size_t(first.size()), MSG_NOSIGNAL);
            QThread::msleep(3000);
            (void)!::send(s.fd, rest.constData(), size_t(rest.size()), MSG_NOSIGNAL);
            // Held open until the client closes.
            pollfd p{s.fd, POLLIN, 0};
            (void)::poll(&p, 1, 5000);
        });
        auto link = make_link(quint16(peer.port), QStringLiteral("/"));
        LinkRecorder rec(link.get());
        const bool opened = connect_on_worker(*link);
        // Closing first ends the server thread's last poll, so join returns soon. The checks come
        // after join because a failing one returns, and destroying a std::thread that is not
        // joined ends the program.
        link->disconnect_();
        server.join();
        QVERIFY2(opened, qPrintable(rec.errors().join(';')));
        QVERIFY(rec.errors().isEmpty());
        QCOMPARE(rec.changed(true), 1);
        QCOMPARE(rec.changed(false), 1);
    }

    // The query can carry tokens; the log line shows scheme, host, port, path.
    void log_line_leaves_out_query()
    {
        // Debug output of the category must be switched on, or the line would not reach the
        // handler.
        QLoggingCategory::setFilterRules(QStringLiteral("Korvane.connection.ws_conn.debug=true"));
        g_previous_handler = qInstallMessageHandler(capture_log);
        const quint16 port = free_port();
        auto link = make_link(port, QStringLiteral("/feed?token=s3cret"));
        // Nothing is expected to listen on this port. The result is ignored because only the line
        // logged for the attempt matters.
        connect_on_worker(*link);
        // The handler is put back before the mutex is taken. Were capture_log still installed, a
        // message of this category logged on this thread would lock the same mutex twice.
        qInstallMessageHandler(g_previous_handler);
        QMutexLocker lock(&g_log_mutex);
        const QString all = g_log.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("connecting to ws://127.0.0.1:%1/feed (verify_cert=True")
                                  .arg(port)),
                 qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("s3cret")), qPrintable(all));
    }

    // Binary and text (as UTF-8) messages arrive one chunk each, a fragmented
    // message whole, an empty binary message as an empty chunk; an empty text
    // message and a ping produce nothing and keep the link.
    void messages_arrive_whole()
    {
        auto link = make_link(m_plain.port(), QStringLiteral("/script"));
        LinkRecorder rec(link.get());
        QVERIFY(connect_on_worker(*link));
        QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) >= 5; }));
        QList<QByteArray> chunks;
        for (const LinkEvent &e : rec.events)
            if (e.kind == LinkEvent::Data)
                chunks << e.data;
        // The first chunk needs its length spelled out, because it begins with a zero byte, where
        // a plain string would end. "\xc3\xa9" is one accented letter in UTF-8, sent as text.
        const QList<QByteArray> expected{QByteArray("\x00\x01\x02\xff", 4), "\xc3\xa9", "abcdef",
                                         QByteArray(), "end"};
        QCOMPARE(chunks, expected);
        QVERIFY(link->connected());
        QCOMPARE(rec.contract_violation(), QString());

        QVERIFY(link->connect_()); // already open: nothing happens
        QCOMPARE(link->send("echo me"), 7);
        QVERIFY(rec.wait_for([&] { return rec.data().endsWith("echo me"); }));
        // Here 0 is the length of an empty message, not a refusal: the message goes out and comes
        // back as the seventh chunk, after the five scripted ones and "echo me".
        QCOMPARE(link->send(QByteArray()), 0);
        QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 7; }));
        QCOMPARE(rec.events.last().data, QByteArray());

        link->disconnect_();
        link->disconnect_();
        QTest::qWait(50);
        // Two calls of disconnect_ and an extra connect_ still give one opening and one end.
        QCOMPARE(rec.changed(true), 1);
        QCOMPARE(rec.changed(false), 1);
        QVERIFY(rec.errors().isEmpty());
    }

    // A long message arrives whole, as one chunk, and the link goes on
    // working after it.
    void long_message_arrives_whole_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<int>("size");
        QTest::newRow("300 kB") << false << 300000;
        QTest::newRow("1 MB") << false << 1000000;
        QTest::newRow("1 MB over TLS") << true << 1000000;
    }
    void long_message_arrives_whole()
    {
        QFETCH(bool, secure);
        QFETCH(int, size);
        auto link = make_link(secure ? m_secure.port() : m_plain.port(), QStringLiteral("/"));
        link->set_secure(secure);
        // Needed for the TLS row, whose peer shows a self-signed certificate.
        link->set_verify_cert(false);
        LinkRecorder rec(link.get());
        QVERIFY(connect_on_worker(*link));
        const QByteArray message = pattern(size);
        // The peer echoes it back as one message.
        QCOMPARE(link->send(message), size);
        QVERIFY2(rec.wait_for([&] { return rec.count(LinkEvent::Data) >= 1; }, 10000),
                 "the long message never arrived");
        // The count matters as much as the bytes: a message handed on in pieces would give more
        // than one Data event.
        QCOMPARE(rec.count(LinkEvent::Data), 1);
        QVERIFY(rec.events.last().data == message);
        // A short message after the long one shows that the link is still in step and that nothing
        // of the long one was left over.
        QCOMPARE(link->send("after"), 5);
        QVERIFY(rec.wait_for([&] { return rec.count(LinkEvent::Data) == 2; }));
        QCOMPARE(rec.events.last().data, QByteArray("after"));
        link->disconnect_();
        QVERIFY(rec.errors().isEmpty());
    }

    // The server's close ends the link quietly; a connection dropped without a
    // close message, or a breach of the protocol, is an error (with its own
    // text), then the end of the link.
    void peer_ends_link_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("error"); // a word of the error's text; empty: none
        QTest::newRow("close") << QByteArray("close") << QString();
        QTest::newRow("abort") << QByteArray("abort") << "closed";
        QTest::newRow("text not UTF-8") << QByteArray("badtext") << "UTF-8";
        // The WebSocket standard allows at most 125 bytes of payload in a control frame such as a
        // ping, and the error text must name that limit.
        QTest::newRow("control frame too long") << QByteArray("bigping") << "125";
    }
    void peer_ends_link()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, error);
        auto link = make_link(m_plain.port(), QStringLiteral("/"));
        LinkRecorder rec(link.get());
        QVERIFY(connect_on_worker(*link));
        // The peer acts on the content of this message, so the link is open and working when it
        // ends.
        QCOMPARE(link->send(command), int(command.size()));
        QVERIFY(rec.wait_for([&] { return rec.changed(false) == 1; }));
        QTest::qWait(50);
        const QStringList errors = rec.errors();
        // The 50 ms wait before this lets a second error or end show up, so the counts here are
        // final.
        QVERIFY2(errors.size() == (error.isEmpty() ? 0 : 1), qPrintable(errors.join(';')));
        // The invalid text message must not reach the receiver as data.
        QVERIFY(rec.data().isEmpty());
        QCOMPARE(rec.events.last().kind, LinkEvent::Changed);
        if (!error.isEmpty()) { // the error comes first
            QVERIFY2(errors[0].contains(error), qPrintable(errors[0]));
            QCOMPARE(rec.events[rec.events.size() - 2].kind, LinkEvent::Error);
        }
        QCOMPARE(rec.contract_violation(), QString());
        QVERIFY(!link->connected());
        // From here on nothing may be added: send returns 0 without an error and disconnect_ has
        // nothing left to announce.
        const qsizetype before = rec.events.size();
        QCOMPARE(link->send("x"), 0);
        link->disconnect_();
        QTest::qWait(20);
        QCOMPARE(rec.events.size(), before);
    }

    void user_disconnect_is_quick_and_silent()
    {
        auto link = make_link(m_plain.port(), QStringLiteral("/"));
        LinkRecorder rec(link.get());
        QVERIFY(connect_on_worker(*link));
        QTest::qWait(100); // the reader now waits for a message
        QElapsedTimer timer;
        timer.start();
        link->disconnect_();
        // The peer sends nothing, so disconnect_ has to end the reader's wait itself and not sit
        // until a message comes.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(200);
        QCOMPARE(rec.changed(false), 1);
        QVERIFY(rec.errors().isEmpty());
        QCOMPARE(rec.contract_violation(), QString());
    }

    // A disconnect_ that lands between the announced opening and the handover
    // of the reader ends the link for good: the ended reader is not started
    // again (it would open a second connection and run for ever).
    void disconnect_before_reader_handover()
    {
        // Links of earlier tests may still be on their way out. Waiting for the reaper first makes
        // the descriptor count a steady start value.
        QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
        const int fds_before = open_fd_count();
        auto link = make_link(m_plain.port(), QStringLiteral("/"));
        LinkRecorder rec(link.get());
        // The hook runs on the connecting thread while the link lives in the test's. The blocking
        // call returns once disconnect_ is done there, and waiting for the reader makes sure that
        // the handover meets a thread that has already ended. Called from the link's own thread,
        // it would deadlock.
        ws_conn::test_hooks().before_reader_handover = [&](QThread *reader) {
            QMetaObject::invokeMethod(
                link.get(), [&] { link->disconnect_(); }, Qt::BlockingQueuedConnection);
            QVERIFY(reader->wait(5000));
        };
        // Clears the hook however the test ends. It refers to the local link, so it must not stay
        // set for the next test.
        const auto clear = qScopeGuard([] { ws_conn::test_hooks().before_reader_handover = {}; });
        // The opening itself succeeded and was announced, so the result is still true although the
        // link is closed by then.
        QVERIFY(connect_on_worker(*link));
        QTest::qWait(200);
        QCOMPARE(rec.changed(true), 1);
        QCOMPARE(rec.changed(false), 1);
        QVERIFY(rec.errors().isEmpty());
        QVERIFY(!link->connected());
        QCOMPARE(link->send("x"), 0);
        // The link is deleted and reaped before the count is taken; a second connection opened by
        // a restarted reader would show here as an extra descriptor.
        link.reset();
        QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
        QCOMPARE(open_fd_count(), fds_before);
    }

    // While the peer floods, sends stay short and each one's report is true:
    // the peer got exactly the messages whose send returned their length.
    void send_under_flood()
    {
        auto link = make_link(m_plain.port(), QStringLiteral("/"));
        qint64 flooded = 0;
        QByteArray answer;
        QStringList errors;
        connect(link.get(), &BaseConnection::data_received, this, [&](const QByteArray &d, double) {
            flooded += d.size();
            if (d.startsWith("got:"))
                answer = d;
        });
        connect(link.get(), &BaseConnection::error_occurred, this,
                [&](const QString &e) { errors << e; });
        QVERIFY(connect_on_worker(*link));
        QCOMPARE(link->send("flood"), 5);
        // Waits for 8 MiB so that the flood is well under way before the first send is measured.
        QVERIFY(QTest::qWaitFor([&] { return flooded > 8 * 1024 * 1024; }, 20000));

        QList<QByteArray> delivered;
        qint64 longest = 0;
        for (int i = 0; i < 40; ++i) {
            const QByteArray message = "m" + QByteArray::number(i);
            QElapsedTimer clock;
            clock.start();
            const int result = link->send(message);
            longest = std::max(longest, clock.elapsed());
            // There is no partial result: a message goes out whole, or the send returns 0.
            QVERIFY(result == 0 || result == message.size());
            if (result)
                delivered << message;
            QTest::qWait(10);
        }
        // Each send that returned 0 must have reported one error, so the messages sent and the
        // errors add up to the 40 tries.
        QVERIFY(delivered.size() + errors.size() == 40);
        QVERIFY2(longest < 2 * WebSocketConnection::SEND_WAIT_MS, qPrintable(QString::number(longest)));
        qInfo("longest send under flood: %lld ms; %lld sent, %lld withdrawn", longest,
              qint64(delivered.size()), qint64(errors.size()));

        // This send can be refused under the flood too, so it is tried again until it is taken.
        // The errors this adds do no harm, as they were counted above.
        QVERIFY(QTest::qWaitFor([&] { return link->send("stop") == 4; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !answer.isEmpty(); }, 20000));
        // The peer lists what it received. If m2 alone were withdrawn, the list would start
        // "got:m0|m1|m3"; a refused message that still arrived, or a lost one reported as sent,
        // breaks the match.
        QCOMPARE(answer, "got:" + delivered.join('|'));
        link->disconnect_();
    }

    // A send the reader's loop could not take on in time is withdrawn: it
    // is reported as not sent and never goes out afterwards.
    void withdrawn_send_never_goes_out()
    {
        std::atomic<bool> hold{false};
        std::atomic<bool> held{false};
        ws_conn::test_hooks().before_send = [&] {
            // exchange disarms the hook on its first use, so one send is held up and the later
            // ones pass straight through.
            if (hold.exchange(false)) {
                QThread::msleep(WebSocketConnection::SEND_WAIT_MS + 300); // a busy loop
                held = true;
            }
        };
        {
            auto link = make_link(m_plain.port(), QStringLiteral("/"));
            LinkRecorder rec(link.get());
            QVERIFY(connect_on_worker(*link));
            // Armed only once the link is open, so that the delay hits the next send.
            hold = true;
            // The hook sleeps 300 ms longer than SEND_WAIT_MS, so the caller gives up first and
            // the loop finds the message withdrawn when it wakes.
            QCOMPARE(link->send("late"), 0);
            QCoreApplication::processEvents();
            QCOMPARE(rec.errors().size(), 1);
            QVERIFY2(rec.errors()[0].contains(QStringLiteral("not sent")), qPrintable(rec.errors()[0]));
            // "next" must not be sent while the loop still sleeps, or it would be withdrawn as
            // well.
            QTRY_VERIFY_WITH_TIMEOUT(held, 5000);
            QCOMPARE(link->send("next"), 4);
            QVERIFY(rec.wait_for([&] { return rec.data() == "next"; }));
            // The second round trip gives a late "late" one more chance to come back; it would
            // then stand in the data around "end".
            QCOMPARE(link->send("end"), 3);
            QVERIFY(rec.wait_for([&] { return rec.data() == "nextend"; }));
            link->disconnect_();
        }
        // The hook refers to the local hold and held. It may be cleared only when no reader is
        // left that could be calling it.
        QTRY_COMPARE_WITH_TIMEOUT(reaper_pending_count(), 0, 5000);
        ws_conn::test_hooks().before_send = {};
    }

    // A peer reading slowly gets a large payload whole and in order through
    // send_now and `writable`; no call waits for the peer, and the link never
    // holds more than its bound and one message.
    void send_now_to_slow_peer_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("ws") << false;
        QTest::newRow("wss") << true;
    }
    void send_now_to_slow_peer()
    {
        QFETCH(bool, secure);
        // Well beyond what the loopback buffers and the peer's queue take.
        const qint64 total = 24 << 20;
        const QByteArray data = pattern(total);
        auto link = make_link(secure ? m_secure.port() : m_plain.port(),
                              QStringLiteral("/slow/%1/%2").arg(6 << 20).arg(total));
        link->set_secure(secure);
        link->set_verify_cert(false);
        LinkRecorder rec(link.get());
        QVERIFY(connect_on_worker(*link));
        SendNowPump pump(*link, data);
        pump.pump();
        // No event has run since the first pump, so it stopped because the link refused a slice
        // and not because the peer was done.
        QVERIFY(pump.refused > 0); // the bound was reached at once
        // The rest of the transfer happens inside this wait, driven by the writable signals that
        // its event loop delivers.
        QVERIFY(rec.wait_for([&] { return rec.data().startsWith("got "); }, 90000));
        // The peer answers with the byte count and the SHA-256 of what it received, so a lost,
        // doubled or reordered slice fails the comparison below.
        const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        QCOMPARE(rec.data(), "got " + QByteArray::number(total) + ' ' + digest.toHex());
        QVERIFY(!pump.failed);
        // One message is the slice and its frame header; under TLS the bytes
        // held grow by the records' own overhead once encrypted.
        const qint64 bound = WebSocketConnection::SEND_HOLD_BYTES + SendNowPump::SLICE + 14
                             + (secure ? 4096 : 0);
        // The 14 bytes are the largest header of a client's frame: 2 fixed, 8 of extended length
        // and 4 of mask. A 65536-byte slice needs all of them, as the shorter length field ends at
        // 65535.
        QVERIFY2(pump.most_held <= bound, qPrintable(QString::number(pump.most_held)));
        // Generous for a loaded machine (it is a copy and a post); waiting for
        // this peer to read the bytes held would take a quarter of a second.
        QVERIFY2(pump.longest_ms < 1000, qPrintable(QString::number(pump.longest_ms)));
        qInfo("most held %lld bytes, longest send_now %lld ms, refused %d times", pump.most_held,
              pump.longest_ms, pump.refused);
        // The peer has answered by now, so the link must come down to holding nothing.
        QTRY_COMPARE_WITH_TIMEOUT(link->output_pending(), 0, 5000);
        link->disconnect_();
        QVERIFY(rec.errors().isEmpty());
    }

    // A peer that stops reading: the link soon takes nothing more and stays
    // quiet, so the sender's no-progress limit ends the payload with the
    // link's own text and the bytes that went out.
    void send_now_to_stopped_peer()
    {
        const qint64 total = 64 << 20;
        const QByteArray data = pattern(total);
        auto link = make_link(m_plain.port(), QStringLiteral("/stall"));
        LinkRecorder rec(link.get());
        QVERIFY(connect_on_worker(*link));
        SendNowPump pump(*link, data);
        QTimer stall;
        stall.setSingleShot(true);
        QElapsedTimer transfer;
        transfer.start();
        qint64 stalled_after = -1;
        // The timer is not restarted for each slice taken. When it fires early it goes on for the
        // time that is left: with a limit of 5000 ms and the last progress 200 ms after the start,
        // it fires at 4800 ms without progress and runs 200 ms more.
        QObject::connect(&stall, &QTimer::timeout, link.get(), [&] {
            if (pump.since_progress.elapsed() < BaseConnection::SEND_STALL_MS) {
                stall.start(int(BaseConnection::SEND_STALL_MS - pump.since_progress.elapsed()));
                return;
            }
            stalled_after = pump.since_progress.elapsed();
            // The link keeps no limit of its own here: the sender decides that the transfer has
            // stalled, and the link turns the two numbers into the error text compared below.
            link->report_send_stall(pump.offset, total);
        });
        stall.start(BaseConnection::SEND_STALL_MS);
        pump.pump();
        QVERIFY(rec.wait_for([&] { return stalled_after >= 0; }, 60000));
        // A full link refuses with 0, not with a negative result, so the stall is no failure of
        // send_now.
        QVERIFY(!pump.failed);
        QVERIFY(pump.offset > 0 && pump.offset < total);
        QVERIFY2(pump.most_held <= WebSocketConnection::SEND_HOLD_BYTES + SendNowPump::SLICE + 14,
                 qPrintable(QString::number(pump.most_held)));
        // Bytes the peer did not take are still held, so the disconnect_ below has to finish
        // without waiting for them to go out.
        QVERIFY(link->output_pending() > 0);
        QCOMPARE(rec.errors(), QStringList{QStringLiteral("The peer took no data for 5 s: %1 of %2 "
                                                          "bytes were sent")
                                               .arg(pump.offset)
                                               .arg(total)});
        qInfo("stalled after %lld ms without progress, %lld ms in all; %lld bytes taken",
              stalled_after, transfer.elapsed(), pump.offset);
        QElapsedTimer closing;
        closing.start();
        link->disconnect_();
        QVERIFY(closing.elapsed() < 3000);
    }

    // The window may delete a link without disconnecting it first.
    void deleting_an_open_link_ends_its_reader()
    {
        auto link = make_link(m_plain.port(), QStringLiteral("/"));
        QVERIFY(connect_on_worker(*link));
        // No disconnect_ comes before this, so the destructor has to see to the reader. The
        // reaper's count falls to 0 when the thread is really gone.
        link.reset();
        QVERIFY(QTest::qWaitFor([] { return reaper_pending_count() == 0; }, 3000));
    }

    void self_signed_certificate_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("host"); // the certificate names 127.0.0.1
        QTest::newRow("verified: refused") << true << "127.0.0.1";
        // The certificate is not signed by a known authority and doesn't name this host either.
        // With checking off, both faults must be let through, as the last row shows.
        QTest::newRow("verified, other name: refused") << true << "localhost";
        QTest::newRow("allow self-signed: accepted") << false << "127.0.0.1";
        QTest::newRow("allow self-signed, other name: accepted") << false << "localhost";
    }
    void self_signed_certificate()
    {
        QFETCH(bool, verify);
        QFETCH(QString, host);
        auto link = make_link(m_secure.port(), QStringLiteral("/"));
        link->set_host(host);
        link->set_secure(true);
        link->set_verify_cert(verify);
        LinkRecorder rec(link.get());
        const bool opened = connect_on_worker(*link);
        QCOMPARE(opened, !verify);
        if (verify) {
            QTest::qWait(50);
            // A refused handshake gives one error and no end of link, since the link had not been
            // announced as open.
            QCOMPARE(rec.events.size(), 1);
            QVERIFY2(rec.errors().value(0).startsWith(QStringLiteral("SslHandshakeFailedError: ")),
                     qPrintable(rec.errors().value(0)));
            return;
        }
        QCOMPARE(link->send("over tls"), 8);
        QVERIFY(rec.wait_for([&] { return rec.data() == "over tls"; }));
        link->disconnect_();
        QCOMPARE(rec.changed(false), 1);
        QVERIFY(rec.errors().isEmpty());
    }

private:
    // Shared by all tests and started once. Each test opens its own connections, and the path it
    // asks for, such as /script or /stall, selects the peer's behaviour.
    WsPeer m_plain;
    WsPeer m_secure;
    QTcpServer m_silent;
};

// Starts the tests with a QCoreApplication, so they have an event loop but need no display.
QTEST_GUILESS_MAIN(TestWebSocketConnection)
#include "tst_ws_conn.moc"
