#include "connection/serial_conn.h"

#include <QFile>
#include <QMutexLocker>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace korvane {

namespace detail {

// Reads one open port until the connection clears the run flag or the port
// fails. It holds the port itself, so the descriptor stays valid while a pass
// runs and is released when the loop ends.
class SerialReaderThread : public ReaderThread {
public:
    explicit SerialReaderThread(std::shared_ptr<SerialPort> port)
        : m_port(std::move(port)) {}

protected:
    void read_loop() override
    {
        // Held only while the loop runs, so the descriptor closes as soon as
        // nobody else holds the port.
        const std::shared_ptr<SerialPort> port = std::move(m_port);
        std::optional<int> previous;
        // Set once the driver says it has no modem lines at all.
        bool lines_missing = false;
        // Everything waiting is read in one call into this buffer and
        // delivered as one chunk of exactly its size.
        std::vector<char> scratch(static_cast<size_t>(READ_MAX));
        while (_running && port->is_open()) {
            qint64 got = 0;
            try {
                // Chunks read so far wake the window before the pass waits.
                got = port->read_waiting(scratch.data(), READ_MAX, [this] { flush_deliveries(); });
            } catch (const SerialError &e) {
                report_error(e.message());
                break;
            }
            if (got > 0)
                deliver_batched(QByteArray(scratch.data(), got));
            // One read of the lines a pass; the map is built only on a change.
            const int lines = input_lines(*port, lines_missing);
            if (previous != lines) {
                emit status_lines_changed({{QStringLiteral("CTS"), bool(lines & TIOCM_CTS)},
                                           {QStringLiteral("DSR"), bool(lines & TIOCM_DSR)},
                                           {QStringLiteral("RI"), bool(lines & TIOCM_RI)},
                                           {QStringLiteral("DCD"), bool(lines & TIOCM_CD)}});
                previous = lines;
            }
        }
    }

private:
    // A pass reads at most this much; a device hands over less at once.
    static constexpr qint64 READ_MAX = 64 * 1024;

    // The four input lines' bits; all low where the device has none. A
    // driver without the request at all (ENOTTY, a pseudo-terminal) never
    // grows it, so it is not asked again: under a flood that refused call
    // would cost a quarter of the reader's time.
    static int input_lines(const SerialPort &port, bool &missing)
    {
        int bits = 0;
        if (missing)
            return 0;
        if (const int err = port.read_modem_bits(bits)) {
            missing = err == ENOTTY;
            return 0;
        }
        return bits & (TIOCM_CTS | TIOCM_DSR | TIOCM_RI | TIOCM_CD);
    }

    std::shared_ptr<SerialPort> m_port;
};

} // namespace detail

