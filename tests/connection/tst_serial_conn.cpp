/*
 * Tests SerialConnection on pseudo-terminals: the link under test opens the slave's path while the
 * test plays the device through the master. Results are read from three sides: the events a
 * LinkRecorder gathers, the slave's termios and speed seen through the pair's own descriptor, and
 * counts of open descriptors that show leaks. A recorder that must see the opening itself is
 * attached before connecting; open_link serves tests that care only about what follows. init waits
 * for earlier readers to end, since the descriptor counts depend on it.
 */
#include "connection/serial_conn.h"
#include "connection/serial_speed.h"
#include "connection/pty_pair.h"
#include "link_test_util.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace korvane;
using namespace korvane::test;

namespace {

// The text for ENOTTY, which a link reports both when the path is no terminal and when a pty
// refuses a modem-line request.
const QString NOT_A_TTY = QStringLiteral("[Errno 25] Inappropriate ioctl for device");

// A connection on the slave of `pty`, opened from a worker thread as the
// window does; fails the calling test when it does not open.
std::unique_ptr<SerialConnection> open_link(const PtyPair &pty, int baud = 115200)
{
    auto link = std::make_unique<SerialConnection>();
    link->set_port(pty.path);
    link->set_baudrate(baud);
    // A link that did not open is destroyed here and the caller gets null, so callers check the
    // result before using it. The move is spelled out because a local inside a conditional
    // expression is not moved implicitly.
    return connect_on_worker(*link) ? std::move(link) : nullptr;
}

// Compared as a whole map, so a missing key, an extra one or another spelling fails just as a line
// reading high does.
QVariantMap all_lines_low()
{
    return {{QStringLiteral("CTS"), false},
            {QStringLiteral("DSR"), false},
            {QStringLiteral("RI"), false},
            {QStringLiteral("DCD"), false}};
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row, with init before every run.
class TestSerialConnection : public QObject {
    Q_OBJECT

private slots:
    void init();
    void failed_connect_leaves_nothing_data();
    void failed_connect_leaves_nothing();
    void connect_applies_settings_data();
    void connect_applies_settings();
    void reconnect_with_framing_a_device_cannot_do_data();
    void reconnect_with_framing_a_device_cannot_do();
    void exact_rate_holds_through_reapplying_data();
    void exact_rate_holds_through_reapplying();
    void connection_info_describes_settings();
    void receives_chunks_in_order();
    void user_disconnect_is_silent();
    void lost_device_closes_once_data();
    void lost_device_closes_once();
    void stalled_write_reports_bytes_written();
    void write_timeout_grows_with_size_data();
    void write_timeout_grows_with_size();
    void modem_lines_without_hardware();
    void port_held_elsewhere_is_refused_data();
    void port_held_elsewhere_is_refused();
};

void TestSerialConnection::init()
{
    // Readers of earlier tests must be gone: their pipes count as open fds.
    QTRY_COMPARE(reaper_pending_count(), 0);
}

void TestSerialConnection::failed_connect_leaves_nothing_data()
{
    QTest::addColumn<QString>("path"); // "pty" stands for a fresh pseudo-terminal
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing device") << "/dev/korvane-missing" << 115200
                                    << "[Errno 2] No such file or directory: '/dev/korvane-missing'";
    QTest::newRow("empty path") << "" << 115200 << "[Errno 2] No such file or directory: ''";
    // /dev/null opens without trouble and fails only at the first terminal request, so this row
    // covers a failure with a descriptor already open.
    QTest::newRow("not a terminal") << "/dev/null" << 115200 << NOT_A_TTY;
    // The two rate rows use a port that does exist, so the rate alone is the cause of the refusal.
    QTest::newRow("negative rate") << "pty" << -1 << "Not a valid baudrate: -1";
    QTest::newRow("zero rate") << "pty" << 0 << "Not a valid baudrate: 0";
}

void TestSerialConnection::failed_connect_leaves_nothing()
{
    QFETCH(QString, path);
    QFETCH(int, baud);
    QFETCH(QString, error);

    PtyPair pty;
    QVERIFY(pty.ok());
    // Counted after the pty is made and before the link is, so the pair's descriptors are in the
    // baseline and whatever the link still holds at the end shows as a surplus.
    const int fds_before = open_fd_count();
    SerialConnection link;
    link.set_port(path == QLatin1String("pty") ? pty.path : path);
    link.set_baudrate(baud);
    LinkRecorder rec(&link);

    QVERIFY(!link.connect_());
    QCOMPARE(rec.errors(), QStringList{error});
    // The link never counted as open, so there is no state change to announce: the single error is
    // the whole report.
    QCOMPARE(rec.count(LinkEvent::Changed), 0);
    QVERIFY(!link.connected());
    QCOMPARE(link.send("x"), 0);
    QCOMPARE(open_fd_count(), fds_before);
}

void TestSerialConnection::connect_applies_settings_data()
{
    QTest::addColumn<QString>("stopbits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<bool>("rtscts");
    QTest::addColumn<int>("baud");
    QTest::addColumn<uint>("flags"); // of the bits a pty keeps (it forces CS8, no PARENB)

    // CMSPAR makes the parity bit constant and PARODD then picks its value: both bits give mark,
    // CMSPAR alone gives space, PARODD alone is ordinary odd parity.
    QTest::newRow("mark") << "1" << "Mark" << false << 115200 << uint(PARODD | CMSPAR);
    QTest::newRow("space") << "1" << "Space" << false << 115200 << uint(CMSPAR);
    QTest::newRow("odd") << "1" << "Odd" << false << 115200 << uint(PARODD);
    QTest::newRow("lower-case none is none") << "1" << "none" << false << 115200 << 0u;
    QTest::newRow("1.5 stop bits send 2") << "1.5" << "None" << false << 115200 << uint(CSTOPB);
    QTest::newRow("unknown stop bits give 1") << "3" << "None" << false << 115200 << 0u;
    QTest::newRow("rts/cts") << "2" << "None" << true << 115200 << uint(CSTOPB | CRTSCTS);
    // 250000 has no B constant in termios, so this row passes only if the rate is set as a plain
    // number.
    QTest::newRow("non-standard rate") << "1" << "None" << false << 250000 << 0u;
}

void TestSerialConnection::connect_applies_settings()
{
    QFETCH(QString, stopbits);
    QFETCH(QString, parity);
    QFETCH(bool, rtscts);
    QFETCH(int, baud);
    QFETCH(uint, flags);

    PtyPair pty;
    QVERIFY(pty.ok());
    // The slave starts out with flags the rows expect gone, such as HUPCL and IXON. Bits found
    // cleared afterwards were therefore cleared by connect_ and were not just absent from a fresh
    // pty.
    QVERIFY(pty.preset_slave(HUPCL | PARODD | CMSPAR | CSTOPB | CRTSCTS, CLOCAL, IXON | IXOFF));

    SerialConnection link;
    link.set_port(pty.path);
    link.set_baudrate(baud);
    // termios knows only 5 to 8 data bits; a value outside that range must not keep the port from
    // opening.
    link.set_databits(9);
    link.set_stopbits(stopbits);
    link.set_parity(parity);
    link.set_flow_control_cts(rtscts);
    QVERIFY(link.connect_());

    const termios t = pty.slave_attributes();
    QCOMPARE(uint(t.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS)), flags);
    QVERIFY(t.c_cflag & CLOCAL);
    QVERIFY(!(t.c_cflag & HUPCL));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));
    unsigned out = 0, in = 0;
    // Returns 0 on success and fills in both directions as plain numbers, which lets the 250000
    // row be checked the same way as the standard rates.
    QCOMPARE(detail::read_exact_speed(pty.slave, out, in), 0);
    QCOMPARE(out, unsigned(baud));
    QCOMPARE(in, unsigned(baud));

