#pragma once

// Sees every signal that objects of one class declare, also the ones emitted
// while nothing is connected yet: the only way to tell that a constructor
// stays silent. It hooks Qt's signal-spy callbacks (the facility behind
// QTest's -vs option); the record layout below is Qt 6's, not public API.
// One tap at a time, interface thread only.

#include <QMetaMethod>
#include <QObject>
#include <QStringList>
#include <QThread>

struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject *caller, int signal_index, void **argv);
    using EndCallback = void (*)(QObject *caller, int signal_index);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

namespace korvane::test {

class SignalTap {
public:
    explicit SignalTap(const QMetaObject &cls)
    {
        s_cls = &cls;
        s_names = {};
        qt_register_signal_spy_callbacks(&s_set);
    }
    ~SignalTap()
    {
        qt_register_signal_spy_callbacks(nullptr);
        s_cls = nullptr;
    }
    SignalTap(const SignalTap &) = delete;
    SignalTap &operator=(const SignalTap &) = delete;

    // Names of the class's own signals seen so far, in order.
    QStringList names() const { return s_names; }

private:
    // signal_index counts signals only, across the whole class chain.
    static void on_signal(QObject *caller, int signal_index, void **)
    {
        if (!s_cls || QThread::currentThread() != caller->thread())
            return;
        const QMetaObject *mo = caller->metaObject();
        if (!mo->inherits(s_cls))
            return;
        int seen = 0;
        for (int i = 0; i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            if (seen++ == signal_index) {
                if (m.enclosingMetaObject() == s_cls)
                    s_names << QString::fromLatin1(m.name());
                return;
            }
        }
    }

    static inline const QMetaObject *s_cls = nullptr;
    static inline QStringList s_names;
    static inline QSignalSpyCallbackSet s_set{&SignalTap::on_signal, nullptr, nullptr, nullptr};
};

} // namespace korvane::test
