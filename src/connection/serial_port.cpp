/*
 * Drives one terminal device through a descriptor opened elsewhere: take_over claims it and makes
 * two wake-up pipes, the setters store line settings, and apply_settings sends them in one
 * request. Reads and writes try the device first or poll it together with a pipe, so a close from
 * another thread ends a wait. The close only clears m_open, gives up the claim and writes to the
 * pipes; the descriptors stay valid until the destructor runs, so a thread still inside a call
 * never meets a reused number. Failures are thrown as SerialError, except in read_modem_bits,
 * which returns the error number.
 */
#include "connection/serial_port.h"

#include "connection/base.h"
#include "connection/serial_speed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

const char NOT_OPEN[] = "Attempting to use a port that is not open";
const char NO_DATA[] = "device reports readiness to read but returned no data "
                       "(device disconnected or multiple access on port?)";

struct SpeedConstant {
    int baud;
    speed_t constant;
};

// Rates with a termios constant. A rate not listed, such as 250000, makes standard_speed return
// false, and apply_settings then asks for the exact number instead.
const SpeedConstant SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// B0 is deliberately absent: it hangs up the line.
bool standard_speed(int baud, speed_t &out)
{
    for (const auto &s : SPEEDS) {
        if (s.baud == baud) {
            out = s.constant;
            return true;
        }
    }
    return false;
}

// Errors that mean "not now" rather than a broken port. EINTR is among them, so a caller that
// wants to repeat at once after a signal has to test for it first, as write_now does.
bool retryable(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EALREADY || e == EINPROGRESS || e == EINTR;
}

// Milliseconds left until `deadline`, rounded up so a wait never ends early.
int ms_left(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    // With 0.2 ms left this gives 1; rounding down would give 0 and turn the poll into a busy loop
    // until the deadline.
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
}

// Empties an abort pipe after a wake-up. The pipe is non-blocking, so an empty one ends the loop
// with EAGAIN instead of hanging; only an interrupted read is repeated.
void drain(int fd)
{
    char sink[1000];
    while (::read(fd, sink, sizeof sink) < 0 && errno == EINTR) {
    }
}

// Compares field by field, since a raw memory compare would also see padding. The speeds are read
// through the accessors because they need not be part of the flag words.
bool same_attributes(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
        && a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc)
        && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    // The -1 makes a second call on the same variable harmless.
    fd = -1;
}

} // namespace

SerialError SerialError::from_errno(int error_number)
{
    return SerialError(
        QStringLiteral("[Errno %1] %2").arg(error_number).arg(system_error_text(error_number)),
        error_number);
}

SerialError SerialError::from_errno(int error_number, const QString &path)
{
    return SerialError(from_errno(error_number).message() + QStringLiteral(": '%1'").arg(path),
                       error_number);
}

SerialError SerialError::in_use(const QString &path)
{
    return SerialError(QStringLiteral("Serial port %1 is in use by another program.").arg(path),
                       EBUSY);
}

SerialPort::~SerialPort()
{
    // Comes first because giving up the claim needs m_fd still open. After a close() it finds
    // nothing left to undo.
    release_claim();
    close_fd(m_read_abort[0]);
    close_fd(m_read_abort[1]);
    close_fd(m_write_abort[0]);
    close_fd(m_write_abort[1]);
    close_fd(m_fd);
}

void SerialPort::set_baudrate(int baud)
{
    if (baud <= 0)
        throw ValueError(QStringLiteral("Not a valid baudrate: %1").arg(baud));
    m_baudrate = baud;
}

void SerialPort::set_bytesize(int bits)
{
    // apply_settings uses the stored value as an array index (bits - 5), so nothing outside 5 to 8
    // may get in.
    if (bits < 5 || bits > 8)
        throw ValueError(QStringLiteral("Not a valid byte size: %1").arg(bits));
    m_bytesize = bits;
}

void SerialPort::set_xonxoff(bool on)
{
    m_xonxoff = on;
    // Takes effect at once on an open port; otherwise the value waits for the next apply_settings.
    if (is_open())
        apply_settings();
}