    // XON/XOFF switches on the open port only.
    link.set_xonxoff(true);
    QCOMPARE(pty.slave_attributes().c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    link.disconnect_();
    link.set_xonxoff(false);
    // With the link closed, the setter may only store the value. The pair's own descriptor keeps
    // the terminal alive, so the flags set before the disconnect can still be read.
    QCOMPARE(pty.slave_attributes().c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
}

void TestSerialConnection::reconnect_with_framing_a_device_cannot_do_data()
{
    QTest::addColumn<int>("databits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<int>("baud");
    QTest::newRow("7 data bits") << 7 << "None" << 115200;
    QTest::newRow("even parity") << 8 << "Even" << 115200;
    QTest::newRow("7 bits, odd parity") << 7 << "Odd" << 115200;
    QTest::newRow("mark parity") << 8 << "Mark" << 115200;
    // Joins framing the pty will not keep with a rate outside the termios constants, so both
    // special cases meet in one open.
    QTest::newRow("7 bits, even parity, exact rate") << 7 << "Even" << 256000;
}

// A pseudo-terminal keeps 8 bits without parity whatever is asked, as the
// first open finds; opening it again with the same settings must too.
void TestSerialConnection::reconnect_with_framing_a_device_cannot_do()
{
    QFETCH(int, databits);
    QFETCH(QString, parity);
    QFETCH(int, baud);
    PtyPair pty;
    QVERIFY(pty.ok());
    // The pair outlives the loop: round 0 meets a fresh pty, while rounds 1 and 2 meet the
    // attributes the round before left behind.
    for (int round = 0; round < 3; ++round) {
        SerialConnection link;
        link.set_port(pty.path);
        link.set_baudrate(baud);
        link.set_databits(databits);
        link.set_parity(parity);
        LinkRecorder rec(&link);
        QVERIFY2(connect_on_worker(link), qPrintable(rec.errors().join(u'|')));
        QVERIFY(pty.write_master("round"));
        QVERIFY(rec.wait_for([&] { return rec.data() == "round"; }));
        // Switching XON/XOFF applies the settings again on the open port.
        link.set_xonxoff(true);
        link.set_xonxoff(false);
        // Traffic is checked in both directions after the settings were applied twice more, so a
        // reapply that fails on the refused framing shows up here or in the error list.
        QCOMPARE(link.send("back"), 4);
        QCOMPARE(pty.drain_master(), QByteArray("back"));
        QCOMPARE(rec.errors(), QStringList());
        link.disconnect_();
    }
}

void TestSerialConnection::exact_rate_holds_through_reapplying_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("DMX") << 250000;
    QTest::newRow("MIDI") << 31250;
    QTest::newRow("standard") << 115200;
}

// Switching XON/XOFF around a transfer, or opening the port again, applies
// the settings anew: the line must never run at another rate meanwhile,
// or what crosses it then is garbled.
void TestSerialConnection::exact_rate_holds_through_reapplying()
{
    QFETCH(int, baud);
    PtyPair pty;
    QVERIFY(pty.ok());
    auto link = open_link(pty, baud);
    QVERIFY(link);
    LinkRecorder rec(link.get());

    // Shared with the watcher thread, hence atomic. Mismatches are only counted there and compared
    // in the test's own thread after the join.
    std::atomic<bool> done{false};
    std::atomic<int> off_rate{0};
    std::atomic<int> looks{0};
    std::thread watcher([&, fd = pty.slave] {
        while (!done) {
            unsigned out = 0, in = 0;
            if (detail::read_exact_speed(fd, out, in) == 0 && (out != unsigned(baud) || in != unsigned(baud)))
                ++off_rate;
            ++looks;
        }
    });
    // Toggling starts only once the watcher has taken a reading; otherwise the loop could be over
    // before anything was sampled.
    QTRY_VERIFY(looks > 0);
    // Even steps switch on and odd ones off, so the last step, 399, leaves XON/XOFF off, as the
    // final check of c_iflag expects.
    for (int i = 0; i < 400; ++i)
        link->set_xonxoff(i % 2 == 0);
    // The old link has to go before the port is opened again, because a port that is still held
    // refuses a second open. The watcher keeps sampling through both the close and the reopen.
    link.reset();
    link = open_link(pty, baud);
    QVERIFY(link);
    done = true;
    watcher.join();
    QCOMPARE(off_rate.load(), 0);
    QCOMPARE(rec.errors(), QStringList());
    QCOMPARE(pty.slave_attributes().c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TestSerialConnection::connection_info_describes_settings()
{
    SerialConnection link;
    // An unset port leaves an empty name, hence the leading space. This line also pins the
    // defaults: 115200 baud, 8 data bits, 1 stop bit, no parity.
    QCOMPARE(link.connection_info(), QStringLiteral(" b:115200 d:8 s:1 p:None"));
    link.set_port(QStringLiteral("/dev/ttyUSB0"));
    link.set_baudrate(9600);
    link.set_databits(7);
    link.set_stopbits(QStringLiteral("1.5"));
    link.set_parity(QStringLiteral("Even"));
    QCOMPARE(link.connection_info(), QStringLiteral("/dev/ttyUSB0 b:9600 d:7 s:1.5 p:Even"));
}

void TestSerialConnection::receives_chunks_in_order()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    const int fds_before = pty.port_fd_count();
    auto link = std::make_unique<SerialConnection>();
    link->set_port(pty.path);
    // The recorder and the spy are attached before connecting, because the modem lines are
    // reported once, on opening; open_link would return too late to catch it.
    LinkRecorder rec(link.get());
    QSignalSpy lines(link.get(), &BaseConnection::status_lines_changed);
    run_on_worker([&] { QVERIFY(link->connect_()); });
    // A QVERIFY inside the lambda returns from the lambda only, so the connection is checked again
    // here to stop the test itself.
    QVERIFY(link->connected());

    QByteArray sent;
    // Pieces grow from 1 byte (i = 0) to 638 (i = 49), 15975 bytes in all. The values run through
    // the full byte range, so a terminal still translating or interpreting control characters
    // would alter the data.
    for (int i = 0; i < 50; ++i) {
        QByteArray piece;
        for (int j = 0; j < 1 + i * 13; ++j)
            piece += char((i * 31 + j) & 0xff);
        QVERIFY(pty.write_master(piece));
        sent += piece;
        // Pauses at i = 0, 10, 20, 30 and 40 let the reader deliver in between, so the data does
        // not all wait until the end.
        if (i % 10 == 0)
            QTest::qWait(20);
    }
    // Waits for at least the sent size, not for equality, so surplus bytes end the wait and fail
    // the comparison below.
    QVERIFY(rec.wait_for([&] { return rec.data().size() >= sent.size(); }));
    QCOMPARE(rec.data(), sent);
    QCOMPARE(rec.contract_violation(), QString());
    double last = 0;
    for (const LinkEvent &e : rec.events) {
        if (e.kind != LinkEvent::Data)
            continue;
        QVERIFY(!e.data.isEmpty());
        QVERIFY(e.timestamp >= last);
        last = e.timestamp;
    }

    // A second connect_ on an open link changes nothing.
    const qsizetype mark = rec.events.size();
    QVERIFY(link->connect_());
    QCOMPARE(rec.reports_since(mark), 0);

    // A pty has no modem lines: they read as all low, reported once.
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().first().toMap(), all_lines_low());
    QCOMPARE(rec.errors(), QStringList());

    // Dropped while open: the reader ends and the port closes without a report.
    link.reset();
    // Polled, because dropping the link does not wait for the reader to end. After disconnect_, by
    // contrast, user_disconnect_is_silent expects the count to be right at once.
    QTRY_COMPARE(pty.port_fd_count(), fds_before);
    QCOMPARE(rec.errors(), QStringList());
}

void TestSerialConnection::user_disconnect_is_silent()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    const int fds_before = pty.port_fd_count();
    auto link = open_link(pty);
    QVERIFY(link);
    LinkRecorder rec(link.get());
    QVERIFY(pty.write_master("before"));
    QVERIFY(rec.wait_for([&] { return rec.data() == "before"; }));

    const qsizetype mark = rec.events.size();
    link->disconnect_();
    QVERIFY(!link->connected());
    QCOMPARE(rec.changed(false), 1);
    // The descriptor and both pipes are closed once the reader has ended.
    QCOMPARE(pty.port_fd_count(), fds_before);
    QTest::qWait(100);
    link->disconnect_();
    // The one report is the change to disconnected from the first call. The pause before gives a
    // late report from the reader time to appear, and the second disconnect_ must add nothing.
    QCOMPARE(rec.reports_since(mark), 1);
    QCOMPARE(link->send("after"), 0);
    QCOMPARE(rec.errors(), QStringList());
}

void TestSerialConnection::lost_device_closes_once_data()
{
    QTest::addColumn<bool>("user_disconnects");
    QTest::newRow("device gone") << false;
    QTest::newRow("device gone while the user disconnects") << true;
}

void TestSerialConnection::lost_device_closes_once()
{
    QFETCH(bool, user_disconnects);
    PtyPair pty;
    QVERIFY(pty.ok());
    const int fds_before = pty.port_fd_count();
    auto link = open_link(pty);
    QVERIFY(link);
    LinkRecorder rec(link.get());

    // Closing the master hangs up the slave, which to the reader looks like a device being
    // unplugged.
    pty.close_master();
    if (user_disconnects) {
        QTest::qWait(5); // let the reader see the hang-up
        link->disconnect_();
    }
    QVERIFY(rec.wait_for([&] { return rec.changed(false) == 1; }));
    // Time for a wrong second report to arrive; without it the count of one could be checked too
    // early.
    QTest::qWait(200);
    QCOMPARE(rec.changed(false), 1);
    QVERIFY(!link->connected());
    if (!user_disconnects)
        QCOMPARE(rec.errors().size(), 1);
    // When the user disconnects during the hang-up, either side may win the race, so no error or
    // one is right, but never two.
    QVERIFY(rec.errors().size() <= 1);
    // The device and both pipes are closed.
    QTRY_COMPARE(pty.port_fd_count(), fds_before);

    const qsizetype mark = rec.events.size();
    link->disconnect_();
    QCOMPARE(rec.events.size(), mark);
}

void TestSerialConnection::stalled_write_reports_bytes_written()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto link = open_link(pty, 4000000);
    QVERIFY(link);
    LinkRecorder rec(link.get());
    // An empty write returns 0 without an error; the full error list compared below would show
    // one.
    QCOMPARE(link->send(QByteArray()), 0);

