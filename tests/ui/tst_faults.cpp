// Faults met end to end through the window, each against a real peer: a
// gigabyte flood, a user busy with the window under a flood, a reset, a
// serial device that goes away, an SSH server killed mid-output, a WebSocket
// peer aborting mid-flood, and a hundred relay viewers coming and going.
// After each the window is idle again with one disconnect and its message,
// and the process holds the descriptors and threads it held before the link
// opened; memory stays within the caps while it lasts. Figures (time, peak
// memory, worst event-loop delay) are printed for the record, never judged:
// speed lives in bench/.

#include "bar_probes.h"
#include "data_view_probe.h"
#include "main_window_probe.h"
#include "session_peers.h"
#include "status_bar_probe.h"

#include "../connection/link_test_util.h"
#include "../connection/peer_servers.h"
#include "../connection/pty_pair.h"
#include "../connection/relay_test_util.h"
#include "connection/relay_server.h"
#include "connection/serial_conn.h"
#include "ui/connection_bar.h"
#include "ui/input_area.h"
#include "ui/main_window_p.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

#include <sys/socket.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The flood's bytes: a random block of prime length repeated, so no chunk
// boundary lines up with it and a lost or doubled chunk shows.
class FloodStream {
public:
    static constexpr qsizetype PERIOD = 1000003;

    FloodStream() : m_block(PERIOD, Qt::Uninitialized)
    {
        QRandomGenerator gen(0x4b6f72);
        for (qsizetype i = 0; i < PERIOD; ++i)
            m_block[i] = char(gen.generate() & 0xff);
        m_twice = m_block + m_block;
    }
    // Bytes [offset, offset + n) of the stream, n <= PERIOD.
    QByteArrayView slice(qint64 offset, qsizetype n) const
    {
        return QByteArrayView(m_twice.constData() + offset % PERIOD, n);
    }
    QByteArray bytes(qint64 offset, qint64 n) const
    {
        QByteArray out;
        out.reserve(qsizetype(n));
        while (n > 0) {
            const qsizetype step = qsizetype(std::min<qint64>(n, PERIOD));
            out.append(slice(offset, step));
            offset += step;
            n -= step;
        }
        return out;
    }

private:
    QByteArray m_block;
    QByteArray m_twice;
};

// Writes the stream to a socket as fast as it takes it, up to `limit` bytes
// or until stopped, then closes the writing side.
class StreamWriter {
public:
    StreamWriter(const FloodStream &stream, int fd, qint64 limit = std::numeric_limits<qint64>::max())
        : m_fd(fd)
    {
        m_thread = std::thread([this, &stream, limit] {
            qint64 off = 0;
            while (off < limit && !stop) {
                const auto n = qsizetype(std::min<qint64>(limit - off, 256 << 10));
                const QByteArrayView part = stream.slice(off, n);
                const ssize_t sent = ::send(m_fd, part.data(), size_t(part.size()), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                off += sent;
                written = off;
            }
            ::shutdown(m_fd, SHUT_WR);
            done = true;
        });
    }
    // A test that failed early may leave the send blocked: the shutdown
    // ends it. Once joined, the descriptor may be closed and reused.
    ~StreamWriter()
    {
        if (!m_thread.joinable())
            return;
        stop = true;
        ::shutdown(m_fd, SHUT_WR);
        m_thread.join();
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> written{0};

private:
    const int m_fd;
    std::thread m_thread;
};

struct Usage {
    int fds = 0;
    int threads = 0;
    bool operator==(const Usage &) const = default;
};

Usage usage()
{
    return {open_fd_count(),
            int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size())};
}

// The count once it has held still for half a second: a thread just
// started may not have made its event descriptor yet.
Usage steady_usage()
{
    Usage last = usage();
    for (int same = 0, round = 0; same < 5 && round < 150; ++round) {
        QTest::qWait(100);
        const Usage now = usage();
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// What the process holds now, for a failure's message.
QString holdings()
{
    QStringList out;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::Files | QDir::System))
        out << name + QStringLiteral("->") + QFile::symLinkTarget(fds.filePath(name));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        out << (comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : id);
    }
    return out.join(QLatin1Char(' '));
}

