// The window's session against real peers: links opened and closed through
// the connection bar, received and sent data routed into buffers, views and
// counters, the modem-line command queue, the large-payload send queue, the
// receive-view controls, and the relay with a second window as its viewer.

#include "bar_probes.h"
#include "data_view_probe.h"
#include "main_window_probe.h"
#include "paced_reader.h"
#include "session_peers.h"
#include "status_bar_probe.h"

#include "../connection/link_test_util.h"
#include "../connection/peer_servers.h"
#include "../connection/pty_pair.h"
#include "core/clock.h"
#include "connection/relay_server.h"
#include "connection/serial_conn.h"
#include "ui/connection_bar.h"
#include "ui/input_area.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"
#include "ui/sequence_panel.h"
#include "ui/terminal_view.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace korvane;
using namespace korvane::test;

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 251) & 0xff);
    return out;
}

// Bytes the view's line layout covers.
qint64 laid_out(DataView *view)
{
    const std::vector<detail::Line> lines = DataViewProbe{*view}.lines();
    return lines.empty() ? 0 : lines.back().end();
}

QByteArray tx_bytes(const DataBuffer &buffer)
{
    return buffer.get_bytes_range(0, buffer.total_bytes());
}

} // namespace

class TstSession : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    MainWindowProbe probe() { return MainWindowProbe{*window}; }
    StatusBarProbe status() { return StatusBarProbe{*probe().status_bar()}; }
    OutputToolbarProbe toolbar() { return OutputToolbarProbe{*probe().output_toolbar()}; }
    ConnectionBarProbe bar() { return ConnectionBarProbe{*probe().connection_bar()}; }

    static std::unique_ptr<MainWindow> make_window()
    {
        // A path that does not exist: defaults, whatever the working directory holds.
        return std::make_unique<MainWindow>(QStringLiteral("/nonexistent/korvane-test.cfg"));
    }