void SerialPort::take_over(int fd)
{
    // Stored before anything can throw, so the destructor closes the descriptor when the claim or
    // a pipe fails.
    m_fd = fd;
    claim();
    // Non-blocking at both ends: drain must not hang on an empty pipe, nor close() on a full one.
    for (int *ends : {m_read_abort, m_write_abort}) {
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw SerialError::from_errno(errno);
    }
    m_open = true;
}

// Other terminal programs take the same advisory lock; TIOCEXCL also keeps
// out those that only open the device. Anything but a terminal is refused
// right after, so it is not locked: /dev/null is shared by every process.
void SerialPort::claim()
{
    if (!::isatty(m_fd))
        return;
    // LOCK_NB makes a held lock fail at once instead of waiting for the holder to leave.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        m_locked = true;
    else if (errno == EWOULDBLOCK)
        throw SerialError::in_use(m_port);
    // Any other refusal (a device without lock support) leaves the port usable.
#ifdef TIOCGEXCL
    // Root gets through TIOCEXCL, so it is asked for as well.
    int exclusive = 0;
    // Has to be asked before TIOCEXCL is set below, or the port would see its own flag and report
    // itself as in use.
    if (ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        throw SerialError::in_use(m_port);
#endif
    // A refusal is not an error; it only leaves nothing for release_claim to undo.
    m_exclusive = ioctl(m_fd, TIOCEXCL) == 0;
}

// Only what this port set is undone: a refused port leaves the holder's
// claim as it was.
void SerialPort::release_claim()
{
    // The exchange clears the flag as it is read, so close() and the destructor can both call this
    // and the request goes out once.
    if (std::exchange(m_exclusive, false))
        (void)ioctl(m_fd, TIOCNXCL);
    if (std::exchange(m_locked, false))
        (void)::flock(m_fd, LOCK_UN);
}

void SerialPort::apply_settings()
{
    check_open();
    termios orig {};
    if (tcgetattr(m_fd, &orig) != 0)
        throw SerialError::from_errno(errno);
    // Edits a copy of the current attributes, so bits not named below keep their state, and `orig`
    // remains for the comparisons at the end.
    termios t = orig;

    t.c_cflag |= CLOCAL | CREAD;
    // The size is a field of several bits, so the old value must be cleared before the new one is
    // or-ed in. For 7 data bits the index is 2, which picks CS7.
    t.c_cflag &= ~CSIZE;
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[m_bytesize - 5];
    // POSIX has no 1.5 stop bits; such a port sends 2.
    if (m_stopbits == StopBits::One)
        t.c_cflag &= ~CSTOPB;
    else
        t.c_cflag |= CSTOPB;
    if (m_rtscts)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;

    // Cleared first, so None needs no bits of its own. CMSPAR makes the parity bit constant: with
    // PARODD it is always 1 (mark), without it always 0 (space).
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (m_parity) {
    case Parity::None: break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Mark: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    }

    // Raw input: no line editing, no echo, and a byte such as 0x03 arrives as data instead of
    // raising a signal.
    t.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | ECHOCTL | ECHOKE);
    t.c_oflag &= ~(OPOST | ONLCR | OCRNL);
    // Keeps received bytes as they came: ISTRIP would cut the eighth bit, and PARMRK would double
    // a received 0xFF.
    t.c_iflag &= ~(INLCR | IGNCR | ICRNL | IGNBRK | IUCLC | PARMRK | INPCK | ISTRIP);
    if (m_xonxoff)
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at 0 a read never waits for data and may return 0 when nothing is there. Waiting
    // is left to poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    // Only a starting value: standard_speed overwrites it on a match, and without one it is not
    // used.
    speed_t speed = B38400;
    if (!standard_speed(m_baudrate, speed)) {
        // The attributes and the rate in one request: through a standard
        // rate first, the line would run at that rate in between.
        detail::TermFlags flags;
        flags.iflag = t.c_iflag;
        flags.oflag = t.c_oflag;
        flags.cflag = t.c_cflag;
        flags.lflag = t.c_lflag;
        flags.line = t.c_line;
        // Bounded by the shorter of the two arrays, which need not have the same length.
        std::copy_n(t.c_cc, std::min<size_t>(NCCS, sizeof flags.cc), flags.cc);
        if (const int e = detail::set_flags_exact_speed(m_fd, flags, unsigned(m_baudrate)))
            refuse_unless_unchanged(e, orig);
        // Leaves before the tcsetattr below, which would replace the exact rate with a standard
        // one.
        return;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // Input speed follows the output speed; stale input bits from an earlier
    // exact rate would otherwise keep the input side at that rate.
    t.c_cflag &= ~CIBAUD;

    // Sends nothing when nothing would change.
    if (!same_attributes(t, orig) && tcsetattr(m_fd, TCSANOW, &t) != 0)
        refuse_unless_unchanged(errno, orig);
}

// The kernel refuses a request of which the device keeps nothing (a
// pseudo-terminal has no parity and no character size but 8). The port then
// is as close as it gets, as after an open that changed other settings along
// with these, which the kernel lets pass.
void SerialPort::refuse_unless_unchanged(int error_number, const termios &before) const
{
    termios now {};
    // Returns quietly only for EINVAL with the attributes still equal to `before`. Any other
    // error, a failed re-read or a partly changed device throws the first error.
    if (error_number != EINVAL || tcgetattr(m_fd, &now) != 0 || !same_attributes(now, before))
        throw SerialError::from_errno(error_number);
}

void SerialPort::check_open() const
{
    if (!is_open())
        throw SerialError(QString::fromLatin1(NOT_OPEN));
}

qint64 SerialPort::queued_bytes(unsigned long request) const
{
    check_open();
    int n = 0;
    if (ioctl(m_fd, request, &n) != 0)
        throw SerialError::from_errno(errno);
    return n;
}

qint64 SerialPort::in_waiting() const
{
    return queued_bytes(FIONREAD);
}

// Collects up to `count` bytes under one deadline for the whole call, so the result may be short
// or empty without an error.
QByteArray SerialPort::read(qint64 count)
{
    check_open();
    QByteArray out;
    const auto deadline = deadline_after(m_read_timeout);
    while (out.size() < count) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_read_abort[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, ms_left(deadline));
        if (ready < 0 && errno != EINTR)
            throw SerialError(QStringLiteral("read failed: ") + SerialError::from_errno(errno).message());
        if (ready > 0) {
            // Checked before the data, so a close wins over waiting input; bytes collected so far
            // are still returned.
            if (fds[1].revents) {
                drain(m_read_abort[0]);
                break;
            }
            if (!fds[0].revents)
                break;
            const qint64 old = out.size();
            // Grown to full size so the read can write straight into it, then cut back. With count
            // 8, 3 bytes held and 2 arriving, the size goes from 3 to 8 and then to 5.
            out.resize(count);
            ssize_t got = ::read(m_fd, out.data() + old, size_t(count - old));
            // Saved at once, because the resize below may change errno.
            const int e = errno;
            out.resize(old + std::max<ssize_t>(got, 0));
            // Poll reported the port ready, so 0 bytes here means the device is gone, unlike in
            // read_waiting, where no poll came first.
            if (got == 0)
                throw SerialError(QString::fromLatin1(NO_DATA));
            if (got < 0 && !retryable(e))
                throw SerialError(QStringLiteral("read failed: ") + SerialError::from_errno(e).message(), e);
        } else if (ready == 0) {
            break;
        }
        // Also reached after an interrupted poll or a short read, so neither can stretch the call
        // past its deadline.
        if (Clock::now() >= deadline)
            break;
    }
    return out;
}

