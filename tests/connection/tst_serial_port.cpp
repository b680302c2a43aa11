/*
 * Runs SerialPort against a pseudo-terminal pair instead of real hardware: the port works on the
 * slave end while the test plays the device on the master end. Each test that needs a pair builds
 * its own, wraps the slave with open_port and calls apply_settings before any traffic, so no state
 * carries over between tests. Settings are verified by reading the slave's attributes back, not by
 * asking the port. Two tests close the port from a second thread while a read or write is blocked.
 * Rate refusal and port listing need no terminal at all.
 */
#include "connection/serial_port.h"
#include "connection/serial_speed.h"
#include "connection/pty_pair.h"
#include "split_speed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>

#include <memory>
#include <thread>

using namespace korvane;
using korvane::test::PtyPair;

// Test table cells are stored by meta type, so these declarations let the enums serve as columns
// in addColumn and QFETCH.
Q_DECLARE_METATYPE(korvane::Parity)
Q_DECLARE_METATYPE(korvane::StopBits)

namespace {

// Opens the slave the way the connection does and hands it to a port.
std::unique_ptr<SerialPort> open_port(const PtyPair &pty, int baud = 115200)
{
    auto port = std::make_unique<SerialPort>();
    port->set_port(pty.path);
    port->set_baudrate(baud);
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // calls on the descriptor from blocking in the kernel.
    port->take_over(::open(pty.path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    return port;
}

} // namespace

class TestSerialPort : public QObject {
    Q_OBJECT

private slots:
    void line_settings_data();
    void line_settings();
    void exact_and_standard_rates();
    void refuses_non_positive_rates_data();
    void refuses_non_positive_rates();
    void reads_what_is_waiting();
    void idle_read_times_out_empty();
    void close_wakes_blocked_read();
    void stalled_write_reports_count_written();
    void close_ends_blocked_write_early();
    void hung_up_device_fails_read();
    void lists_ports_from_sysfs_without_opening();
};

void TestSerialPort::line_settings_data()
{
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<StopBits>("stopbits");
    QTest::addColumn<bool>("rtscts");
    QTest::addColumn<uint>("expected");

    // A pseudo-terminal forces CS8 and clears PARENB itself, so only the
    // bits it keeps are compared.
    QTest::newRow("none 1") << Parity::None << StopBits::One << false << 0u;
    QTest::newRow("odd 2") << Parity::Odd << StopBits::Two << false << uint(PARODD | CSTOPB);
    // Even parity differs from no parity only in PARENB, which is not compared, so zero is
    // expected here too; the row still shows that a leftover PARODD is cleared.
    QTest::newRow("even 1") << Parity::Even << StopBits::One << false << 0u;
    QTest::newRow("mark 1") << Parity::Mark << StopBits::One << false << uint(PARODD | CMSPAR);
    // Space parity is CMSPAR without PARODD. termios has no setting for 1.5 stop bits, so the same
    // CSTOPB as for two is expected.
    QTest::newRow("space 1.5") << Parity::Space << StopBits::OnePointFive << false
                               << uint(CMSPAR | CSTOPB);
    QTest::newRow("rtscts") << Parity::None << StopBits::One << true << uint(CRTSCTS);
}

void TestSerialPort::line_settings()
{
    QFETCH(Parity, parity);
    QFETCH(StopBits, stopbits);
    QFETCH(bool, rtscts);
    QFETCH(uint, expected);

    PtyPair pty;
    QVERIFY(pty.ok());
    // The slave starts with all the compared control bits set, so a port that only switched bits
    // on would fail: "none 1" must bring all four down to 0.
    QVERIFY(pty.preset_slave(PARODD | CMSPAR | CSTOPB | CRTSCTS, 0, IXON | IXOFF | IXANY));

    auto port = open_port(pty);
    port->set_parity(parity);
    port->set_stopbits(stopbits);
    port->set_rtscts(rtscts);
    port->apply_settings();

    const termios t = pty.slave_attributes();
    QCOMPARE(uint(t.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS)), expected);
    QVERIFY(t.c_cflag & CLOCAL);
    QVERIFY(t.c_cflag & CREAD);
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(t.c_oflag & (OPOST | ONLCR | OCRNL), tcflag_t(0));
    QCOMPARE(t.c_iflag & (INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY), tcflag_t(0));
    // With both at 0 a read returns at once with whatever is there, so any waiting has to happen
    // outside the terminal driver.
    QCOMPARE(int(t.c_cc[VMIN]), 0);
    QCOMPARE(int(t.c_cc[VTIME]), 0);

    port->set_xonxoff(true); // applies again on an open port
    QCOMPARE(pty.slave_attributes().c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
}

void TestSerialPort::exact_and_standard_rates()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    // Each step starts from a line whose input side runs at a rate of its
    // own, as some drivers leave it: the input side must follow the new rate.
    QCOMPARE(test::set_split_speed(pty.slave, 19200, 31250), 0);
    // 250000 has no B constant in termios, so this step covers a rate that must be set as a plain
    // number.
    auto port = open_port(pty, 250000);
    port->apply_settings();
    unsigned out = 0, in = 0;
    QCOMPARE(detail::read_exact_speed(pty.slave, out, in), 0);
    QCOMPARE(out, 250000u);
    QCOMPARE(in, 250000u);

    QCOMPARE(test::set_split_speed(pty.slave, 250000, 31250), 0);
    port->set_baudrate(9600);
    port->apply_settings();
    QCOMPARE(detail::read_exact_speed(pty.slave, out, in), 0);
    QCOMPARE(out, 9600u);
    QCOMPARE(in, 9600u);
    const termios t = pty.slave_attributes();
    // A standard rate must also be visible through the classic termios call, not just as an exact
    // number.
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
}

void TestSerialPort::refuses_non_positive_rates_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("zero would hang up the line") << 0;
    QTest::newRow("negative") << -9600;
}