private slots:
    void initTestCase() { detail::relay_listen_port() = 0; }
    void init() { window = make_window(); }
    void cleanup()
    {
        window.reset();
        set_port_lister({});
    }

    void tcp_session_cycle()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        const QString info = QStringLiteral("TCP 127.0.0.1:%1").arg(peer.port);
        QCOMPARE(status().connection(), QStringLiteral("Connected to ") + info);
        QCOMPARE(bar().connect_btn()->text(), QStringLiteral("Disconnect"));
        QVERIFY(!bar().type()->isEnabled());
        QTRY_VERIFY(peer.accepted());

        // A second request while the link is open builds nothing.
        BaseConnection *const link = probe().connection();
        probe().connect_requested();
        QCOMPARE(probe().connection(), link);
        QVERIFY(!probe().connect_worker());

        QVERIFY(peer.write("hello\r\n"));
        QTRY_COMPARE(probe().rx_buffer().total_bytes(), qint64(7));
        QCOMPARE(probe().combined_buffer().total_bytes(), qint64(7));
        QTRY_COMPARE(toolbar().rx_count()->text(), QStringLiteral("7"));
        QTRY_COMPARE(DataViewProbe{*probe().rx_view()}.total(), qint64(7));
        QVERIFY(status().buffer().startsWith(QStringLiteral("Buffer: ")));

        probe().send_data("ping");
        QTRY_COMPARE(peer.received(), QByteArray("ping"));
        QCOMPARE(tx_bytes(probe().tx_buffer()), QByteArray("ping"));
        QCOMPARE(probe().last_sent_payload(), QByteArray("ping"));
        QTRY_COMPARE(toolbar().tx_count()->text(), QStringLiteral("4"));
        QCOMPARE(probe().combined_buffer().chunk_count(), 2);

        // The peer ends the link: the window returns to idle by itself.
        QPointer<BaseConnection> gone(link);
        peer.close_conn();
        QTRY_COMPARE(status().connection(), QStringLiteral("Not connected"));
        QVERIFY(!probe().connection());
        QCOMPARE(bar().connect_btn()->text(), QStringLiteral("Connect"));
        QVERIFY(bar().type()->isEnabled());
        QTRY_VERIFY(gone.isNull());

        // Typed with no link: recorded, marked as not sent.
        probe().send_data("late");
        QCOMPARE(probe().tx_buffer().chunk_count(), 2);
        QVERIFY(probe().tx_buffer().get_byte(-1).has_error);
        QVERIFY(!probe().tx_buffer().get_byte(0).has_error);
    }

    void focus_loss_disconnect()
    {
        probe().focus_loss_disconnect()->setChecked(true);
        WindowPeer peer;
        window->show();
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));

        // Its own modal dialog taking the activation is no loss.
        QMessageBox box(window.get());
        box.setModal(true);
        box.show();
        QApplication::setActiveWindow(&box);
        QTRY_VERIFY(!window->isActiveWindow());
        QVERIFY(probe().connection());
        box.hide();
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(!probe().focus_loss_disconnected());

        // The application losing it closes the link; coming back opens a new one.
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!probe().connection());
        QVERIFY(probe().focus_loss_disconnected());
        QApplication::setActiveWindow(window.get());
        QTRY_VERIFY(probe().connection() && probe().connection()->connected() &&
                    !probe().connect_worker());
        QVERIFY(!probe().focus_loss_disconnected());

        // Unchecked: nothing happens either way.
        probe().focus_loss_disconnect()->setChecked(false);
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY(!window->isActiveWindow());
        QVERIFY(probe().connection());
    }

    void refused_port()
    {
        QSignalSpy errors(probe().status_bar(), &QStatusBar::messageChanged);
        QVERIFY(!open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"),
                           closed_port()));
        QVERIFY(!probe().connection());
        QCOMPARE(status().connection(), QStringLiteral("Not connected"));
        QCOMPARE(bar().connect_btn()->text(), QStringLiteral("Connect"));
        QVERIFY(bar().connect_btn()->isEnabled());
        QVERIFY(probe().status_bar()->currentMessage().startsWith(QStringLiteral("Error: ")));
    }

    void sent_with_no_link_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("after_failed_connect");
        QTest::newRow("typed line") << "line" << false;
        QTest::newRow("sequence") << "sequence" << false;
        QTest::newRow("pasted into the terminal") << "terminal" << false;
        QTest::newRow("typed line after a failed connect") << "line" << true;
        QTest::newRow("sequence after a failed connect") << "sequence" << true;
    }

    // Bytes sent with no link open are kept whole in the transmitted and
    // combined buffers, every cell shows the error background, and the
    // status bar says that nothing went out.
    void sent_with_no_link()
    {
        QFETCH(QString, sender);
        QFETCH(bool, after_failed_connect);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (after_failed_connect) {
            QVERIFY(!open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"),
                               closed_port()));
        }

        const QByteArray bytes("AT+RST");
        if (sender == QLatin1String("line"))
            emit probe().input_area()->send_data(bytes);
        else if (sender == QLatin1String("sequence"))
            emit probe().sequence_panel()->send_sequence(QString::fromLatin1(bytes));
        else
            emit probe().terminal_view()->input_data(bytes);

        QCOMPARE(probe().status_bar()->currentMessage(),
                 QStringLiteral("Input error: Not connected — data not sent."));
        for (const DataBuffer *buffer : {&probe().tx_buffer(), &probe().combined_buffer()}) {
            QCOMPARE(tx_bytes(*buffer), bytes);
            for (qint64 i = 0; i < bytes.size(); ++i)
                QVERIFY(buffer->get_byte(i).has_error);
        }
        probe().flush();
        QCOMPARE(toolbar().tx_count()->text(), QString::number(bytes.size()));
        // Nothing reached a link, so there is nothing to send again.
        QVERIFY(probe().last_sent_payload().isEmpty());

        // The received view shows the combined buffer by default, the
        // transmitted view once that is off. Each takes the bytes in once
        // the shown window's sizes have settled.
        const PainterColors &c = ThemeManager::instance()->colors();
        for (DataView *view : {probe().rx_view(), probe().tx_view()}) {
            if (view == probe().tx_view())
                probe().combined_view()->setChecked(false);
            const DataViewProbe shown{*view};
            view->refresh_data();
            QTRY_COMPARE(lines_text(shown.lines()), QStringLiteral("0,6"));
            QTRY_VERIFY(!shown.paint_suppressed());
            for (int b = 0; b < bytes.size(); ++b)
                QVERIFY(near(shown.cell_corner(0, b), blend(c.widget_bg, c.error_bg)));
        }
    }

    // Many short links in a row leave no thread, object or descriptor behind.
    void connect_fail_rounds()
    {
        const quint16 port = closed_port();
        open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), port);
        const int fds = open_fd_count();
        for (int round = 0; round < 1000; ++round) {
            probe().connect_requested();
            QVERIFY(probe().connect_worker());
            QVERIFY(QTest::qWaitFor([&] { return !probe().connect_worker() && !probe().connection(); },
                                    10000));
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_COMPARE(window->findChildren<QThread *>().size(), 0);
        QTRY_COMPARE(window->findChildren<BaseConnection *>().size(), 0);
        QVERIFY(open_fd_count() <= fds);
    }

    // Closing while a connect is blocked: the close waits its bounded time,
    // then the worker and its half-open link are ended without the window.
    void close_during_blocked_connect()
    {
        WindowPeer full(true);
        // Fill the listener's backlog, so the window's connect hangs.
        std::vector<UniqueFd> fillers;
        for (int i = 0; i < 3; ++i) {
            UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(full.port);
            ::connect(fd.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            fillers.push_back(std::move(fd));
        }
        bar().type()->setCurrentText(QStringLiteral("TCP"));
        bar().line_edits()[0]->setText(QStringLiteral("127.0.0.1"));
        bar().spins()[0]->setValue(full.port);
        probe().connect_requested();
        QPointer<BaseConnection> conn(probe().connection());
        QPointer<QThread> worker(probe().connect_worker());
        QVERIFY(worker);
        QTest::qWait(100);
        if (worker.isNull() || worker->isFinished())
            QSKIP("the loopback listener did not hold the connect");

        // Held until the result, never called into the running connect.
        probe().disconnect_requested();
        QElapsedTimer clock;
        clock.start();
        window->close();
        QVERIFY(clock.elapsed() >= detail::CLOSE_CONNECT_WAIT_MS - 100);
        QVERIFY(!probe().connection());
        window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(conn.isNull() && worker.isNull(), 20000);
    }

    // Chunks read before a disconnect reach the buffers, with the reader's
    // time stamps, however late the interface thread gets to them.
    void disconnect_keeps_read_chunks()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        QTRY_VERIFY(peer.accepted());
        // Under the delivery credit, so the reader takes it all while held.
        const QByteArray data = pattern(detail::DeliveryCredit::LIMIT * 3 / 4 + 17);
        QVERIFY(peer.write(data));
        BaseConnection *link = probe().connection();
        // Everything read but nothing passed on: the interface thread is held.
        QDeadlineTimer deadline(20000);
        while (link->undelivered_bytes() < data.size() && !deadline.hasExpired())
            QThread::msleep(2);
        QCOMPARE(link->undelivered_bytes(), qint64(data.size()));
        QThread::msleep(300);
        const double held_until = monotonic_seconds();
        probe().disconnect_requested();
        QVERIFY(!probe().connection());
        QCOMPARE(probe().rx_buffer().total_bytes(), qint64(data.size()));
        QVERIFY(tx_bytes(probe().rx_buffer()) == data);
        QVERIFY(probe().rx_buffer().get_timestamp(0) < held_until - 0.25);
        QVERIFY(probe().rx_buffer().get_timestamp(0) <= probe().rx_buffer().get_timestamp(-1));
        QCOMPARE(status().connection(), QStringLiteral("Not connected"));
    }

    void vt100_routing()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        QTRY_VERIFY(peer.accepted());
        QVERIFY(peer.write("abc"));
        QTRY_COMPARE(toolbar().rx_count()->text(), QStringLiteral("3"));

        QCOMPARE(probe().connection()->delivery_limit(), detail::DeliveryCredit::LIMIT);
        toolbar().terminal_mode()->setCurrentText(QStringLiteral("VT100"));
        // The screen drains slower: the link reads less far ahead of it.
        QCOMPARE(probe().connection()->delivery_limit(), detail::VT100_DELIVERY_LIMIT);
        QCOMPARE(probe().rx_stack()->currentIndex(), 1);
        QVERIFY(probe().tx_input_container()->isHidden());
        const QByteArray red("\x1b[31mred\r\n");
        QVERIFY(peer.write(red));
        QTRY_COMPARE(probe().vt100_rx_count(), qint64(red.size()));
        QTRY_COMPARE(toolbar().rx_count()->text(), QString::number(red.size()));
        QCOMPARE(probe().rx_buffer().total_bytes(), qint64(3 + red.size()));
        QCOMPARE(laid_out(probe().rx_view()), qint64(3)); // not fed to the byte view

        probe().terminal_input("ls\r");
        QTRY_COMPARE(peer.received(), QByteArray("ls\r"));
        QTRY_COMPARE(toolbar().tx_count()->text(), QStringLiteral("3"));
        QCOMPARE(probe().vt100_tx_count(), qint64(3));
        QCOMPARE(tx_bytes(probe().tx_buffer()), QByteArray("ls\r"));
        QVERIFY(probe().last_sent_payload().isEmpty());

        // Back to the byte view: it shows all; the counter waits for a chunk.
        toolbar().terminal_mode()->setCurrentText(QStringLiteral("Off"));
        QCOMPARE(probe().connection()->delivery_limit(), detail::DeliveryCredit::LIMIT);
        QVERIFY(!probe().tx_input_container()->isHidden());
        // The default combined view shows the keys sent as well.
        QCOMPARE(laid_out(probe().rx_view()), qint64(3 + red.size() + 3));
        QCOMPARE(toolbar().rx_count()->text(), QString::number(red.size()));
        QVERIFY(peer.write("z"));
        QTRY_COMPARE(toolbar().rx_count()->text(), QString::number(3 + red.size() + 1));
    }

    // Line commands on a pseudo-terminal port: it refuses each line request,
    // and the link's report of each one shows when the command ran.
    void cmd_queue_timing()
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        set_port_lister([path = pty.path] { return QStringList{path}; });
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        QSignalSpy runs(probe().connection(), &BaseConnection::error_occurred);
        Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        probe().execute_cmd({{QStringLiteral("dtr"), 1}, {QStringLiteral("wait"), 300},
                             {QStringLiteral("rts"), 0}});
        QCOMPARE(runs.size(), 1);
        QVERIFY(probe().cmd_wait_pending());
        // A line sent during the wait runs after it, behind the first line.
        probe().execute_cmd({{QStringLiteral("dtr"), 0}});
        QCOMPARE(runs.size(), 1);
        QCOMPARE(probe().cmd_queued(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(runs.size(), 3, 10000);
        QVERIFY(clock.elapsed() >= 290);
        QVERIFY(!probe().cmd_wait_pending());
        QVERIFY(heartbeat.ticks >= 10);

        // A wait past the timer's range is clamped, and the queue goes with its link.
        probe().execute_cmd({{QStringLiteral("wait"), qint64(1) << 40}, {QStringLiteral("dtr"), 1}});
        QVERIFY(probe().cmd_wait_pending());
        probe().disconnect_requested();
        QCOMPARE(probe().cmd_queued(), 0);
        QVERIFY(!probe().cmd_wait_pending());

        // Accepted with no link: never finishes on a link opened meanwhile.
        probe().execute_cmd({{QStringLiteral("wait"), 200}, {QStringLiteral("rts"), 1}});
        QVERIFY(probe().cmd_wait_pending());
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        QSignalSpy later(probe().connection(), &BaseConnection::error_occurred);
        QVERIFY(!probe().cmd_wait_pending());
        QTest::qWait(400);
        QCOMPARE(later.size(), 0);
    }

    // A large payload goes out in slices from the event loop, is recorded
    // once, and line commands accepted after it wait for it.
    void large_send_in_slices()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        QTRY_VERIFY(peer.accepted());
        probe().set_buffer_size(0); // the payloads whole, uncut
        const QByteArray data = pattern(24 * 1024 * 1024 + 5);
        Heartbeat heartbeat;
        probe().send_data(data);
        QVERIFY(probe().sending());
        probe().send_data("tail");
        QCOMPARE(probe().tx_buffer().chunk_count(), 0);
        // A line command accepted now waits for both payloads.
        probe().execute_cmd({{QStringLiteral("dtr"), 1}});
        QCOMPARE(probe().cmd_queued(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!probe().sending(), 60000);
        QCOMPARE(probe().cmd_queued(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received_size(), qint64(data.size() + 4), 20000);
        QVERIFY(peer.received() == data + "tail");
        QCOMPARE(probe().tx_buffer().chunk_count(), 2);
        QCOMPARE(probe().tx_buffer().total_bytes(), qint64(data.size() + 4));
        QVERIFY(!probe().tx_buffer().get_byte(0).has_error);
        QVERIFY(heartbeat.ticks > 0);

        // Stopped midway: recorded once, marked as not all sent.
        probe().send_data(data);
        QVERIFY(probe().sending());
        probe().stop_sending();
        QVERIFY(!probe().sending());
        QCOMPARE(probe().tx_buffer().chunk_count(), 3);
        QVERIFY(probe().tx_buffer().get_byte(-1).has_error);
    }

    // A payload to a far end that reads slowly goes out whole and in order,
    // and the window's event loop is never held for it.
    void slow_peer_never_holds_the_window_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("rate");
        QTest::newRow("serial, 20 kB/s") << QStringLiteral("Serial") << qint64(400 * 1000)
                                         << qint64(20 * 1000);
        // The loopback buffers alone take about 4 MiB from a peer that does not read.
        QTest::newRow("TCP, 200 kB/s") << QStringLiteral("TCP") << qint64(8 << 20)
                                       << qint64(200 * 1000);
    }
    void slow_peer_never_holds_the_window()
    {
        QFETCH(QString, type);
        QFETCH(qint64, size);
        QFETCH(qint64, rate);
        PtyPair pty;
        TcpPeer server;
        UniqueFd conn;
        int far_end = -1;
        if (type == QLatin1String("Serial")) {
            QVERIFY(pty.ok());
            set_port_lister([path = pty.path] { return QStringList{path}; });
            QVERIFY(open_link(*window, type, pty.path, 0));
            far_end = pty.master;
        } else {
            QVERIFY(open_link(*window, type, QStringLiteral("127.0.0.1"), server.port));
            conn = server.accept();
            QVERIFY(conn.fd >= 0);
            far_end = conn.fd;
        }
        probe().set_buffer_size(0); // the payload whole, uncut
        const QByteArray data = pattern(size);
        PacedReader reader(far_end, rate, size);
        Heartbeat heartbeat;
        probe().send_data(data);
        QTRY_VERIFY_WITH_TIMEOUT(!probe().sending(), 120000);
        const double worst_ms = heartbeat.worst_ms;
        reader.hurry();
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), 30000);
        QCOMPARE(reader.count(), size);
        QVERIFY(reader.bytes() == data);
        QCOMPARE(probe().tx_buffer().chunk_count(), 1);
        QVERIFY(!probe().tx_buffer().get_byte(0).has_error);
        // Generous: a loaded machine may be late, a held window is late by seconds.
        QVERIFY2(worst_ms < 1000, qPrintable(QString::number(worst_ms)));
    }

    // A WebSocket peer sees one message per payload the link can take whole:
    // the echo of a long line comes back as one chunk.
    void websocket_payload_is_one_message()
    {
        WsPeer server;
        if (const QString why = server.start(false); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(open_link(*window, QStringLiteral("WS"), QStringLiteral("127.0.0.1"), server.port()));
        probe().set_buffer_size(0);
        const QByteArray data = pattern(200 * 1000);
        probe().send_data(data);
        QTRY_COMPARE_WITH_TIMEOUT(probe().rx_buffer().total_bytes(), qint64(data.size()), 20000);
        QCOMPARE(probe().rx_buffer().chunk_count(), 1);
        QVERIFY(probe().rx_buffer().get_bytes_range(0, data.size()) == data);
    }

    // A payload the queue refuses is recorded as not sent and does not
    // become the one autosend repeats.
    void refused_payload_is_not_last_sent()
    {
        TcpPeer server; // accepts, never reads
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), server.port));
        UniqueFd conn = server.accept();
        QVERIFY(conn.fd >= 0);
        probe().set_buffer_size(0);
        const QByteArray first = pattern(detail::SEND_QUEUE_MAX_BYTES / 2 + 1);
        probe().send_data(first);
        QVERIFY(probe().sending());
        probe().send_data(pattern(detail::SEND_QUEUE_MAX_BYTES / 2 + 2));
        QCOMPARE(probe().status_bar()->currentMessage(),
                 QStringLiteral("Input error: Send queue full — data not sent."));
        QVERIFY(probe().last_sent_payload() == first);
        QCOMPARE(probe().tx_buffer().chunk_count(), 1);
        QVERIFY(probe().tx_buffer().get_byte(0).has_error);
        probe().stop_sending();
    }

    // Small payloads held up behind a stalled one are bounded in number too,
    // not only in bytes: each costs its bookkeeping.
    void small_payloads_queue_is_bounded()
    {
        TcpPeer server; // accepts, never reads
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), server.port));
        UniqueFd conn = server.accept();
        QVERIFY(conn.fd >= 0);
        probe().send_data(pattern(16 << 20));
        QVERIFY(probe().sending());
        for (qint64 i = 0; i < detail::SEND_QUEUE_MAX_JOBS - 1; ++i)
            probe().send_data(QByteArrayLiteral("y"));
        QCOMPARE(probe().status_bar()->currentMessage(), QString());
        QCOMPARE(probe().tx_buffer().chunk_count(), 0);
        probe().send_data(QByteArrayLiteral("z"));
        QCOMPARE(probe().status_bar()->currentMessage(),
                 QStringLiteral("Input error: Send queue full — data not sent."));
        QCOMPARE(probe().tx_buffer().chunk_count(), 1);
        QVERIFY(probe().tx_buffer().get_byte(0).has_error);
        QCOMPARE(probe().tx_buffer().get_byte(0).value, quint8('z'));
        probe().stop_sending();
    }

    void custom_newline_hex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("bytes");
        QTest::newRow("placeholder form") << "0D 0A" << QList<int>{10, 13};
        QTest::newRow("prefix") << "0x0d" << QList<int>{13};
        QTest::newRow("out of range and junk") << "d 100 zz" << QList<int>{13};
        QTest::newRow("commas do not separate") << "0D,0A" << QList<int>{};
        QTest::newRow("mixed case, zero") << "0A 0d 0x00" << QList<int>{0, 10, 13};
        QTest::newRow("FF and 100") << "FF 100" << QList<int>{255};
        QTest::newRow("underscores, sign, tabs") << "+0_a\t-1 1__0" << QList<int>{10};
        // As pasted from a data sheet or a web page.
        QTest::newRow("no-break and wide spaces")
            << QStringLiteral("0D\u00A00A\u30000x03\u2003") << QList<int>{3, 10, 13};
        QTest::newRow("empty") << "" << QList<int>{};
    }
    void custom_newline_hex()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, bytes);
        QList<int> got = MainWindowProbe::parse_custom_newline_hex(text).values();
        std::sort(got.begin(), got.end());
        QCOMPARE(got, bytes);
    }

    void receive_view_controls()
    {
        probe().combined_view()->setChecked(true);
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        QTRY_VERIFY(peer.accepted());
        QVERIFY(peer.write("rx-bytes"));
        QTRY_COMPARE(probe().rx_buffer().total_bytes(), qint64(8));
        probe().send_data("tx");
        QTRY_COMPARE(toolbar().tx_count()->text(), QStringLiteral("2"));

        // Clear RX in combined view: the transmitted entries stay in view.
        toolbar().clear_rx()->click();
        QCOMPARE(probe().rx_buffer().total_bytes(), qint64(0));
        QCOMPARE(tx_bytes(probe().combined_buffer()), QByteArray("tx"));
        QCOMPARE(DataViewProbe{*probe().rx_view()}.total(), qint64(2));
        QCOMPARE(toolbar().rx_count()->text(), QStringLiteral("0"));

        // Counter reset keeps the data.
        probe().send_data("more");
        toolbar().tx_reset()->click();
        probe().flush();
        QCOMPARE(toolbar().tx_count()->text(), QStringLiteral("0"));
        QCOMPARE(probe().tx_buffer().total_bytes(), qint64(6));

        // Newline rules reach the received view only.
        toolbar().newline_at()->setCurrentText(QStringLiteral("CR+LF"));
        probe().combined_view()->setChecked(false);
        QVERIFY(peer.write("a\rb\nc"));
        QTRY_COMPARE(DataViewProbe{*probe().rx_view()}.lines().size(), size_t(3));

        // Scrolling one view back stops both and clears the box.
        emit probe().tx_view()->autoscroll_state_changed(false);
        QVERIFY(!toolbar().autoscroll()->isChecked());
        QVERIFY(!DataViewProbe{*probe().rx_view()}.autoscroll());
        emit probe().rx_view()->autoscroll_state_changed(true);
        QVERIFY(DataViewProbe{*probe().tx_view()}.autoscroll());
    }

    // A viewer sends more than the window's send queue holds to a device
    // slower than the network: the relay reads it only as the queue drains,
    // so none of it is refused and the device gets every byte in order.
    void viewer_file_waits_for_a_slow_device()
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        set_port_lister([path = pty.path] { return QStringList{path}; });
        bar().baud()->setCurrentText(QStringLiteral("4000000"));
        bar().server()->setChecked(true);
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        QByteArray file(detail::SEND_QUEUE_MAX_BYTES + 6 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < file.size(); ++i)
            file[i] = char(i % 251);
        PacedReader device(pty.master, 400000, file.size());
        auto client = make_window();
        MainWindowProbe viewer{*client};
        QVERIFY(open_link(*client, QStringLiteral("Client"), QStringLiteral("127.0.0.1"),
                          probe().relay_server()->port()));
        QTRY_VERIFY(status().connection().endsWith(QStringLiteral("  |  Server: 1 viewer(s)")));
        QSignalSpy messages(probe().status_bar(), &QStatusBar::messageChanged);
        viewer.send_data(file);
        QTRY_VERIFY_WITH_TIMEOUT(probe().send_queued_bytes() >= detail::RELAY_HOLD_BYTES, 20000);
        QTest::qWait(1000);
        QVERIFY(viewer.sending()); // held back, not done
        device.hurry();
        QTRY_VERIFY_WITH_TIMEOUT(device.finished(), 120000);
        for (const QList<QVariant> &m : messages)
            QVERIFY2(!m.at(0).toString().contains(QStringLiteral("Send queue full")),
                     qPrintable(m.at(0).toString()));
        QCOMPARE(device.count(), qint64(file.size()));
        QVERIFY(device.bytes() == file);
        QTRY_VERIFY(!viewer.sending());
    }

    // A serial session shared with a second window attached as "Client".
    void relay_with_client_window()
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        set_port_lister([path = pty.path] { return QStringList{path}; });
        bar().server()->setChecked(true);
        QVERIFY(!probe().relay_server()); // no serial link yet
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        QVERIFY(probe().relay_server());
        QVERIFY(status().connection().endsWith(QStringLiteral("  |  Server: 0 viewer(s)")));
        const int port = probe().relay_server()->port();

        QVERIFY(pty.write_master("history"));
        QTRY_COMPARE(probe().rx_buffer().total_bytes(), qint64(7));

        auto client = make_window();
        MainWindowProbe viewer{*client};
        QVERIFY(open_link(*client, QStringLiteral("Client"), QStringLiteral("127.0.0.1"), port));
        QTRY_COMPARE(tx_bytes(viewer.rx_buffer()), QByteArray("history"));
        QTRY_VERIFY(status().connection().endsWith(QStringLiteral("  |  Server: 1 viewer(s)")));
        QTRY_COMPARE(StatusBarProbe{*viewer.status_bar()}.connection(),
                     QStringLiteral("Connected to Client 127.0.0.1:%1").arg(port));
        QTRY_COMPARE(OutputToolbarProbe{*viewer.output_toolbar()}.rx_count()->text(),
                     QStringLiteral("7"));

        // A viewer's transmit reaches the device once and comes back once.
        viewer.send_data("ping");
        QCOMPARE(viewer.tx_buffer().total_bytes(), qint64(0)); // the echo records it
        QByteArray device;
        QTRY_COMPARE((device += pty.drain_master(20)), QByteArray("ping"));
        QTRY_COMPARE(tx_bytes(probe().tx_buffer()), QByteArray("ping"));
        QTRY_COMPARE(tx_bytes(viewer.tx_buffer()), QByteArray("ping"));
        QVERIFY(pty.drain_master(100).isEmpty());

        // Live data, and a viewer's line request reaches the serial link.
        QSignalSpy line_requests(probe().connection(), &BaseConnection::error_occurred);
        QVERIFY(pty.write_master("live"));
        QTRY_COMPARE(tx_bytes(viewer.rx_buffer()), QByteArray("historylive"));
        viewer.execute_cmd({{QStringLiteral("rts"), 0}});
        QTRY_COMPARE(line_requests.size(), 1);

        // Remote clear empties the viewer's data and counters.
        toolbar().clear_rx()->click();
        QTRY_COMPARE(viewer.combined_buffer().total_bytes(), qint64(0));
        QCOMPARE(viewer.tx_buffer().total_bytes(), qint64(0));
        QTRY_COMPARE(OutputToolbarProbe{*viewer.output_toolbar()}.rx_count()->text(),
                     QStringLiteral("0"));

        // Unchecking the box stops the server; the viewer's link ends.
        bar().server()->setChecked(false);
        QVERIFY(!probe().relay_server());
        QCOMPARE(status().connection().contains(QStringLiteral("Server")), false);
        QTRY_VERIFY(!viewer.connection());
        QCOMPARE(StatusBarProbe{*viewer.status_bar()}.connection(), QStringLiteral("Not connected"));
    }

    // A replay the server breaks off: once the link is gone, the window no
    // longer claims to receive it, and its counters and buffer figure show
    // what did arrive. An error shown meanwhile stays.
    void relay_replay_cut_short_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QString>("message");
        QTest::newRow("server closes") << QByteArray() << QString();
        QTest::newRow("oversized frame") << QByteArray::fromHex("0100010001")
                                         << QStringLiteral("Error: Protocol error: payload too large");
    }
    void relay_replay_cut_short()
    {
        QFETCH(QByteArray, ending);
        QFETCH(QString, message);
        WindowPeer server;
        QVERIFY(open_link(*window, QStringLiteral("Client"), QStringLiteral("127.0.0.1"), server.port));
        QTRY_VERIFY(server.accepted());
        QVERIFY(server.write(pack_frame(MSG_HISTORY_START) + pack_progress_frame(0, 4000)
                             + pack_data_frame(MSG_DATA_RX, 1.0, QByteArray(1000, 'r'))
                             + pack_data_frame(MSG_DATA_TX, 2.0, QByteArray(24, 't'))
                             + pack_progress_frame(1024, 4000)));
        QTRY_COMPARE(probe().status_bar()->currentMessage(),
                     QStringLiteral("Receiving buffer: 1024 / 4000 bytes (25%)"));
        QCOMPARE(toolbar().rx_count()->text(), QStringLiteral("0"));

        if (!ending.isEmpty())
            QVERIFY(server.write(ending));
        server.close_conn();
        QTRY_COMPARE(status().connection(), QStringLiteral("Not connected"));
        QCOMPARE(probe().status_bar()->currentMessage(), message);
        QCOMPARE(toolbar().rx_count()->text(), QStringLiteral("1000"));
        QCOMPARE(toolbar().tx_count()->text(), QStringLiteral("24"));
        QVERIFY(status().buffer().startsWith(QStringLiteral("Buffer: ")));
    }

    // A report made during a replay keeps the bar for its time: the
    // replay's progress and its end do not wipe it.
    void report_during_a_replay()
    {
        WindowPeer server;
        QVERIFY(open_link(*window, QStringLiteral("Client"), QStringLiteral("127.0.0.1"), server.port));
        QTRY_VERIFY(server.accepted());
        QVERIFY(server.write(pack_frame(MSG_HISTORY_START) + pack_progress_frame(0, 4000)));
        QTRY_COMPARE(probe().status_bar()->currentMessage(),
                     QStringLiteral("Receiving buffer: 0 / 4000 bytes (0%)"));
        auto *input = probe().input_area()->findChild<QLineEdit *>(QStringLiteral("mixedFormatInput"));
        QVERIFY(input);
        input->setText(QStringLiteral("h[zz]"));
        QTest::keyClick(input, Qt::Key_Return);
        const QString report = probe().status_bar()->currentMessage();
        QVERIFY2(report.startsWith(QStringLiteral("Input error: ")), qPrintable(report));

        QVERIFY(server.write(pack_data_frame(MSG_DATA_RX, 1.0, QByteArray(2000, 'r'))
                             + pack_progress_frame(2000, 4000)
                             + pack_data_frame(MSG_DATA_RX, 2.0, QByteArray(2000, 'r'))
                             + pack_frame(MSG_HISTORY_END)));
        QTRY_COMPARE(toolbar().rx_count()->text(), QStringLiteral("4000"));
        QCOMPARE(probe().status_bar()->currentMessage(), report);
    }

    void relay_port_in_use()
    {
        WindowPeer taken; // listens on a port of its own
        detail::relay_listen_port() = taken.port;
        PtyPair pty;
        QVERIFY(pty.ok());
        set_port_lister([path = pty.path] { return QStringList{path}; });
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        bar().server()->setChecked(true);
        detail::relay_listen_port() = 0;
        QVERIFY(!probe().relay_server());
        QVERIFY(!bar().server()->isChecked());
        QVERIFY(probe().status_bar()->currentMessage().startsWith(
            QStringLiteral("Error: Server failed: ")));
        QVERIFY(probe().connection() && probe().connection()->connected());
        QVERIFY(!status().connection().contains(QStringLiteral("Server")));
    }

    // A relay started while the serial link was opening goes when it fails.
    void relay_stops_when_serial_open_fails()
    {
        set_port_lister([] { return QStringList{QStringLiteral("/nonexistent/ttyKORVANE")}; });
        bar().type()->setCurrentText(QStringLiteral("Serial"));
        probe().connection_bar()->refresh_ports();
        bar().port()->setCurrentText(QStringLiteral("/nonexistent/ttyKORVANE"));
        probe().connect_requested();
        bar().server()->setChecked(true);
        QVERIFY(probe().relay_server());
        QTRY_VERIFY(!probe().connect_worker());
        QVERIFY(!probe().connection());
        QVERIFY(!probe().relay_server());
    }
};

QTEST_MAIN(TstSession)
#include "tst_session.moc"