qint64 SerialPort::read_waiting(char *out, qint64 max, const std::function<void()> &before_wait)
{
    check_open();
    // Tries without polling, which costs one system call per chunk while data is flowing.
    const ssize_t got = ::read(m_fd, out, size_t(max));
    if (got > 0)
        return got;
    const int e = errno;
    if (got < 0 && !retryable(e))
        throw SerialError(QStringLiteral("read failed: ") + SerialError::from_errno(e).message(), e);
    // Nothing waiting (or a device that may be gone: the wait tells).
    if (before_wait)
        before_wait();
    // Waits for a single byte, up to the read timeout. If 100 bytes arrive at once, this call
    // returns 1 and the next one takes the other 99. A timeout or a close gives 0.
    const QByteArray one = read(1);
    if (!one.isEmpty())
        out[0] = one[0];
    return one.size();
}

qint64 SerialPort::write(const QByteArray &data)
{
    check_open();
    const auto deadline = deadline_after(m_write_timeout);
    qint64 done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(m_fd, data.constData() + done, size_t(data.size() - done));
        // Progress goes straight to the next write; the deadline is looked at only when the device
        // takes nothing.
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && !retryable(errno)) {
            // Carries the count that got through: if 6 of 10 bytes were taken before the failure,
            // written() lets send report 6.
            throw SerialWriteError(
                QStringLiteral("write failed: ") + SerialError::from_errno(errno).message(), done);
        }
        const int left = ms_left(deadline);
        if (left <= 0)
            throw SerialWriteError(QStringLiteral("Write timeout"), done);
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_write_abort[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno == EINTR)
            continue;
        // A close ends the write with a short count and no exception.
        if (ready > 0 && fds[1].revents) {
            drain(m_write_abort[0]);
            break;
        }
        if (ready <= 0 || !fds[0].revents)
            throw SerialWriteError(QStringLiteral("Write timeout"), done);
    }
    return done;
}