    // The master never reads, so the pty fills and the write stalls.
    QByteArray data(300000, '\0');
    // A period of 251 does not divide the usual power-of-two buffer sizes: shifted by 4096 bytes
    // the pattern is off by 80, so a lost or repeated block cannot go unnoticed.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i % 251);
    const int written = link->send(data);
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("Write timeout")});
    QVERIFY(written > 0);
    QVERIFY(written < data.size());
    const QByteArray arrived = pty.drain_master();
    // The returned count must be exactly what reached the other side, as a caller can resume from
    // it only if it is neither too high nor too low.
    QCOMPARE(arrived.size(), qsizetype(written));
    QVERIFY(arrived == data.left(written));
    QVERIFY(link->connected());
}

void TestSerialConnection::write_timeout_grows_with_size_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("baud");
    QTest::addColumn<double>("seconds");
    // The expected values follow 20 * size / baud, twice the time for ten bits per byte, with at
    // least 1 second. 5760 bytes at 115200 give exactly 1.0, 100000 bytes give 17.3611, and 10
    // bytes at rate 0, taken as 1, give 200.
    QTest::newRow("short write gets the floor") << 5760 << 115200 << 1.0;
    QTest::newRow("large write") << 100000 << 115200 << 17.3611;
    QTest::newRow("slow line") << 4096 << 9600 << 8.5333;
    QTest::newRow("zero rate divides as 1") << 10 << 0 << 200.0;
}

