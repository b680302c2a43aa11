#pragma once

// Plumbing shared by the socket links: a descriptor that a connection and its
// reader share, and the IPv4 host lookup.

#include "core/errors.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

#include <netinet/in.h>

namespace korvane {

// One open socket descriptor, closed when the last holder lets go. A
// connection and its reader each hold one reference, so the descriptor is
// never closed (and its number never reused) while the reader may still wait
// or read on it.
class SocketHandle {
public:
    explicit SocketHandle(int fd) : m_fd(fd) {}
    ~SocketHandle();
    SocketHandle(const SocketHandle &) = delete;
    SocketHandle &operator=(const SocketHandle &) = delete;

    int fd() const { return m_fd; }
    // Shuts both directions down, ignoring a failure: the peer sees the close
    // at once and a reader waiting on the descriptor wakes up.
    void shutdown_both() const;

    // A failure of the link is reported once, by whoever meets it first (the
    // reader or a send): true for that first caller only.
    bool mark_failed() noexcept { return !m_failed.exchange(true); }
    bool failed() const noexcept { return m_failed.load(); }

private:
    int m_fd;
    std::atomic<bool> m_failed{false};
};

using SharedSocket = std::shared_ptr<SocketHandle>;

// A failed socket call, carrying the system's text for its error number.
class SocketError : public MessageError {
public:
    explicit SocketError(int errnum);
    int error_number() const { return m_errno; }

private:
    int m_errno;
};

// Wakes a thread out of poll(): a non-blocking, close-on-exec eventfd that
// `signal` makes readable until `drain` empties it. Throws SocketError when
// no descriptor is left.
class WakeFd {
public:
    WakeFd();
    ~WakeFd();
    WakeFd(const WakeFd &) = delete;
    WakeFd &operator=(const WakeFd &) = delete;

    int fd() const { return m_fd; }
    void signal() const;
    void drain() const;

private:
    int m_fd;
};

// A close-on-exec IPv4 stream socket connected to `addr` within
// `timeout_ms`, left in blocking mode; null with `error` set on failure.
SharedSocket open_tcp_stream(const sockaddr_in &addr, int timeout_ms, QString &error);

// Writes all of `data` with non-blocking sends (never SIGPIPE), waiting for
// room with poll() until `deadline`. 0 once everything went out, else the
// error number (ETIMEDOUT when the deadline passed first).
int send_all_by(int fd, QByteArrayView data, const QDeadlineTimer &deadline);

// One non-blocking send (never SIGPIPE): the bytes the socket took, 0 when
// it has no room, or -1 with `err` set to the error number.
qint64 send_some(int fd, QByteArrayView data, int &err);

// Turns a host text into an IPv4 address with `port`: a dotted quad directly,
// anything else through the system resolver (IPv4 only, first answer).
// Names under ".invalid" never resolve and are not looked up. On failure
// (a port outside 0-65535 included) returns nothing and sets `error` to the
// message.
std::optional<sockaddr_in> resolve_ipv4(const QString &host, int port, QString &error);

} // namespace korvane