qint64 SerialPort::write_now(QByteArrayView data)
{
    check_open();
    for (;;) {
        const ssize_t n = ::write(m_fd, data.data(), size_t(data.size()));
        if (n >= 0)
            return n;
        // Tested before retryable, which would also accept EINTR and report a full port although
        // nothing was tried.
        if (errno == EINTR)
            continue;
        if (retryable(errno))
            return 0;
        throw SerialError(QStringLiteral("write failed: ") + SerialError::from_errno(errno).message());
    }
}

qint64 SerialPort::out_waiting() const
{
    return queued_bytes(TIOCOUTQ);
}

int SerialPort::modem_bits() const
{
    check_open();
    int bits = 0;
    if (const int err = read_modem_bits(bits))
        throw SerialError::from_errno(err);
    return bits;
}

// Returns the error instead of throwing, so the reader loop can ask on each pass and single out
// ENOTTY cheaply.
int SerialPort::read_modem_bits(int &bits) const noexcept
{
    if (!m_open)
        return EBADF;
    return ioctl(m_fd, TIOCMGET, &bits) == 0 ? 0 : errno;
}

bool SerialPort::cts() const { return modem_bits() & TIOCM_CTS; }
bool SerialPort::dsr() const { return modem_bits() & TIOCM_DSR; }
bool SerialPort::ri() const { return modem_bits() & TIOCM_RI; }
bool SerialPort::cd() const { return modem_bits() & TIOCM_CD; }

void SerialPort::set_modem_bit(int bit, bool on)
{
    check_open();
    // These requests change only the given bit, so setting DTR leaves RTS alone without reading
    // the lines first.
    if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
        throw SerialError::from_errno(errno);
}

void SerialPort::set_dtr(bool on) { set_modem_bit(TIOCM_DTR, on); }
void SerialPort::set_rts(bool on) { set_modem_bit(TIOCM_RTS, on); }

void SerialPort::close()
{
    // The exchange lets one caller through, even when two threads close at the same time.
    if (!m_open.exchange(false))
        return;
    // Done here rather than in the destructor, so the claim ends even while a reader still holds
    // the port.
    release_claim();
    const char wake = 'x';
    // Best effort: a full pipe already wakes its waiter.
    (void)!::write(m_read_abort[1], &wake, 1);
    (void)!::write(m_write_abort[1], &wake, 1);
}

QStringList SerialPort::list_ports(const QString &sysfs_tty, const QString &dev_dir)
{
    QStringList paths;
    const QDir root(sysfs_tty);
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : names) {
        const QString entry = root.filePath(name);
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!QFileInfo::exists(entry + QStringLiteral("/device")))
            continue;
        // A UART slot the kernel reserved but found no chip in reads type 0.
        QFile type(entry + QStringLiteral("/type"));
        // The file ends in a newline, hence the trim. A device without a type file cannot be
        // opened here and stays in the list.
        if (type.open(QIODevice::ReadOnly) && type.read(64).trimmed() == "0")
            continue;
        paths << dev_dir + QLatin1Char('/') + name;
    }
    // Plain text order, so ttyS10 comes before ttyS2.
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace korvane