void TestSerialConnection::write_timeout_grows_with_size()
{
    QFETCH(int, size);
    QFETCH(int, baud);
    QFETCH(double, seconds);
    QVERIFY(qAbs(SerialConnection::write_timeout_for(size, baud) - seconds) < 0.001);
}

void TestSerialConnection::modem_lines_without_hardware()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialConnection closed;
    LinkRecorder closed_rec(&closed);
    closed.set_dtr(true);
    closed.set_rts(true);
    closed.set_xonxoff(true);
    // On a closed link the setters neither report an error nor announce a change.
    QCOMPARE(closed_rec.events.size(), 0);

    auto link = open_link(pty);
    QVERIFY(link);
    LinkRecorder rec(link.get());
    // A pty refuses the modem-line requests: reported, and the link goes on.
    link->set_dtr(true);
    link->set_rts(false);
    QCOMPARE(rec.errors(), (QStringList{NOT_A_TTY, NOT_A_TTY}));
    QVERIFY(link->connected());
    QVERIFY(pty.write_master("still here"));
    QVERIFY(rec.wait_for([&] { return rec.data() == "still here"; }));
    QCOMPARE(rec.count(LinkEvent::Changed), 0);
}

void TestSerialConnection::port_held_elsewhere_is_refused_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("another link") << "link";
    QTest::newRow("a program taking the lock") << "flock";
    // Refused by the kernel, or for root by asking the port's state.
    QTest::newRow("a program setting exclusive mode") << "exclusive";
}