namespace {

int databits_of(int databits)
{
    return databits >= 5 && databits <= 8 ? databits : 8;
}

StopBits stopbits_of(const QString &text)
{
    if (text == QLatin1String("1.5"))
        return StopBits::OnePointFive;
    if (text == QLatin1String("2"))
        return StopBits::Two;
    return StopBits::One;
}

Parity parity_of(const QString &name)
{
    if (name == QLatin1String("Odd"))
        return Parity::Odd;
    if (name == QLatin1String("Even"))
        return Parity::Even;
    if (name == QLatin1String("Mark"))
        return Parity::Mark;
    if (name == QLatin1String("Space"))
        return Parity::Space;
    return Parity::None;
}

// Sets CLOCAL and clears HUPCL, so closing the port never hangs up the line.
bool keep_line_on_close(int fd)
{
    termios t {};
    if (tcgetattr(fd, &t) != 0)
        return false;
    t.c_cflag |= CLOCAL;
    t.c_cflag &= ~HUPCL;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

SerialConnection::SerialConnection(QObject *parent)
    : BaseConnection(parent)
{
}

SerialConnection::~SerialConnection()
{
    // Stop the reader before the port closes, so the close is not reported.
    std::unique_ptr<ReaderThread> reader = take_reader();
    if (reader)
        reader->request_stop();
    close_port(false);
    reap_thread(std::move(reader), 0);
}

bool SerialConnection::connect_()
{
    if (_connected)
        return true;
    std::shared_ptr<SerialPort> port;
    try {
        port = connect_posix();
    } catch (const MessageError &e) {
        emit error_occurred(e.message());
        return false;
    }
    _serial.store(port);
    _connected = true;
    emit connection_changed(true);

    auto reader = std::make_unique<detail::SerialReaderThread>(port);
    start_reader(std::move(reader));
    return true;
}

std::shared_ptr<SerialPort> SerialConnection::connect_posix() const
{
    const int fd = ::open(QFile::encodeName(_port).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: another program holds the port with TIOCEXCL.
        throw errno == EBUSY ? SerialError::in_use(_port) : SerialError::from_errno(errno, _port);
    }

    auto port = std::make_shared<SerialPort>();
    port->set_port(_port);
    // From here on the port owns the descriptor and closes it on any failure.
    // It claims the port first, so a port held elsewhere keeps its settings.
    port->take_over(fd);
    if (!keep_line_on_close(fd))
        throw SerialError::from_errno(errno);
    port->set_baudrate(_baudrate);
    port->set_bytesize(databits_of(_databits));
    port->set_stopbits(stopbits_of(_stopbits));
    port->set_parity(parity_of(_parity));
    port->set_rtscts(_flow_control_cts);
    port->set_read_timeout(0.01);
    port->set_write_timeout(10.0);
    port->apply_settings();

    // Devices without modem lines refuse this; the port is usable anyway.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    (void)keep_line_on_close(fd);
    return port;
}

void SerialConnection::close_port(bool restore_attributes)
{
    // Before the descriptor can close.
    unwatch_writable();
    std::shared_ptr<SerialPort> port = _serial.exchange(nullptr);
    if (!port)
        return;
    if (restore_attributes)
        (void)keep_line_on_close(port->fd());
    port->close();
}

void SerialConnection::disconnect_()
{
    if (!_connected)
        return;
    std::unique_ptr<ReaderThread> reader = take_reader();
    if (reader)
        reader->request_stop();
    close_port(true);
    reap_thread(std::move(reader), 1000);
    flush_pending();
    _connected = false;
    emit connection_changed(false);
}

void SerialConnection::on_link_lost()
{
    close_port(false);
}

double SerialConnection::write_timeout_for(qsizetype size, int baudrate)
{
    return std::max(1.0, 10.0 * double(size) * 2.0 / double(std::max(baudrate, 1)));
}

int SerialConnection::send(const QByteArray &data)
{
    QMutexLocker lock(&_mutex);
    const std::shared_ptr<SerialPort> port = _serial.load();
    if (!port || !port->is_open() || data.isEmpty())
        return 0;
    port->set_write_timeout(write_timeout_for(data.size(), _baudrate));
    try {
        return int(port->write(data));
    } catch (const SerialWriteError &e) {
        emit error_occurred(e.message());
        return int(e.written());
    } catch (const SerialError &e) {
        emit error_occurred(e.message());
        return 0;
    }
}

qint64 SerialConnection::send_now(QByteArrayView data)
{
    const std::shared_ptr<SerialPort> port = _serial.load();
    if (!port || !port->is_open())
        return -1;
    if (data.isEmpty())
        return 0;
    std::unique_lock lock(_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        writable_after(5);
        return 0;
    }
    try {
        const qint64 n = port->write_now(data);
        if (n < data.size())
            watch_writable(port->fd());
        return n;
    } catch (const SerialError &e) {
        emit error_occurred(e.message());
        return -1;
    }
}

void SerialConnection::report_send_stall(qint64, qint64)
{
    emit error_occurred(QStringLiteral("Write timeout"));
}

qint64 SerialConnection::output_pending() const
{
    const std::shared_ptr<SerialPort> port = _serial.load();
    if (!port || !port->is_open())
        return 0;
    try {
        return port->out_waiting();
    } catch (const SerialError &) {
        return 0;
    }
}

void SerialConnection::on_open_port(const std::function<void(SerialPort &)> &action)
{
    const std::shared_ptr<SerialPort> port = _serial.load();
    if (!port || !port->is_open())
        return; // not remembered: the next connect_ starts from the defaults
    try {
        action(*port);
    } catch (const SerialError &e) {
        emit error_occurred(e.message());
    }
}

void SerialConnection::set_dtr(bool state)
{
    on_open_port([state](SerialPort &port) { port.set_dtr(state); });
}

void SerialConnection::set_rts(bool state)
{
    on_open_port([state](SerialPort &port) { port.set_rts(state); });
}

void SerialConnection::set_xonxoff(bool enabled)
{
    on_open_port([enabled](SerialPort &port) { port.set_xonxoff(enabled); });
}

QString SerialConnection::connection_info() const
{
    return QStringLiteral("%1 b:%2 d:%3 s:%4 p:%5")
        .arg(_port, QString::number(_baudrate), QString::number(_databits), _stopbits, _parity);
}

QStringList SerialConnection::scan_ports()
{
    return SerialPort::list_ports();
}

} // namespace korvane
