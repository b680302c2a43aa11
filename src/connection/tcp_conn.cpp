#include "connection/tcp_conn.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace korvane {

namespace detail {

// Reads the socket in chunks of at most 4096 bytes. It waits at most 50 ms at
// a time, so a cleared flag is seen within one pass even without a wake.
class TCPReaderThread : public ReaderThread {
public:
    explicit TCPReaderThread(SharedSocket socket) : m_socket(std::move(socket)) {}

protected:
    void read_loop() override
    {
        // Held only while the loop runs: once it ends, the connection's own
        // reference decides when the descriptor closes.
        const SharedSocket socket = std::move(m_socket);
        if (!socket)
            return; // disconnected before the reader started
        char buf[4096];
        while (_running) {
            // Receive first, wait only when nothing is queued.
            const ssize_t n = ::recv(socket->fd(), buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pollfd p{socket->fd(), POLLIN, 0};
                    const int ready = ::poll(&p, 1, 50);
                    if ((ready < 0 && errno != EINTR) || (ready > 0 && (p.revents & POLLNVAL)))
                        return; // the wait failed: the link is lost, nothing to report
                    continue;
                }
                if (errno == EINTR)
                    continue;
                if (socket->mark_failed())
                    report_error(system_error_text(errno));
                return;
            }
            if (n == 0)
                return; // the peer closed in order
            deliver(QByteArray(buf, qsizetype(n)));
        }
    }

private:
    SharedSocket m_socket;
};

} // namespace detail

TCPConnection::TCPConnection(QObject *parent)
    : SocketLink("TCP", parent)
{
}

bool TCPConnection::connect_()
{
    return connect_stream(CONNECT_TIMEOUT_MS, [](SharedSocket socket) -> std::unique_ptr<ReaderThread> {
        return std::make_unique<detail::TCPReaderThread>(std::move(socket));
    });
}

int TCPConnection::send(const QByteArray &data)
{
    const SharedSocket socket = this->socket();
    if (!socket || socket->failed())
        return 0;
    // The socket stays blocking for the reader; each write here is
    // non-blocking so a peer that stopped reading cannot freeze the caller.
    // A slow peer is fine: only a wait without progress counts.
    QDeadlineTimer stalled(SEND_TIMEOUT_MS);
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(socket->fd(), data.constData() + sent, size_t(data.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            stalled.setRemainingTime(SEND_TIMEOUT_MS);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (socket->mark_failed())
                emit error_occurred(system_error_text(errno));
            return int(sent);
        }
        if (stalled.hasExpired()) {
            emit error_occurred(
                QStringLiteral("The peer took no data for %1 s: %2 of %3 bytes were sent")
                    .arg(SEND_TIMEOUT_MS / 1000)
                    .arg(sent)
                    .arg(data.size()));
            return int(sent);
        }
        // Short waits: the socket takes small amounts before it reports
        // itself writable again, and each of them is progress.
        pollfd w{socket->fd(), POLLOUT, 0};
        ::poll(&w, 1, int(std::min<qint64>(stalled.remainingTime(), 50)));
    }
    return int(data.size());
}

qint64 TCPConnection::send_now(QByteArrayView data)
{
    const SharedSocket socket = this->socket();
    if (!socket || socket->failed())
        return -1;
    int err = 0;
    const qint64 n = send_some(socket->fd(), data, err);
    if (n < 0) {
        if (socket->mark_failed())
            emit error_occurred(system_error_text(err));
        return -1;
    }
    if (n < data.size())
        watch_writable(socket->fd());
    return n;
}

} // namespace korvane