// One port, one holder: a second open is refused with an error naming the
// port, builds no link and leaves the holder's line settings and traffic
// alone; once the holder lets go, a new link opens the port.
void TestSerialConnection::port_held_elsewhere_is_refused()
{
    QFETCH(QString, holder);

    PtyPair pty;
    QVERIFY(pty.ok());
    const int fds_before = pty.port_fd_count();
    std::unique_ptr<SerialConnection> first;
    UniqueFd program;
    if (holder == QLatin1String("link")) {
        first = open_link(pty);
        QVERIFY(first);
    } else {
        // O_NOCTTY keeps the port from becoming the test's controlling terminal. A flock belongs
        // to the open file description, so a lock taken through this separate open conflicts with
        // the link's even within one process.
        program = UniqueFd(::open(pty.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(program.fd >= 0);
        if (holder == QLatin1String("flock"))
            QCOMPARE(::flock(program.fd, LOCK_EX | LOCK_NB), 0);
        else
            QCOMPARE(ioctl(program.fd, TIOCEXCL), 0);
    }
    const termios held = pty.slave_attributes();

    SerialConnection second;
    second.set_port(pty.path);
    // Rate and parity differ from what open_link gives the holder, so settings applied before the
    // refusal would show in c_cflag.
    second.set_baudrate(9600);
    second.set_parity(QStringLiteral("Odd"));
    LinkRecorder refused(&second);
    QVERIFY(!connect_on_worker(second));
    QCOMPARE(refused.errors(),
             QStringList{QStringLiteral("Serial port %1 is in use by another program.").arg(pty.path)});
    QCOMPARE(refused.count(LinkEvent::Changed), 0);
    QVERIFY(!second.connected());
    QCOMPARE(second.send("lost?"), 0);
    const termios after = pty.slave_attributes();
    QCOMPARE(after.c_cflag, held.c_cflag);
    QCOMPARE(after.c_iflag, held.c_iflag);
    QCOMPARE(after.c_lflag, held.c_lflag);

    if (first) {
        // The holder goes on both ways, nothing taken by the refused open.
        LinkRecorder rec(first.get());
        QVERIFY(pty.write_master("to the holder"));
        QVERIFY(rec.wait_for([&] { return rec.data() == "to the holder"; }));
        QCOMPARE(first->send("from the holder"), 15);
        // The exact match also proves that "lost?", sent on the refused link, never reached the
        // line.
        QCOMPARE(pty.drain_master(), QByteArray("from the holder"));
        QCOMPARE(rec.errors(), QStringList());
        first->disconnect_();
    } else {
        // Exclusive mode belongs to the terminal, not to the descriptor. The pair's slave
        // descriptor keeps the terminal alive, so closing the program's descriptor alone would
        // leave the port locked.
        if (holder == QLatin1String("exclusive"))
            QCOMPARE(ioctl(program.fd, TIOCNXCL), 0);
        // Assigning an empty UniqueFd closes the program's descriptor, and with it the flock is
        // released.
        program = UniqueFd();
    }

    auto next = open_link(pty);
    QVERIFY(next);
    LinkRecorder rec(next.get());
    QVERIFY(pty.write_master("to the next"));
    QVERIFY(rec.wait_for([&] { return rec.data() == "to the next"; }));
    next.reset();
    first.reset();
    QTRY_COMPARE(pty.port_fd_count(), fds_before);
}

// Creates a QCoreApplication, so the waits have an event loop but no display is needed. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSerialConnection)
#include "tst_serial_conn.moc"
