/*
 * Looks up an IPv4 address, opens a TCP stream to it within a time-out and sends bytes without
 * blocking in send(). The stream is handed back in blocking mode, so both send functions pass
 * MSG_DONTWAIT themselves. WakeFd's constructor throws when it gets no descriptor; the connect and
 * lookup functions fill in an error text instead, and the send functions give an errno value.
 */
#include "connection/socket_util.h"

#include "connection/base.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvane {

namespace {

bool port_in_range(int port, QString &error)
{
    if (port >= 0 && port <= 65535)
        return true;
    error = QStringLiteral("port must be 0-65535.");
    return false;
}

} // namespace

SocketHandle::~SocketHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SocketHandle::shutdown_both() const
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

SocketError::SocketError(int errnum)
    : MessageError(system_error_text(errnum)), m_errno(errnum)
{
}

WakeFd::WakeFd()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw SocketError(errno);
}

WakeFd::~WakeFd()
{
    ::close(m_fd);
}

void WakeFd::signal() const
{
    // An eventfd write takes an eight-byte value and adds it to the counter, so several signals
    // before a drain merge into one wake-up.
    const quint64 one = 1;
    // A counter at its limit is already readable: the waiter wakes anyway.
    (void)!::write(m_fd, &one, sizeof one);
}

void WakeFd::drain() const
{
    // One read returns the whole count and resets it to zero; with nothing signalled it fails at
    // once with EAGAIN instead of waiting.
    quint64 count;
    (void)!::read(m_fd, &count, sizeof count);
}

SharedSocket open_tcp_stream(const sockaddr_in &addr, int timeout_ms, QString &error)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = system_error_text(errno);
        return nullptr;
    }
    auto socket = std::make_shared<SocketHandle>(fd); // closes it on every failure below
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        // After EINTR the connect carries on in the background just as after EINPROGRESS, so both
        // go on to wait for the outcome below.
        if (errno != EINPROGRESS && errno != EINTR) {
            error = system_error_text(errno);
            return nullptr;
        }
        QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
            if (ready > 0)
                break;
            if (ready == 0) {
                error = system_error_text(ETIMEDOUT);
                return nullptr;
            }
            if (errno != EINTR) {
                error = system_error_text(errno);
                return nullptr;
            }
        }
        // Writable means the attempt has ended, not that it succeeded: a refused connection also
        // wakes the poll, and SO_ERROR holds the result.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err != 0) {
            error = system_error_text(err);
            return nullptr;
        }
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = system_error_text(errno);
        return nullptr;
    }
    return socket;
}

int send_all_by(int fd, QByteArrayView data, const QDeadlineTimer &deadline)
{
    const char *p = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            p += n;
            left -= n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        // Checked once a send has found no room, so even an expired deadline allows one attempt.
        if (deadline.hasExpired())
            return ETIMEDOUT;
        // With 2500 ms left and no room appearing, the waits are up to 1000, 1000 and 500 ms. The
        // poll result is unused because the next send reports room or an error.
        pollfd w{fd, POLLOUT, 0};
        ::poll(&w, 1, int(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
    return 0;
}

qint64 send_some(int fd, QByteArrayView data, int &err)
{
    if (data.isEmpty())
        return 0;
    for (;;) {
        const ssize_t n = ::send(fd, data.data(), size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        err = errno;
        return -1;
    }
}

std::optional<sockaddr_in> resolve_ipv4(const QString &host, int port, QString &error)
{
    if (!port_in_range(port, error))
        return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    const QByteArray name = host.toUtf8();
    if (::inet_pton(AF_INET, name.constData(), &addr.sin_addr) == 1)
        return addr;

    // Reserved never to exist (RFC 6761): answer here, ask no server.
    if (host.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive)
        || host.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0) {
        error = QString::fromLocal8Bit(::gai_strerror(EAI_NONAME));
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        // EAI_SYSTEM leaves the real cause in errno; other codes have their own text.
        error = rc == EAI_SYSTEM ? system_error_text(errno)
                                 : QString::fromLocal8Bit(::gai_strerror(rc));
        if (found)
            ::freeaddrinfo(found);
        return std::nullopt;
    }
    // No service was passed to the lookup, so its result carries no port: the address alone is
    // copied, before the list is freed, and the port set above stays.
    addr.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

} // namespace korvane

