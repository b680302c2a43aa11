#pragma once

// The one interface every link offers the window, the reader-thread pattern
// the links share, and the reaping of reader threads.
//
// Threads: `connect_` runs on the window's connect worker; everything else on
// the interface thread, where the connection object lives. A link's reader
// thread never touches its connection: it emits its own signals, which
// `start_reader` routes (queued) through the connection, so a connection may
// be deleted while its reader still runs.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace korvane {

class ReaderThread;

namespace detail {

// Bytes a reader delivered that its connection has not yet passed on. The
// reader waits while more than LIMIT are out; the connection's thread gives
// credit back as it passes each chunk on. Shared, so a queued chunk can give
// its credit back after its reader is gone.
class DeliveryCredit {
public:
    // The default limit. Tens of milliseconds of a flood on the fastest link,
    // more than the window ever pauses, so it costs no speed.
    static constexpr qint64 LIMIT = 2 * 1024 * 1024;

    qint64 outstanding() const { return m_outstanding.load(); }
    void take(qint64 n) { m_outstanding += n; }
    void give_back(qint64 n);
    qint64 limit() const { return m_limit.load(); }
    // A consumer that takes longer per byte sets a lower one, so what comes
    // last (an echo) waits behind less. A waiting reader looks again.
    void set_limit(qint64 bytes);
    // Once over the limit, waits until half of it is given back, or until
    // `keep_waiting()` turns false; that is asked again on every wake (at
    // least every 10 ms). Waking at half, not at the limit, wakes the reader
    // once a megabyte instead of once a chunk while the window is behind.
    template <class Pred>
    void wait(Pred keep_waiting)
    {
        if (m_outstanding.load() <= limit())
            return;
        std::unique_lock lock(m_mutex);
        while (m_outstanding.load() > limit() / 2 && keep_waiting())
            m_cond.wait_for(lock, std::chrono::milliseconds(10));
    }
    void wake_all();

private:
    std::atomic<qint64> m_outstanding{0};
    std::atomic<qint64> m_limit{LIMIT};
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

// Chunks a reader read, and its reports among them in the order emitted,
// that its connection has not yet taken over. The reader adds to it; the
// connection's thread takes everything at once. One wake-up is posted per
// batch (when the box was empty), not one queued call per chunk. Shared, so
// either side may go first.
class ChunkInbox {
public:
    struct Chunk {
        QByteArray data;
        double timestamp = 0;
        std::optional<QVariantMap> lines; // a status_lines_changed report
        std::optional<QString> error;     // an error_occurred report
    };
    // A wake-up waits for at most this many bytes when the adder defers it.
    static constexpr qint64 BATCH = 256 * 1024;
    // True when the caller is to post the wake-up now: none is outstanding,
    // and `wake` asks for one or the box holds BATCH bytes.
    bool add(Chunk item, bool wake = true);
    // True when items wait with no wake-up posted: the caller posts it.
    bool owes_wake();
    std::vector<Chunk> take_all();

private:
    std::mutex m_mutex;
    std::vector<Chunk> m_chunks;
    qint64 m_bytes = 0;
    bool m_wake_posted = false; // cleared when the box is taken
};

} // namespace detail

class BaseConnection : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected)

