#pragma once

// An application object that times every outermost event the interface
// thread dispatches, in that thread's own processor time, so a benchmark can
// report the longest hold of the event loop without the waits of a loaded
// machine.

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace korvane::bench {

inline double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Times every outermost event the interface thread dispatches.
class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    static inline double worst_event_ms = 0;
    static inline bool timing = false;
    // KORVANE_FLOOD_TRACE=1 names each event that is the longest so far.
    static inline const bool tracing = qEnvironmentVariableIsSet("KORVANE_FLOOD_TRACE");

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!timing || m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++m_depth;
        const double start = thread_cpu_ms();
        // Read before the dispatch, which may delete event and receiver. A
        // timer says little by itself: its owner is named too.
        const int type = event->type();
        const char *name = tracing ? receiver->metaObject()->className() : "";
        const QObject *owner = tracing ? receiver->parent() : nullptr;
        const char *owner_name = owner ? owner->metaObject()->className() : "";
        const bool result = QApplication::notify(receiver, event);
        const double spent = thread_cpu_ms() - start;
        if (spent > worst_event_ms && tracing)
            fprintf(stderr, "longest event so far: %.1f ms, %s%s%s, type %d\n", spent, name,
                    *owner_name ? " of " : "", owner_name, type);
        worst_event_ms = std::max(worst_event_ms, spent);
        --m_depth;
        return result;
    }

private:
    int m_depth = 0;
};

} // namespace korvane::bench
