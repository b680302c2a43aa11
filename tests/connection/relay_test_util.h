#pragma once

// A relay viewer made of a bare socket, for the relay server's tests: it
// connects to 127.0.0.1, and a thread of its own cuts the frames it reads
// into a list the test inspects (or, when told so, reads nothing at all).

#include "connection/relay_protocol.h"
#include "link_test_util.h"

#include <QtEndian>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace korvane::test {

struct RelayFrame {
    int type = 0;
    QByteArray payload;

    double wall_clock() const { return unpack_data_payload(payload).first; }
    QByteArray data() const { return unpack_data_payload(payload).second; }
    std::pair<quint32, quint32> progress() const { return unpack_progress_payload(payload); }
};

// Connects a socket made beforehand (connecting takes no descriptor);
// on failure the socket is closed.
inline UniqueFd connect_loopback(UniqueFd s, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    if (s.fd >= 0 && ::connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        s.reset();
    return s;
}

inline UniqueFd dial_loopback(int port, int rcvbuf = 0)
{
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (rcvbuf > 0)
        ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return connect_loopback(std::move(s), port);
}

class RawViewer {
public:
    // `reading` false: the viewer never reads (a stalled viewer), with a
    // small receive buffer so the server's queue is what fills.
    explicit RawViewer(int port, bool reading = true)
        : RawViewer(dial_loopback(port, reading ? 0 : 4096), reading)
    {
    }
    // Over a socket connected by the caller.
    RawViewer(UniqueFd connected, bool reading)
        : m_sock(std::move(connected))
    {
        if (reading && m_sock.fd >= 0)
            m_thread = std::thread([this] { read_loop(); });
    }
    ~RawViewer() { close(); }

    bool ok() const { return m_sock.fd >= 0; }
    int fd() const { return m_sock.fd; }

    void send(const QByteArray &bytes)
    {
        ::send(m_sock.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // Ends the reader and closes the socket.
    void close()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        m_sock.reset();
    }

    std::vector<RelayFrame> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    qsizetype frame_count() const
    {
        std::lock_guard lock(m_mutex);
        return qsizetype(m_frames.size());
    }
    bool has(int type) const
    {
        std::lock_guard lock(m_mutex);
        for (const RelayFrame &f : m_frames)
            if (f.type == type)
                return true;
        return false;
    }
    // The server closed the connection (end of stream or an error).
    bool closed() const { return m_closed; }
    qint64 data_bytes() const { return m_data_bytes; }

    bool wait_for(const std::function<bool()> &pred, int timeout_ms = 15000)
    {
        return QTest::qWaitFor(pred, timeout_ms);
    }

private:
    void read_loop()
    {
        FrameReader reader;
        while (!m_stop) {
            pollfd p{m_sock.fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char *area = reader.write_area(65536);
            const ssize_t n = ::recv(m_sock.fd, area, 65536, 0);
            if (n <= 0) {
                m_closed = true;
                return;
            }
            reader.commit(n);
            FrameReader::Frame f;
            while (reader.next(f) == FrameReader::Status::Frame) {
                std::lock_guard lock(m_mutex);
                m_frames.push_back({f.type, f.payload.toByteArray()});
                if (f.type == MSG_DATA_RX || f.type == MSG_DATA_TX)
                    m_data_bytes += f.payload.size() - WALLCLOCK_SIZE;
            }
        }
    }

    UniqueFd m_sock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closed{false};
    std::atomic<qint64> m_data_bytes{0};
    mutable std::mutex m_mutex;
    std::vector<RelayFrame> m_frames;
};

} // namespace korvane::test