// The process's largest resident size while it lives, sampled off the
// interface thread so a held event loop cannot hide a peak.
class RssSampler {
public:
    RssSampler()
        : m_base(resident_mb()), m_thread([this] {
              while (!m_stop) {
                  m_peak = std::max(m_peak.load(), resident_mb());
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~RssSampler() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 growth_mb() const { return qint64(std::max(m_peak.load(), resident_mb()) - m_base); }

private:
    static double resident_mb() { return proc_status_mb("VmRSS:"); }

    const double m_base;
    std::atomic<double> m_peak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Room a peak may take above the caps: the sanitizer's quarantine holds up
// to 256 MB of freed blocks besides its own bookkeeping (a gigabyte flood
// peaks near +450 MB there, +31 MB without it), and allocators keep some
// freed memory mapped. Either way far below what an unbounded queue reaches.
constexpr qint64 slack_mb()
{
#if defined(__SANITIZE_ADDRESS__)
    return 640;
#else
    return 150;
#endif
}

// Waits while `value` keeps growing towards `target`; false once it stalls
// for `idle_ms` (a slow machine is no failure, a stuck stream is).
bool wait_progress(const std::function<qint64()> &value, qint64 target, int idle_ms = 30000)
{
    qint64 last = -1;
    QElapsedTimer idle;
    idle.start();
    while (value() < target) {
        QTest::qWait(20);
        if (value() != last) {
            last = value();
            idle.restart();
        } else if (idle.elapsed() > idle_ms) {
            return false;
        }
    }
    return value() == target;
}

} // namespace

class TstFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> messages;
    MainWindowProbe probe() { return MainWindowProbe{*window}; }
    StatusBarProbe status() { return StatusBarProbe{*probe().status_bar()}; }
    ConnectionBarProbe bar() { return ConnectionBarProbe{*probe().connection_bar()}; }
    qint64 rx_total() { return probe().rx_buffer().rx_count(); }

    QStringList errors() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *messages)
            if (const QString text = args.at(0).toString(); text.startsWith(QLatin1String("Error: ")))
                out << text;
        return out;
    }

    // The link ended by itself: idle bar, one error naming what happened.
    void expect_one_disconnect(const QString &message_part)
    {
        QTRY_COMPARE_WITH_TIMEOUT(status().connection(), QStringLiteral("Not connected"), 20000);
        QVERIFY(!probe().connection());
        QCOMPARE(bar().connect_btn()->text(), QStringLiteral("Connect"));
        QVERIFY(bar().type()->isEnabled());
        QTest::qWait(300); // a second report would arrive by now
        QCOMPARE(errors().size(), 1);
        QVERIFY2(errors().first().contains(message_part, Qt::CaseInsensitive),
                 qPrintable(errors().first()));
        qInfo("message: %s", qPrintable(errors().first()));
    }

    // Everything the link held is given back.
    static void expect_usage(const Usage &before)
    {
        (void)QTest::qWaitFor([&] { return usage() == before; }, 15000);
        const Usage now = usage();
        if (now != before)
            std::fprintf(stderr, "held now: %s\n", qPrintable(holdings()));
        QVERIFY2(now == before, qPrintable(QStringLiteral("%1 descriptors and %2 threads, was %3 and %4")
                                               .arg(now.fds).arg(now.threads).arg(before.fds)
                                               .arg(before.threads)));
    }

    // A session opened and closed by the user first: it too must give back
    // all it took. Returns the count the fault must come back to.
    Usage settled_usage(const std::function<void()> &one_session)
    {
        const Usage before = steady_usage();
        one_session();
        expect_usage(before);
        messages->clear();
        return before;
    }