void TestSerialPort::refuses_non_positive_rates()
{
    QFETCH(int, baud);
    SerialPort port;
    try {
        port.set_baudrate(baud);
        QFAIL("rate accepted");
    } catch (const ValueError &e) {
        QCOMPARE(e.message(), QStringLiteral("Not a valid baudrate: %1").arg(baud));
    }
    // A refused rate leaves the old one in place, here the 9600 a new port starts with.
    QCOMPARE(port.baudrate(), 9600);
}

void TestSerialPort::reads_what_is_waiting()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto port = open_port(pty);
    port->apply_settings();
    // The explicit length keeps the trailing NUL: 5 letters, CR, LF, 0x13 and 0x00 make 9. 0x13 is
    // XOFF, which IXON would swallow, and ICRNL would turn the CR into LF.
    QVERIFY(pty.write_master(QByteArray("hello\r\n\x13\x00", 9)));
    QTRY_COMPARE(port->in_waiting(), qint64(9));
    QCOMPARE(port->read(port->in_waiting()), QByteArray("hello\r\n\x13\x00", 9));
    QCOMPARE(port->in_waiting(), qint64(0));
}

void TestSerialPort::idle_read_times_out_empty()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto port = open_port(pty);
    port->apply_settings();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(port->read(1), QByteArray());
    // No read timeout is set here, so the port's default applies; the lower bound shows that the
    // read really waited instead of returning empty at once.
    QVERIFY(timer.elapsed() >= 9);
    QVERIFY(timer.elapsed() < 1000);
}

void TestSerialPort::close_wakes_blocked_read()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto port = open_port(pty);
    port->apply_settings();
    // Twice the 5 s limit checked below, so a read that merely ran into its timeout cannot pass.
    port->set_read_timeout(10.0);

    QElapsedTimer timer;
    timer.start();
    std::thread closer([&] {
        QThread::msleep(50);
        port->close();
    });
    const QByteArray got = port->read(1);
    // Join before the checks: a failing one returns from the test, and destroying a joinable
    // std::thread ends the program.
    closer.join();
    QVERIFY(got.isEmpty());
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!port->is_open());
    // A read cut short by close returns empty, but one started on a closed port throws.
    QVERIFY_THROWS_EXCEPTION(SerialError, port->read(1));
}

