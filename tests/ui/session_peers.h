#pragma once

// Real peers and helpers for the window's session tests: a loopback TCP peer
// served by a thread of its own (so a window blocked in a send cannot stall
// it), and the steps that open a window's link through its connection bar.

#include "bar_probes.h"
#include "loop_probes.h"
#include "main_window_probe.h"

#include "../connection/link_test_util.h"
#include "connection/base.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::test {

class WindowPeer {
public:
    // `backlog_only`: listen, never accept (connects beyond the backlog block).
    explicit WindowPeer(bool backlog_only = false)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_listen, backlog_only ? 0 : 4);
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len);
        port = ntohs(addr.sin_port);
        if (!backlog_only)
            m_thread = std::thread([this] { run(); });
    }
    ~WindowPeer()
    {
        m_stop = true;
        close_conn();
        if (m_thread.joinable())
            m_thread.join();
        if (m_conn >= 0)
            ::close(m_conn);
        ::close(m_listen);
    }
    WindowPeer(const WindowPeer &) = delete;
    WindowPeer &operator=(const WindowPeer &) = delete;

    quint16 port = 0;

    bool accepted() const { return m_accepted.load(); }
    QByteArray received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    qint64 received_size() const
    {
        std::lock_guard lock(m_mutex);
        return m_received.size();
    }
    // Blocks until all of `data` went out.
    bool write(const QByteArray &data) const
    {
        qsizetype off = 0;
        while (off < data.size()) {
            const ssize_t n = ::send(m_conn, data.constData() + off, size_t(data.size() - off),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += n;
        }
        return true;
    }
    // The peer ends the link.
    void close_conn() const
    {
        if (m_conn >= 0)
            ::shutdown(m_conn, SHUT_RDWR);
    }

private:
    void run()
    {
        while (!m_stop && m_conn < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                m_conn = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        m_accepted = m_conn >= 0;
        char buf[65536];
        while (!m_stop && m_conn >= 0) {
            pollfd p{m_conn, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(m_conn, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            std::lock_guard lock(m_mutex);
            m_received.append(buf, n);
        }
    }

    int m_listen = -1;
    int m_conn = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_accepted{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
};

// Opens the window's link as a user would: type and fields in the bar, then
// Connect; true once the connect has finished with the link open.
inline bool open_link(MainWindow &w, const QString &type, const QString &host, int port)
{
    MainWindowProbe probe{w};
    ConnectionBarProbe bar{*probe.connection_bar()};
    bar.type()->setCurrentText(type);
    if (type == QLatin1String("TCP")) {
        bar.line_edits()[0]->setText(host);
        bar.spins()[0]->setValue(port);
    } else if (type == QLatin1String("WS")) {
        bar.line_edits()[2]->setText(host);
        bar.spins()[2]->setValue(port);
    } else if (type == QLatin1String("Client")) {
        bar.line_edits()[9]->setText(host);
        bar.spins()[5]->setValue(port);
    } else if (type == QLatin1String("Serial")) {
        probe.connection_bar()->refresh_ports();
        bar.port()->setCurrentText(host);
    }
    probe.connect_requested();
    return QTest::qWaitFor(
        [&] {
            return !probe.connect_worker() &&
                   (!probe.connection() || probe.connection()->connected());
        },
        20000) &&
           probe.connection() && probe.connection()->connected();
}

} // namespace korvane::test
