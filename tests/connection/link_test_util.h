#pragma once

// Helpers shared by the link tests: a recorder of a link's signals in the
// order the interface thread sees them, the link contract's order check,
// running code on a worker thread the way the window's connect worker does,
// and counting open descriptors.

#include "connection/base.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QObject>
#include <QTest>
#include <QThread>

#include <functional>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::test {

// A descriptor closed when it goes out of scope.
struct UniqueFd {
    int fd = -1;
    UniqueFd() = default;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(UniqueFd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
};

// A TCP server on 127.0.0.1 that the test drives by hand.
class TcpPeer {
public:
    // `receive_buffer` > 0 pins the accepted sockets' receive buffer, so a
    // slow reader holds back its sender early.
    explicit TcpPeer(int backlog = 8, int receive_buffer = 0)
        : m_listen(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (receive_buffer > 0)
            ::setsockopt(m_listen.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen.fd, reinterpret_cast<sockaddr *>(&a), len) == 0
            && ::listen(m_listen.fd, backlog) == 0
            && ::getsockname(m_listen.fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    // The next connection, or an invalid descriptor after `timeout_ms`.
    UniqueFd accept(int timeout_ms = 5000)
    {
        pollfd p{m_listen.fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1)
            return UniqueFd();
        UniqueFd s(::accept4(m_listen.fd, nullptr, nullptr, SOCK_CLOEXEC));
        // Small writes leave at once, so a test can cut a stream where it likes.
        const int one = 1;
        ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }
    int port = 0;

private:
    UniqueFd m_listen;
};

// A port on 127.0.0.1 where nothing listens.
inline int closed_port()
{
    TcpPeer probe;
    return probe.port;
}

// Exactly `n` bytes from `fd`, or fewer when the peer goes quiet for 5 s or
// closes; never reads past `n`.
inline QByteArray read_exactly(int fd, qsizetype n)
{
    QByteArray got;
    char buf[65536];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            break;
        const ssize_t r = ::recv(fd, buf, size_t(std::min<qsizetype>(sizeof buf, n - got.size())), 0);
        if (r <= 0)
            break;
        got.append(buf, r);
    }
    return got;
}

inline int open_fd_count()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Runs `fn` on a fresh thread (as the connect worker does) and waits for it.
inline void run_on_worker(const std::function<void()> &fn)
{
    std::unique_ptr<QThread> worker(QThread::create(fn));
    worker->start();
    // Keep the interface thread's event loop turning while the worker runs.
    (void)QTest::qWaitFor([&] { return worker->isFinished(); }, 30000);
    worker->wait();
    // What the worker emitted just before it ended may still be queued.
    QCoreApplication::sendPostedEvents();
}

// Runs `connect_` the way the window does: on a worker thread.
inline bool connect_on_worker(BaseConnection &link)
{
    bool ok = false;
    run_on_worker([&] { ok = link.connect_(); });
    return ok;
}

struct LinkEvent {
    enum Kind { Data, Changed, Error, Lines };
    Kind kind;
    QByteArray data;   // Data
    double timestamp = 0;
    bool state = false; // Changed
    QString text;       // Error
};

// Records every signal of one link, in arrival order on the interface thread.
class LinkRecorder : public QObject {
public:
    explicit LinkRecorder(BaseConnection *link)
    {
        connect(link, &BaseConnection::data_received, this, [this](const QByteArray &d, double t) {
            events.append({LinkEvent::Data, d, t, false, {}});
        });
        connect(link, &BaseConnection::connection_changed, this, [this](bool s) {
            events.append({LinkEvent::Changed, {}, 0, s, {}});
        });
        connect(link, &BaseConnection::error_occurred, this, [this](const QString &e) {
            events.append({LinkEvent::Error, {}, 0, false, e});
        });
        connect(link, &BaseConnection::status_lines_changed, this, [this](const QVariantMap &) {
            events.append({LinkEvent::Lines, {}, 0, false, {}});
        });
    }

    int count(LinkEvent::Kind kind, qsizetype from = 0) const
    {
        int n = 0;
        for (qsizetype i = from; i < events.size(); ++i)
            n += events[i].kind == kind;
        return n;
    }
    int changed(bool state) const
    {
        int n = 0;
        for (const LinkEvent &e : events)
            n += e.kind == LinkEvent::Changed && e.state == state;
        return n;
    }
    QByteArray data() const
    {
        QByteArray all;
        for (const LinkEvent &e : events)
            if (e.kind == LinkEvent::Data)
                all += e.data;
        return all;
    }
    QStringList errors() const
    {
        QStringList out;
        for (const LinkEvent &e : events)
            if (e.kind == LinkEvent::Error)
                out << e.text;
        return out;
    }
    // Events other than received data from index `from` on; a user's own
    // disconnect must be followed by none beyond its own `connection_changed`.
    int reports_since(qsizetype from) const
    {
        return count(LinkEvent::Changed, from) + count(LinkEvent::Error, from);
    }
    // Empty when the order keeps the link contract: `connection_changed(true)`
    // before any data, at most once each way, false only after true.
    QString contract_violation() const
    {
        bool opened = false, closed = false;
        for (const LinkEvent &e : events) {
            if (e.kind == LinkEvent::Data && !opened)
                return QStringLiteral("data before connection_changed(true)");
            if (e.kind != LinkEvent::Changed)
                continue;
            if (e.state) {
                if (opened)
                    return QStringLiteral("connection_changed(true) twice");
                opened = true;
            } else {
                if (!opened)
                    return QStringLiteral("connection_changed(false) before true");
                if (closed)
                    return QStringLiteral("connection_changed(false) twice");
                closed = true;
            }
        }
        return {};
    }
    bool wait_for(const std::function<bool()> &pred, int timeout_ms = 5000)
    {
        return QTest::qWaitFor(pred, timeout_ms);
    }

    QList<LinkEvent> events;
};

} // namespace korvane::test