void TestSerialPort::stalled_write_reports_count_written()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto port = open_port(pty, 4000000);
    port->apply_settings();
    port->set_write_timeout(0.3);
    QByteArray data(1 << 20, '\0');
    // As 7 is odd, the pattern (0, 7, 14, ...) repeats only after 256 bytes, so lost or repeated
    // data shows up unless its length is a multiple of 256.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);

    qint64 written = -1;
    try {
        port->write(data); // the master never reads, so the pty fills up
        QFAIL("write finished on a stalled port");
    } catch (const SerialWriteError &e) {
        QCOMPARE(e.message(), QStringLiteral("Write timeout"));
        written = e.written();
    }
    QVERIFY(written > 0);
    QVERIFY(written < data.size());
    const QByteArray arrived = pty.drain_master();
    // The count in the exception must match what reached the master exactly, so that a caller can
    // tell which bytes are still unsent.
    QCOMPARE(arrived.size(), written);
    QVERIFY(arrived == data.left(written));
}

void TestSerialPort::close_ends_blocked_write_early()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto port = open_port(pty);
    port->apply_settings();
    port->set_write_timeout(30.0);

    QElapsedTimer timer;
    timer.start();
    // Close only once the write is under way (its first bytes reach the
    // master), so a slow start on a busy machine cannot close it beforehand.
    std::thread closer([&] {
        pollfd p{pty.master, POLLIN, 0};
        ::poll(&p, 1, 10000);
        // Gives the write time to fill the terminal's buffer and block before the close.
        QThread::msleep(100);
        port->close();
    });
    const QByteArray data(1 << 20, 'x');
    qint64 written = -1;
    try {
        // Unlike a timeout, a close during the write is no error: the call returns the count
        // written so far.
        written = port->write(data);
    } catch (const SerialError &e) {
        closer.join();
        QFAIL(qPrintable(e.message()));
    }
    closer.join();
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY(written > 0);
    QVERIFY(written < data.size());
    QCOMPARE(pty.drain_master().size(), written);
}

void TestSerialPort::hung_up_device_fails_read()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto port = open_port(pty);
    port->apply_settings();
    // Hanging up makes the slave poll as ready while a read yields nothing. The port must report
    // that as an error, since an empty result would look like an ordinary timeout.
    pty.close_master();
    try {
        port->read(1);
        QFAIL("read on a hung-up device succeeded");
    } catch (const SerialError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("device reports readiness to read but returned no data "
                                "(device disconnected or multiple access on port?)"));
    }
}

// A fake class/tty tree: only entries with a device behind them count, and a
// UART slot whose type reads 0 has no chip. Nothing is opened, so the /dev
// paths need not exist.
void TestSerialPort::lists_ports_from_sysfs_without_opening()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir root(tmp.path());
    QVERIFY(root.mkpath("devices/usb1"));
    const auto entry = [&](const QString &name, bool device, const QByteArray &type = {}) {
        QVERIFY(root.mkpath("tty/" + name));
        if (device) // sysfs links the device; a plain folder must do as well
            QVERIFY(name == "ttyACM0" ? QFile::link(root.filePath("devices/usb1"),
                                                      root.filePath("tty/" + name + "/device"))
                                      : root.mkpath("tty/" + name + "/device"));
        // A null type means no type file at all, as for ttyUSB0, which must still be listed; that
        // differs from a file that reads 0.
        if (!type.isNull()) {
            QFile f(root.filePath("tty/" + name + "/type"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(type);
        }
    };
    entry("ttyUSB0", true);
    entry("ttyu0", true);        // sorts after ttyUSB0 by character code
    entry("ttyS0", true, "4\n"); // a real 16550A
    entry("ttyS1", true, "0\n"); // reserved slot, no chip
    entry("ttyACM0", true);
    entry("tty0", false);  // virtual console
    entry("ptmx", false);

    // ttyS1 drops out for its type, tty0 and ptmx for having no device. The rest come sorted by
    // character code, "U" (85) before "u" (117).
    QCOMPARE(SerialPort::list_ports(root.filePath("tty"), "/dev"),
             (QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyu0"}));
    // A missing directory gives an empty list, not an error.
    QCOMPARE(SerialPort::list_ports(root.filePath("missing"), "/dev"), QStringList());
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serial_port.moc"