public:
    explicit BaseConnection(QObject *parent = nullptr);
    // Hands a reader that is still held (running or not) to the reaper.
    ~BaseConnection() override;

    virtual bool connected() const;
    // Opens the link; reports failure by `error_occurred` and false. Never throws
    // for the failures a transport expects.
    virtual bool connect_() = 0;
    virtual void disconnect_() = 0;
    // Bytes handed to the link, or 0 (with `error_occurred` on a failure).
    // May wait for the peer: for callers off the interface thread.
    virtual int send(const QByteArray &data) = 0;
    // How long a payload may make no progress at all before it is given up.
    static constexpr int SEND_STALL_MS = 5000;
    // Hands over what the link takes now, without waiting for the peer: the
    // bytes taken (fewer than offered, even 0: `writable` follows once it
    // can take more), or -1 when the link is closed or failed (a failure is
    // reported by `error_occurred`). The default hands the bytes to `send`.
    virtual qint64 send_now(QByteArrayView data);
    // Reports a payload that made no progress for SEND_STALL_MS, by
    // `error_occurred` with the link's own time-out text.
    virtual void report_send_stall(qint64 sent, qint64 total);
    // Bytes handed over that the link still holds (a serial port's output
    // queue); 0 where that cannot be known.
    virtual qint64 output_pending() const { return 0; }
    virtual void set_dtr(bool state);
    virtual void set_rts(bool state);
    virtual void set_xonxoff(bool enabled);
    virtual QString connection_info() const = 0;
    // Bytes the held reader delivered that are not yet passed on (0 without
    // a reader). Thread-safe.
    qint64 undelivered_bytes() const;
    // How far the reader may read ahead of what is passed on, in bytes
    // (DeliveryCredit::LIMIT unless set); kept for a reader started later.
    // On the connection's thread, and not while a connect runs elsewhere.
    void set_delivery_limit(qint64 bytes);
    qint64 delivery_limit() const { return m_delivery_limit.load(); }
    // While held, what the reader delivers waits here, its credit still out,
    // so the reader stops at the limit and the peer is pushed back; the
    // reader's reports wait behind the chunks. flush_pending() still passes
    // everything on. On the connection's thread.
    virtual void set_held(bool held);
    // Emits `data_received` now for every chunk read but not yet passed on,
    // and the reader's reports queued among them, in order.
    // Called before a link ends or is let go, so nothing it read is lost or
    // arrives after its close.
    virtual void flush_pending();

signals:
    // `timestamp`: monotonic seconds read right after the read.
    void data_received(const QByteArray &data, double timestamp);
    void connection_changed(bool connected);
    void error_occurred(const QString &message);
    // Keys "CTS", "DSR", "RI", "DCD"; serial links only.
    void status_lines_changed(const QVariantMap &lines);
    // The link can take more after a send_now took less than offered.
    void writable();

protected:
    // Emits `writable` once, when `fd` can take more (or after
    // WRITABLE_RETRY_MS at the latest). Dropped by unwatch_writable, which
    // must come before the descriptor closes.
    static constexpr int WRITABLE_RETRY_MS = 50;
    void watch_writable(int fd);
    void unwatch_writable();
    // Emits `writable` once after `ms`, for links no descriptor can tell about.
    void writable_after(int ms);

    // Moves `reader` (created on the calling thread, usually the connect
    // worker) to this connection's thread, routes its signals through this
    // connection (queued: data_received, error_occurred and
    // status_lines_changed re-emitted; link_lost closes the link on this
    // connection's thread), stores it as the held reader (releasing a
    // finished one still held) and starts it unless it was started before.
    void start_reader(std::unique_ptr<ReaderThread> reader);
    // Removes and returns the held reader (null if none). Thread-safe.
    std::unique_ptr<ReaderThread> take_reader();

    // Releases the link's handle after the reader's loop ended by itself.
    // Runs on this connection's thread and only while the link is open (a
    // disconnect_ that came first has closed it); afterwards the ended reader
    // is reaped, `_connected` cleared and connection_changed(false) emitted.
    virtual void on_link_lost() {}

    std::atomic<bool> _connected{false};

private:
    // A chunk, or a report of the reader's (`report` set) queued behind the
    // chunks it read before it.
    struct PendingChunk {
        QByteArray data;
        double timestamp = 0;
        std::shared_ptr<detail::DeliveryCredit> credit;
        std::function<void()> report;
    };

    void close_lost_link();
    // Moves what the held reader's inbox holds (or the given one's) behind
    // the chunks already queued.
    void take_inbox();
    void take_inbox(detail::ChunkInbox &inbox, const std::shared_ptr<detail::DeliveryCredit> &credit);
    // Passes queued chunks on until a few milliseconds are spent, then yields
    // to the event loop (timers, paints) and carries on in the next turn.
    void deliver_pending();
    // Returns false if a receiver deleted this connection.
    bool emit_front();

    // Chunks reach the connection through the reader's inbox, taken whole on
    // one wake-up; they only land here, and the zero-interval timer passes
    // them on. Their credit returns only then, so the reader stops reading
    // while they wait.
    std::deque<PendingChunk> m_pending;
    std::shared_ptr<detail::ChunkInbox> m_inbox; // of the held reader
    std::shared_ptr<detail::DeliveryCredit> m_inbox_credit;
    std::atomic<qint64> m_delivery_limit{detail::DeliveryCredit::LIMIT};
    QTimer m_pending_timer;
    bool m_close_when_drained = false; // the reader lost the link behind these chunks
    bool m_held = false;

    mutable std::mutex m_reader_mutex;
    std::unique_ptr<ReaderThread> m_reader;

    QSocketNotifier *m_write_watch = nullptr; // a child of this connection
    QTimer *m_writable_timer = nullptr;
};

