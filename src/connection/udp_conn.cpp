/*
 * Exchanges whole datagrams with one accepted IPv4 address over a single bound socket. Connecting
 * resolves the host, binds locally, publishes the peer's address in a shared atomic and only then
 * starts the reader thread. Sending resolves again and updates that atomic, so the running reader
 * filters by the new address without a restart.
 */
#include "connection/udp_conn.h"

#include <cerrno>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace korvane {

namespace detail {

// Receives whole datagrams (up to the IPv4 maximum, never cut) and delivers
// those whose source address is the peer's. Waits at most 50 ms at a time.
class UDPReaderThread : public ReaderThread {
public:
    UDPReaderThread(SharedSocket socket, std::shared_ptr<const std::atomic<quint32>> peer)
        : m_socket(std::move(socket)), m_peer(std::move(peer))
    {
    }

protected:
    void read_loop() override
    {
        const SharedSocket socket = std::move(m_socket);
        if (!socket)
            return;
        // The largest UDP payload over IPv4 is 65507 bytes (65535 less 20 for the IP header and 8
        // for UDP), so recvfrom never truncates one.
        std::vector<char> buf(65535);
        while (_running) {
            // Receive first, wait only when nothing is queued: a flood costs
            // one call per datagram.
            sockaddr_in from{};
            // recvfrom overwrites the length, so it must be set again on each pass.
            socklen_t from_len = sizeof from;
            const ssize_t n = ::recvfrom(socket->fd(), buf.data(), buf.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    pollfd p{socket->fd(), POLLIN, 0};
                    const int ready = ::poll(&p, 1, 50);
                    if (ready < 0 && errno != EINTR) {
                        report_error(system_error_text(errno));
                        return;
                    }
                    // Only our own disconnect shuts a datagram socket down;
                    // one that won the race with connect_ leaves the flag set.
                    if (ready > 0 && (p.revents & POLLHUP))
                        return;
                    // Timeout, interruption and readiness all lead back to the `_running` check.
                    continue;
                }
                if (errno == EINTR || errno == ECONNRESET)
                    continue;
                report_error(system_error_text(errno));
                return;
            }
            // Unlike on a stream, 0 here means an empty datagram, not the end of the link. Both
            // addresses are in network order and compare directly.
            if (n == 0 || from.sin_family != AF_INET
                || from.sin_addr.s_addr != m_peer->load())
                continue;
            deliver(QByteArray(buf.data(), qsizetype(n)));
        }
    }

private:
    SharedSocket m_socket;
    // Shared ownership keeps the value valid for as long as the reader exists; the reader only
    // loads it.
    std::shared_ptr<const std::atomic<quint32>> m_peer;
};

} // namespace detail

UDPConnection::UDPConnection(QObject *parent)
    : SocketLink("UDP", parent)
{
}

bool UDPConnection::connect_()
{
    if (_connected)
        return true;
    const auto [host, port] = endpoint();
    QString error;
    const auto peer = resolve_ipv4(host, port, error);
    if (!peer) {
        emit error_occurred(error);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        emit error_occurred(system_error_text(errno));
        return false;
    }
    auto opened = std::make_shared<SocketHandle>(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // The remote port is also the local one: with port 5000, datagrams go to 5000 and are received
    // on 5000. It is already in network order.
    local.sin_port = peer->sin_port;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0) {
        emit error_occurred(system_error_text(errno));
        return false;
    }
    // Stored before the reader starts, which would otherwise compare senders with the initial 0
    // and drop the peer's datagrams.
    m_peer->store(peer->sin_addr.s_addr);
    set_socket(std::move(opened));
    _connected = true;
    emit connection_changed(true);
    start_reader(std::make_unique<detail::UDPReaderThread>(socket(), m_peer));
    return true;
}

int UDPConnection::send(const QByteArray &data)
{
    const SharedSocket socket = this->socket();
    if (!socket)
        return 0;
    const auto [host, port] = endpoint();
    QString error;
    const auto to = resolve_ipv4(host, port, error);
    if (!to) {
        emit error_occurred(error);
        return 0;
    }
    // Updated before sending, so that even an immediate reply passes the reader's filter.
    m_peer->store(to->sin_addr.s_addr);
    const ssize_t n = ::sendto(socket->fd(), data.constData(), size_t(data.size()), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr *>(&*to), sizeof *to);
    // A datagram goes out whole or not at all: 65508 bytes fail with EMSGSIZE. The socket stays
    // open, and the next call tries again.
    if (n < 0) {
        emit error_occurred(system_error_text(errno));
        return 0;
    }
    return int(n);
}

} // namespace korvane