    void user_disconnects()
    {
        bar().connect_btn()->click();
        QTRY_COMPARE_WITH_TIMEOUT(status().connection(), QStringLiteral("Not connected"), 20000);
    }

private slots:
    void initTestCase()
    {
        detail::relay_listen_port() = 0;
        // Qt's shared pool (painting uses it) starts threads as it likes and
        // ends them 30 s after their last task: start them all now and keep
        // them, so they never move the counts.
        QThreadPool *pool = QThreadPool::globalInstance();
        pool->setExpiryTimeout(-1);
        QSemaphore running, go;
        const int n = pool->maxThreadCount();
        for (int i = 0; i < n; ++i)
            pool->start([&] {
                running.release();
                go.acquire();
            });
        running.acquire(n);
        go.release(n);
        // Not waitForDone(): that also ends the pool's threads.
        QTRY_COMPARE(pool->activeThreadCount(), 0);
    }
    void init()
    {
        window = std::make_unique<MainWindow>(QStringLiteral("/nonexistent/korvane-test.cfg"));
        messages = std::make_unique<QSignalSpy>(probe().status_bar(), &QStatusBar::messageChanged);
        window->resize(1200, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup()
    {
        messages.reset();
        window.reset();
        set_port_lister({});
    }

    // A gigabyte from a loopback peer as fast as it can write, then the peer
    // closes: every byte counted, the buffers hold exactly the stream's tail.
    // Also with every format shown, and into the VT100 screen.
    void flood_exact_counts_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::addColumn<bool>("all_formats");
        QTest::addColumn<int>("share"); // 1/share of the flood; random bytes into the
        // screen are slow under the sanitizers (about 2 MB/s)
        QTest::newRow("ascii") << QStringLiteral("Off") << false << 1;
        QTest::newRow("ascii hex dec bin") << QStringLiteral("Off") << true << 4;
        QTest::newRow("vt100") << QStringLiteral("VT100") << false << 64;
    }
    void flood_exact_counts()
    {
        QFETCH(QString, terminal);
        QFETCH(bool, all_formats);
        QFETCH(int, share);
        const qint64 total = (qEnvironmentVariableIntValue("KORVANE_FLOOD_MB") > 0
                                  ? qint64(qEnvironmentVariableIntValue("KORVANE_FLOOD_MB")) << 20
                                  : qint64(1) << 30) / share;
        OutputToolbarProbe toolbar{*probe().output_toolbar()};
        toolbar.terminal_mode()->setCurrentText(terminal);
        for (QCheckBox *box : toolbar.formats())
            if (all_formats && !box->isChecked())
                box->click();
        TcpPeer peer; // serves both sessions, so its descriptor is in the count
        const Usage before = settled_usage([&] {
            QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
            UniqueFd conn = peer.accept();
            QVERIFY(conn.fd >= 0);
            user_disconnects();
        });
        if (QTest::currentTestFailed())
            return;

        const FloodStream stream;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        UniqueFd conn = peer.accept();
        QVERIFY(conn.fd >= 0);
        const qint64 rx_before = rx_total();

        RssSampler rss;
        Heartbeat beat;
        QElapsedTimer clock;
        clock.start();
        StreamWriter writer(stream, conn.fd, total);
        const bool complete = wait_progress([&] { return rx_total() - rx_before; }, total);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        writer.join();
        conn.reset();
        rss.stop();
        QVERIFY2(complete, qPrintable(QStringLiteral("%1 of %2 bytes arrived, %3 written")
                                          .arg(rx_total() - rx_before).arg(total).arg(writer.written.load())));
        QCOMPARE(writer.written.load(), total);
        qInfo("flood %s: %lld MiB in %.1f s (%.0f MB/s), peak memory +%lld MB, worst event-loop delay %.0f ms",
              QTest::currentDataTag(), total >> 20, seconds, double(total) / seconds / 1e6, rss.growth_mb(), beat.worst_ms);

        // The peer's orderly close ends the link quietly; the count and the
        // tail are exact.
        QTRY_COMPARE_WITH_TIMEOUT(status().connection(), QStringLiteral("Not connected"), 20000);
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join(QLatin1Char('\n'))));
        QCOMPARE(rx_total() - rx_before, total);
        const bool vt100 = terminal == QLatin1String("VT100");
        if (vt100)
            QCOMPARE(probe().vt100_rx_count(), total);
        QTRY_COMPARE(toolbar.rx_count()->text(),
                     QString::number(vt100 ? probe().vt100_rx_count() : rx_total()));
        // Trimmed by whole chunks: full to within one read.
        const DataBuffer &rx = probe().rx_buffer();
        QVERIFY(rx.total_bytes() <= DataBuffer::DEFAULT_MAX_BYTES);
        QVERIFY(rx.total_bytes() > DataBuffer::DEFAULT_MAX_BYTES - (1 << 20));
        QVERIFY(rx.get_bytes_range(0, rx.total_bytes())
                == stream.bytes(total - rx.total_bytes(), rx.total_bytes()));
        const DataBuffer &combined = probe().combined_buffer();
        QVERIFY(combined.get_bytes_range(0, combined.total_bytes())
                == stream.bytes(total - combined.total_bytes(), combined.total_bytes()));
        // Two capped buffers and the link's delivery credit are all that may hold data.
        QVERIFY2(rss.growth_mb() < 2 * (DataBuffer::DEFAULT_MAX_BYTES >> 20) + 8 + slack_mb(),
                 qPrintable(QString::number(rss.growth_mb())));
        expect_usage(before);
    }

    // The user does what a user may while a flood runs: changes the terminal
    // mode, formats, time stamps, newline rules, views, fonts, theme, buffer
    // size and window size, scrolls, selects, clears, resets a counter, types
    // in the input line and the terminal, and sends a stored sequence. Nothing
    // is lost either way, and the view's lines, kept through trims and
    // changes, tile the shown bytes and agree with a fresh lay-out past the
    // cut front line (a trim keeps the kept lines' wrap).
    void user_busy_under_flood()
    {
        OutputToolbarProbe toolbar{*probe().output_toolbar()};
        TcpPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        UniqueFd conn = peer.accept();
        QVERIFY(conn.fd >= 0);
        const FloodStream stream;
        std::atomic<qint64> echoed{0};
        StreamWriter writer(stream, conn.fd);
        std::thread reader([&] {
            char buf[65536];
            for (ssize_t n; (n = ::recv(conn.fd, buf, sizeof buf, 0)) > 0;)
                echoed += n;
        });
        // Ends the reader too when a check fails before the window closes.
        const auto end_reader = qScopeGuard([&] {
            ::shutdown(conn.fd, SHUT_RDWR);
            reader.join();
        });
        QRandomGenerator rng(29);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 8000) {
            QTest::qWait(int(rng.bounded(2, 40)));
            switch (rng.bounded(20)) {
            case 0: {
                const int r = int(rng.bounded(10));
                toolbar.terminal_mode()->setCurrentText(r < 4   ? QStringLiteral("Off")
                                                        : r < 8 ? QStringLiteral("Strip escapes")
                                                                : QStringLiteral("VT100"));
                break;
            }
            case 1: toolbar.formats().at(int(rng.bounded(4)))->click(); break;
            case 2: toolbar.show_timestamp()->click(); break;
            case 3: toolbar.newline_at()->setCurrentIndex(int(rng.bounded(toolbar.newline_at()->count()))); break;
            case 4: toolbar.nl_interval()->setValue(int(rng.bounded(0, 300))); break;
            case 5: toolbar.nl_pause()->setValue(int(rng.bounded(0, 50))); break;
            case 6: toolbar.clear_rx()->click(); break;
            case 7: toolbar.rx_reset()->click(); break;
            case 8: {
                const QList<QAction *> &sizes = probe().buffer_size_actions();
                sizes.at(int(rng.bounded(sizes.size())))->trigger();
                break;
            }
            case 9: {
                const QList<QAction *> &fonts = probe().rx_font_actions();
                fonts.at(int(rng.bounded(fonts.size())))->trigger();
                break;
            }
            case 10: {
                const QList<QAction *> themes = probe().theme_actions().values();
                themes.at(int(rng.bounded(themes.size())))->trigger();
                break;
            }
            case 11: probe().show_transmitted()->trigger(); break;
            case 12: probe().combined_view()->trigger(); break;
            case 13: emit probe().input_area()->send_data(QByteArray(int(rng.bounded(1, 3000)), 'x')); break;
            case 14: probe().terminal_input(QByteArrayLiteral("ls\r")); break;
            case 15: window->resize(int(rng.bounded(400, 1600)), int(rng.bounded(300, 1000))); break;
            case 16: {
                QScrollBar *bar = DataViewProbe{*probe().rx_view()}.scrollbar();
                bar->setValue(int(rng.bounded(bar->maximum() + 1)));
                break;
            }
            case 17: {
                DataViewProbe view{*probe().rx_view()};
                if (const qint64 shown = view.total(); shown > 1) {
                    const qint64 from = rng.bounded(shown);
                    view.set_selection(from, std::min(shown - 1, from + rng.bounded(qint64(100000))));
                }
                break;
            }
            case 18: probe().send_sequence(QStringLiteral("hello\\r\\n")); break;
            case 19: toolbar.autoscroll()->click(); break;
            }
        }
        // The last trims happen under a line feed rule, so the lines meet a
        // fresh lay-out again soon after the cut front; with the first size
        // and buffer, so they are laid out in a few frames.
        toolbar.terminal_mode()->setCurrentText(QStringLiteral("Off"));
        toolbar.newline_at()->setCurrentText(QStringLiteral("LF"));
        probe().set_buffer_size(detail::DEFAULT_BUFFER_KB);
        window->resize(1200, 700);
        QTest::qWait(1000);
        writer.stop = true;
        QVERIFY(QTest::qWaitFor([&] { return writer.done.load(); }, 60000));
        writer.join();
        // The peer's close comes after its last byte; the window's close
        // after its last send, so the reader ends on its own.
        QTRY_COMPARE_WITH_TIMEOUT(status().connection(), QStringLiteral("Not connected"), 30000);
        QVERIFY(QTest::qWaitFor([&] { return echoed.load() == probe().tx_buffer().tx_count(); }, 10000));
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join(QLatin1Char('\n'))));
        const DataBuffer &rx = probe().rx_buffer();
        QVERIFY(rx.total_bytes() > 0);
        QVERIFY(rx.get_bytes_range(0, rx.total_bytes())
                == stream.bytes(writer.written - rx.total_bytes(), rx.total_bytes()));
        QCOMPARE(echoed.load(), probe().tx_buffer().tx_count());

        DataViewProbe view{*probe().rx_view()};
        QTRY_VERIFY_WITH_TIMEOUT(view.line_count() > 0 && view.lines_end() == view.total(), 20000);
        const std::vector<detail::Line> kept = view.lines();
        qint64 expect = 0;
        for (const detail::Line &l : kept) {
            QCOMPARE(l.start, expect);
            QVERIFY(l.count >= 1 && l.count <= view.bytes_per_row());
            expect = l.end();
        }
        QCOMPARE(expect, view.total());
        view.rebuild();
        QTRY_VERIFY_WITH_TIMEOUT(view.lines_end() == view.total(), 20000);
        const std::vector<detail::Line> fresh = view.lines();
        size_t i = 1;
        size_t j = 1;
        while (i < kept.size() && j < fresh.size() && kept[i].start != fresh[j].start)
            ++(kept[i].start < fresh[j].start ? i : j);
        QVERIFY2(i < 1000, qPrintable(QString::number(i)));
        QVERIFY(std::equal(kept.begin() + qsizetype(i), kept.end(), fresh.begin() + qsizetype(j), fresh.end()));
    }

    // The peer resets the connection mid-session.
    void peer_reset()
    {
        TcpPeer peer;
        const Usage before = settled_usage([&] {
            QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
            UniqueFd conn = peer.accept();
            user_disconnects();
        });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        UniqueFd conn = peer.accept();
        QVERIFY(conn.fd >= 0);
        const QByteArray data = FloodStream().bytes(0, 65536);
        QCOMPARE(::send(conn.fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL), ssize_t(data.size()));
        QTRY_COMPARE(rx_total(), qint64(data.size()));
        // Unread data in our receive queue makes close send a reset.
        probe().send_data("unread");
        QTest::qWait(100);
        const linger hard{1, 0};
        ::setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        conn.reset();
        expect_one_disconnect(QStringLiteral("reset"));
        QCOMPARE(rx_total(), qint64(data.size()));
        expect_usage(before);
    }

    // The device end of a serial link goes away while it talks.
    void serial_device_gone()
    {
        auto open_pty = [&](PtyPair &pty) {
            set_port_lister([path = pty.path] { return QStringList{path}; });
            return open_link(*window, QStringLiteral("Serial"), pty.path, 0);
        };
        PtyPair pty;
        QVERIFY(pty.ok());
        const Usage before = settled_usage([&] {
            QVERIFY(open_pty(pty));
            user_disconnects();
        });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(open_pty(pty));
        qint64 sent = 0;
        for (int i = 0; i < 64; ++i) {
            const QByteArray line = QByteArray::number(i).rightJustified(63, '.') + '\n';
            QVERIFY(pty.write_master(line));
            sent += line.size();
            QTRY_COMPARE(rx_total(), sent); // a pty's queue is small: keep pace
        }
        // Both ends go, as when a USB adapter is pulled.
        ::close(pty.slave);
        pty.slave = -1;
        pty.close_master();
        expect_one_disconnect(QString());
        QCOMPARE(rx_total(), sent);
        expect_usage({before.fds - 2, before.threads});
    }

    // The SSH server's session process is killed while the shell floods.
    void ssh_server_killed()
    {
        SshPeer server;
        if (const QString why = server.start(); !why.isEmpty())
            QSKIP(qPrintable(why));
        qputenv("HOME", QFile::encodeName(server.home()));
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY(server.trust_host());
        auto open_ssh = [&] {
            bar().type()->setCurrentText(QStringLiteral("SSH"));
            bar().line_edits()[6]->setText(QStringLiteral("127.0.0.1"));
            bar().line_edits()[7]->setText(SshPeer::user());
            bar().spins()[4]->setValue(server.port());
            probe().connect_requested();
            QTRY_VERIFY_WITH_TIMEOUT(!probe().connect_worker(), 30000);
            QVERIFY(probe().connection() && probe().connection()->connected());
        };
        // Typed-ahead input may be lost while the login shell starts.
        auto shell_answers = [&] {
            for (int i = 0; i < 30; ++i) {
                probe().send_data("echo SHELL''UP\n");
                if (QTest::qWaitFor([&] { return probe().rx_buffer().get_bytes_range(0, probe().rx_buffer().total_bytes()).contains("SHELLUP"); }, 1000))
                    return true;
            }
            return false;
        };
        const Usage before = settled_usage([&] {
            open_ssh();
            user_disconnects();
        });
        if (QTest::currentTestFailed())
            return;

        open_ssh();
        QVERIFY(shell_answers());
        const qint64 start = rx_total();
        probe().send_data("yes KORVANE\n");
        QVERIFY(wait_progress([&] { return std::min<qint64>(rx_total() - start, 4 << 20); }, 4 << 20));
        QVERIFY(server.kill_sessions() > 0);
        expect_one_disconnect(QString());
        expect_usage(before);
    }

    // The WebSocket peer drops the connection, no close message, mid-flood.
    void websocket_peer_aborted()
    {
        WsPeer server;
        if (const QString why = server.start(false); !why.isEmpty())
            QSKIP(qPrintable(why));
        auto open_ws = [&] { QVERIFY(open_link(*window, QStringLiteral("WS"), QStringLiteral("127.0.0.1"), server.port())); };
        const Usage before = settled_usage([&] {
            open_ws();
            probe().send_data("echo");
            QTRY_COMPARE(rx_total(), qint64(4));
            user_disconnects();
        });
        if (QTest::currentTestFailed())
            return;

        open_ws();
        const qint64 start = rx_total();
        probe().send_data("flood");
        QVERIFY(wait_progress([&] { return std::min<qint64>(rx_total() - start, 16 << 20); }, 16 << 20));
        probe().send_data("abort");
        expect_one_disconnect(QString());
        expect_usage(before);
    }

    // A serial session shared through the relay while a hundred viewers
    // join at once (the server admits its maximum and turns the rest away),
    // all leave, and a hundred more come and go one after another; the
    // device keeps talking throughout and the window's own link never drops.
    void relay_viewers_come_and_go()
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        set_port_lister([path = pty.path] { return QStringList{path}; });
        bar().server()->setChecked(true);
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        QVERIFY(probe().relay_server());
        const int port = probe().relay_server()->port();
        const QString idle = QStringLiteral("  |  Server: 0 viewer(s)");
        const Usage before = settled_usage([&] {
            RawViewer viewer(port);
            QVERIFY(viewer.wait_for([&] { return viewer.has(MSG_HISTORY_END); }));
            viewer.close();
            QTRY_VERIFY(status().connection().endsWith(idle));
        });
        if (QTest::currentTestFailed())
            return;

        // The device talks all along, a line every 10 ms.
        qint64 sent = 0;
        QTimer device;
        connect(&device, &QTimer::timeout, this, [&] {
            const QByteArray line = QByteArray::number(sent).rightJustified(31, '0') + '\n';
            if (pty.write_master(line))
                sent += line.size();
        });
        device.start(10);
        RssSampler rss;

        std::vector<std::unique_ptr<RawViewer>> crowd;
        for (int i = 0; i < 100; ++i)
            crowd.push_back(std::make_unique<RawViewer>(port));
        const int most = RelayServer::MAX_VIEWERS;
        QTRY_VERIFY_WITH_TIMEOUT(status().connection().endsWith(
                                     QStringLiteral("  |  Server: %1 viewer(s)").arg(most)), 20000);
        // Everyone is either admitted and served its history, or turned away.
        auto settled = [&] {
            int served = 0, refused = 0;
            for (const auto &v : crowd) {
                served += v->has(MSG_HISTORY_END) && !v->closed();
                refused += v->closed() && v->frame_count() == 0;
            }
            return std::pair{served, refused};
        };
        QTRY_COMPARE_WITH_TIMEOUT(settled(), (std::pair{most, 100 - most}), 20000);
        // The admitted ones follow the live data.
        const qint64 mark = sent;
        QTRY_VERIFY(std::all_of(crowd.begin(), crowd.end(), [&](const auto &v) {
            return v->closed() || v->data_bytes() >= mark;
        }));
        crowd.clear();
        QTRY_VERIFY_WITH_TIMEOUT(status().connection().endsWith(idle), 20000);

        // Churn: each joins and leaves at once, some before the history ends.
        for (int i = 0; i < 100; ++i) {
            RawViewer viewer(port);
            QVERIFY(viewer.ok());
            if (i % 2)
                QVERIFY(viewer.wait_for([&] { return viewer.has(MSG_HISTORY_END); }));
        }
        QTRY_VERIFY_WITH_TIMEOUT(status().connection().endsWith(idle), 20000);
        device.stop();
        rss.stop();
        qInfo("relay: 200 viewers, peak memory +%lld MB", rss.growth_mb());

        QVERIFY(probe().connection() && probe().connection()->connected());
        QTRY_COMPARE(rx_total(), sent);
        QVERIFY2(errors().isEmpty(), qPrintable(errors().join(QLatin1Char('\n'))));
        // The viewers' send queues are capped; the window's buffers too.
        QVERIFY2(rss.growth_mb() < most * (detail::ViewerHandler::SEND_QUEUE_MAX_BYTES >> 20) + slack_mb(),
                 qPrintable(QString::number(rss.growth_mb())));
        expect_usage(before);
        user_disconnects(); // before the device goes with the test
    }
};

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
