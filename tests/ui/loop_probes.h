#pragma once

// What the tests and benchmarks measure of a running window from outside:
// how long its event loop was held, and the process's memory.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace korvane::test {

// A 10 ms timer's largest lateness while it lives: how long the event loop
// was held. Counted from the start, so a hold that began before the first
// tick is seen too.
class Heartbeat : public QObject {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            worst_ms = std::max(worst_ms, double(now - m_last) / 1e6 - 10.0);
            m_last = now;
            ++ticks;
        });
        m_clock.start();
        m_timer.start();
    }
    double worst_ms = 0;
    int ticks = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0; // the previous tick, or the start
};

// A memory field of /proc/self/status ("VmRSS:", "VmHWM:") in MB; 0 if absent.
inline double proc_status_mb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace korvane::test
