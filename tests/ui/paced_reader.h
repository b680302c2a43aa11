#pragma once

// A far end that reads slowly: a thread of its own reads a descriptor (a
// pseudo-terminal's master, an accepted socket) at a set rate, as a slow
// device would, until it has the expected count.

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace korvane::test {

class PacedReader {
public:
    // Reads `expected` bytes from `fd` at about `bytes_per_second`; gives up
    // after `limit_ms` without a byte.
    PacedReader(int fd, qint64 bytes_per_second, qint64 expected, int limit_ms = 30000)
        : m_thread([=, this] { run(fd, bytes_per_second, expected, limit_ms); })
    {
    }
    ~PacedReader()
    {
        m_stop = true;
        m_thread.join();
    }
    PacedReader(const PacedReader &) = delete;
    PacedReader &operator=(const PacedReader &) = delete;

    // From now on reads as fast as the bytes come.
    void hurry() { m_hurry = true; }
    bool finished() const { return m_finished.load(); }
    qint64 count() const { return m_count.load(); }
    QByteArray bytes() const
    {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }

private:
    void run(int fd, qint64 rate, qint64 expected, int limit_ms)
    {
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer idle;
        idle.start();
        qint64 allowed = 0;
        qint64 last_ms = 0;
        char buf[65536];
        while (!m_stop && m_count < expected && !idle.hasExpired(limit_ms)) {
            const qint64 now_ms = clock.elapsed();
            allowed += (now_ms - last_ms) * rate / 1000;
            last_ms = now_ms;
            // A short burst at most, like a device's own small buffer.
            allowed = std::min<qint64>(allowed, std::max<qint64>(rate / 20, 64));
            const qint64 want = m_hurry ? qint64(sizeof buf) : std::min<qint64>(allowed, sizeof buf);
            if (want <= 0) {
                ::usleep(5000);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) != 1)
                continue;
            const ssize_t n = ::read(fd, buf, size_t(std::min(want, expected - m_count)));
            if (n <= 0)
                continue;
            allowed -= n;
            idle.restart();
            std::lock_guard lock(m_mutex);
            m_bytes.append(buf, n);
            m_count += n;
        }
        m_finished = true;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hurry{false};
    std::atomic<bool> m_finished{false};
    std::atomic<qint64> m_count{0};
    mutable std::mutex m_mutex;
    QByteArray m_bytes;
    std::thread m_thread;
};

} // namespace korvane::test