// Base of every link's reader thread. `run` calls `read_loop` and, if the loop
// ended while the run flag was still set, emits `link_lost`. Exceptions never
// leave `run`: one escaping `read_loop` is reported like a read error.
class ReaderThread : public QThread {
    Q_OBJECT

public:
    explicit ReaderThread(QObject *parent = nullptr);
    ~ReaderThread() override;

    bool running() const noexcept { return _running.load(); }
    // Clears the run flag and wakes a blocked wait, without waiting.
    void request_stop();
    // Clears the run flag, wakes the loop and waits up to `timeout_ms` for
    // the thread to finish; the result of the wait is not used.
    void stop(int timeout_ms = 2000);
    // What its deliveries count against, with the connection's limit. A
    // reader that passes data on its own way counts against it too.
    const std::shared_ptr<detail::DeliveryCredit> &credit() const { return m_credit; }

signals:
    void data_received(const QByteArray &data, double timestamp);
    void error_occurred(const QString &message);
    // Serial readers only: the modem input lines, routed by start_reader.
    void status_lines_changed(const QVariantMap &lines);
    void link_lost();
    // Chunks wait in the inbox; posted once per batch.
    void chunks_ready();

protected:
    void run() final;
    virtual void read_loop() = 0;
    // Interrupts a blocked wait so the loop sees the cleared flag at once
    // (e.g. shutdown of a socket, a byte into a wake pipe). Called on the
    // interface thread while the reader may be inside its wait; must not
    // close anything the reader uses.
    virtual void wake() {}

    // Emits `data_received` with the monotonic time now (or the given time
    // stamp); does not test the flag.
    // Once more than the credit's limit of bytes delivered through a
    // connection are not yet passed on, it waits (the transport pushes the
    // peer back) until they are or the run flag clears.
    void deliver(const QByteArray &data);
    void deliver(const QByteArray &data, double timestamp);
    // As deliver(), but the wake-up of the connection may wait until more
    // chunks are read (ChunkInbox::BATCH bytes) or flush_deliveries() runs:
    // under a flood one wake-up carries many chunks. For loops that call
    // flush_deliveries() before every wait of their own.
    void deliver_batched(const QByteArray &data);
    void flush_deliveries();
    // A reader whose loop also serves its link's sends stops waiting while
    // this is true (asked at least every 10 ms during a wait).
    virtual bool must_not_wait() const { return false; }
    // Emits `error_occurred` only while the run flag is set.
    void report_error(const QString &message);

    std::atomic<bool> _running{true};

private:
    // Emits or queues one chunk with its credit; wakes the connection now
    // or once a batch is full.
    void hand_over(const QByteArray &data, double timestamp, bool wake_now);
    friend class BaseConnection;
    const std::shared_ptr<detail::DeliveryCredit> m_credit = std::make_shared<detail::DeliveryCredit>();
    const std::shared_ptr<detail::ChunkInbox> m_inbox = std::make_shared<detail::ChunkInbox>();
    std::atomic<bool> m_metered{false}; // set once a connection passes its chunks on
};

// Ends a thread's life without blocking on it: waits up to `timeout_ms`
// (0 only tests); a finished or never-started thread is deleted now, a
// running one is handed to the process-wide reaper on the interface thread,
// which deletes it once it has finished. A running thread is never
// destroyed. Safe from any thread; a finished thread object that lives on
// another thread is deleted there (deleteLater).
void reap_thread(std::unique_ptr<QThread> thread, int timeout_ms = 0);

// Threads handed to the reaper that have not been deleted yet.
int reaper_pending_count();

// The system's message for an error number ("Connection refused").
QString system_error_text(int errnum);

} // namespace korvane
