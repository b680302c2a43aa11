#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

struct termios;

namespace korvane {

// A failure of the serial port layer; the text is shown to the user as is.
class SerialError : public MessageError {
public:
    explicit SerialError(QString message, int error_number = 0)
        : MessageError(std::move(message)), m_errno(error_number) {}
    // "[Errno N] message"; with a path, followed by ": 'path'".
    static SerialError from_errno(int error_number);
    static SerialError from_errno(int error_number, const QString &path);
    // The port is held exclusively by another program (or another link).
    static SerialError in_use(const QString &path);
    int error_number() const noexcept { return m_errno; }

private:
    int m_errno;
};

// A write that failed part-way; `written` bytes did reach the port.
class SerialWriteError : public SerialError {
public:
    SerialWriteError(QString message, qint64 written)
        : SerialError(std::move(message)), m_written(written) {}
    qint64 written() const noexcept { return m_written; }

private:
    qint64 m_written;
};

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OnePointFive, Two };

// A serial port on a descriptor that the caller opened itself (POSIX termios;
// it never opens the device and never touches DTR or RTS on its own).
//
// The connection sets the line settings, hands over the descriptor with
// take_over(), then applies them. Afterwards the reader thread reads and polls
// the modem lines while the interface thread writes, switches lines or
// closes, all without a common lock. close() only marks the port closed and
// wakes a blocked read or write through the abort pipes; the descriptors are
// released by the destructor, so each user holds the port through a
// shared_ptr and the descriptor outlives every call still running on it.
class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Settings; they reach the line with apply_settings().
    void set_port(const QString &path) { m_port = path; }
    QString port() const { return m_port; }
    // A rate of 0 or less is refused with "Not a valid baudrate: N" (ValueError).
    void set_baudrate(int baud);
    int baudrate() const { return m_baudrate; }
    void set_bytesize(int bits); // 5 to 8; anything else is a ValueError
    void set_stopbits(StopBits stopbits) { m_stopbits = stopbits; }
    void set_parity(Parity parity) { m_parity = parity; }
    void set_rtscts(bool on) { m_rtscts = on; }
    void set_read_timeout(double seconds) { m_read_timeout = seconds; }
    // Used by the next write; the line settings are not applied again.
    void set_write_timeout(double seconds) { m_write_timeout = seconds; }
    double write_timeout() const { return m_write_timeout; }
    // Switches XON/XOFF; on an open port the settings are applied again.
    void set_xonxoff(bool on);

    // Takes ownership of `fd` (closed by the destructor from now on, also
    // when this throws), claims the port for itself alone, creates the two
    // abort pipes and marks the port open. A port another program holds is
    // refused with SerialError::in_use before its settings are touched.
    void take_over(int fd);
    // Writes the settings to the descriptor (termios2 for exact rates).
    void apply_settings();

    bool is_open() const { return m_open.load(); }
    int fd() const { return m_fd; } // -1 before take_over()

    qint64 in_waiting() const;
    // Up to `count` bytes within the read time-out; fewer (or none) when it
    // passes or close() aborts the wait.
    QByteArray read(qint64 count);
    // What is waiting, up to `max` bytes, into `out` in one read; when
    // nothing is, one byte within the read time-out, as read(1). Returns the
    // count (0: nothing came). Under a flood this is one system call (the
    // descriptor is non-blocking, as the connection opens it).
    // `before_wait` runs when it is about to wait.
    qint64 read_waiting(char *out, qint64 max, const std::function<void()> &before_wait = {});
    // All of `data` within the write time-out; throws SerialWriteError with
    // the count written so far on a time-out or a failed write. A close()
    // ends the wait early and returns the count so far.
    qint64 write(const QByteArray &data);
    // What the port takes now without waiting (0 when its buffer is full);
    // throws SerialError on a failed write.
    qint64 write_now(QByteArrayView data);
    // Bytes written that the port has not sent on the line yet.
    qint64 out_waiting() const;

    bool cts() const;
    bool dsr() const;
    bool ri() const;
    bool cd() const;
    // All modem line bits (TIOCM_*) in one read.
    int modem_bits() const;
    // As modem_bits, without an exception, for a caller that asks on every
    // pass: 0, or the error number (ENOTTY: the device has no modem lines).
    int read_modem_bits(int &bits) const noexcept;
    void set_dtr(bool on);
    void set_rts(bool on);

    // Marks the port closed, gives up the claim on it, so another program
    // may open it at once, and wakes any read or write waiting on it.
    void close();

    // Device paths of the machine's serial ports, sorted by character code.
    // Read from sysfs without opening any device: opening an on-board UART
    // to probe it pulses DTR and RTS, which can reset a board wired to it.
    // The roots are parameters so a test can point them at a fake tree.
    static QStringList list_ports(const QString &sysfs_tty = QStringLiteral("/sys/class/tty"),
                                  const QString &dev_dir = QStringLiteral("/dev"));

private:
    void check_open() const;
    // Throws `error_number` unless the port still holds `before` after a
    // refused change (an EINVAL for settings the device cannot take).
    void refuse_unless_unchanged(int error_number, const termios &before) const;
    // A byte count the driver keeps (FIONREAD, TIOCOUTQ).
    qint64 queued_bytes(unsigned long request) const;
    void set_modem_bit(int bit, bool on);
    void claim();
    void release_claim();

    QString m_port;
    int m_baudrate = 9600;
    int m_bytesize = 8;
    StopBits m_stopbits = StopBits::One;
    Parity m_parity = Parity::None;
    bool m_rtscts = false;
    bool m_xonxoff = false;
    double m_read_timeout = 0.01;
    double m_write_timeout = 10.0;

    int m_fd = -1;
    int m_read_abort[2] = {-1, -1};
    int m_write_abort[2] = {-1, -1};
    std::atomic<bool> m_open{false};
    bool m_locked = false;    // holds the advisory lock on the device
    bool m_exclusive = false; // set TIOCEXCL on the device
};

} // namespace korvane
