#pragma once

// Shares the window's session with remote viewers over TCP.
//
// Flow: the accept thread takes each connection and hands its socket to the
// interface thread, which lists a handler with a snapshot of the combined
// buffer. The handler's own thread sends the paced replay of that snapshot,
// then catches up from the buffer by sequence number, one snapshot after
// another, each taken on the interface thread. A viewer holds no live data
// until the snapshot it is handed reaches near the live edge: in that same
// step it goes live, so every chunk stored after that snapshot reaches it
// through its queue, and every chunk before through the catch-up, once
// each. Chunks the buffer trimmed or cleared before the catch-up reached
// them are skipped; clears meanwhile are sent in their place in the stream.
// Viewers replay in parallel; their threads run no Qt event loop, so
// admitting one needs no descriptor beyond its socket and its wake.
//
// Threads: every public call runs on the interface thread. Handler signals
// carry the handler's id, never a pointer. A handler that has ended is
// deleted (with its descriptors) once its thread is done. While frames
// flow, a handler looks at its queue once per VIEWER_WAKE_MS by itself;
// the interface thread wakes only an idle one, so a stream costs it no
// system call per chunk and each viewer at most one wake per frame.

#include "connection/relay_protocol.h"
#include "connection/socket_util.h"
#include "core/data_buffer.h"

#include <QMutex>
#include <QObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

Q_DECLARE_METATYPE(korvane::SharedSocket)

namespace korvane {

namespace detail {

// Accepts viewers on the listening socket until stopped. It holds its own
// reference to the socket and never touches the server.
class AcceptThread : public QThread {
    Q_OBJECT

public:
    explicit AcceptThread(SharedSocket server_sock);

    bool running() const { return _running.load(); }
    // Clears the run flag and wakes the wait; does not wait.
    void request_stop();

signals:
    void new_connection(const korvane::SharedSocket &sock);

protected:
    void run() override;

private:
    void accept_loop();

    SharedSocket _server_sock;
    WakeFd _wake;
    std::atomic<bool> _running{true};
};

// Starts a thread whose run() needs no Qt event loop, with a dispatcher that
// needs no descriptors; false when the thread could not be started.
bool start_without_event_loop(QThread &thread);

// Serves one viewer: sends its history replay and the catch-up, then the
// frames the server queues for it, and turns the viewer's frames into
// signals.
class ViewerHandler : public QThread {
    Q_OBJECT

public:
    static constexpr qint64 SEND_QUEUE_MAX_BYTES = 4 * 1024 * 1024;
    // Transmit requests not yet taken by the window; above this the handler
    // stops reading and TCP pushes back on the viewer.
    static constexpr qint64 TX_PENDING_MAX_BYTES = 256 * 1024;
    // What a DTR or RTS request counts against that bound: a few bytes on
    // the wire, but one event for the window like any transmit request.
    static constexpr qint64 LINE_REQUEST_BYTES = 64;
    // Each frame must leave within this long once its turn has come.
    static constexpr int SEND_TIMEOUT_MS = 2000;
    // Queued bytes past which enqueue wakes a streaming thread at once.
    static constexpr qint64 WAKE_AT_BYTES = 256 * 1024;

    // Throws SocketError when no wake descriptor can be made.
    ViewerHandler(quint64 id, SharedSocket sock, std::optional<DataSnapshot> history);
    ~ViewerHandler() override;

    quint64 id() const { return m_id; }
    // Queues the frames of one chunk, all or none (false). Frames waiting
    // are held to SEND_QUEUE_MAX_BYTES, except the rest of one chunk that
    // did not fit: it rides with its first frame, taken while no earlier
    // rider waits, so one chunk larger than the bound (a file sent) does
    // not drop a viewer that keeps up. Wakes the thread only when it sleeps
    // idle or the queue passes WAKE_AT_BYTES. Any thread.
    bool enqueue(std::span<const QByteArray> frames);
    // Answers catch_up_wanted: the chunks of `snapshot` from the position
    // on are sent next; `live` says the server queues every later chunk.
    void hand_catch_up(DataSnapshot snapshot, bool live);
    // The buffer was cleared before chunk `sequence` while this viewer was
    // not yet live: the clear goes out in its place in the catch-up.
    void note_clear(quint64 sequence);
    // Ends the loop at once without `disconnected`; the socket is shut down
    // now and closed when the handler is deleted. Any thread but its own.
    void abort();
    // The window has taken `bytes` of this viewer's requests.
    void tx_taken(qint64 bytes);
    // While held, nothing more is read: TCP pushes back on the viewer.
    void set_requests_held(bool held);

    qint64 queued_bytes() const;

signals:
    void viewer_tx(quint64 id, const QByteArray &data);
    void viewer_set_dtr(quint64 id, bool state);
    void viewer_set_rts(quint64 id, bool state);
    // The replay (or the last catch-up) was sent; the chunks from
    // `position` (a sequence number) on are wanted.
    void catch_up_wanted(quint64 id, quint64 position);
    // The loop ended by itself (not by abort).
    void disconnected(quint64 id);

protected:
    void run() override;

private:
    bool send_history();
    // Catch-up rounds until the server hands a live one.
    bool catch_up();
    // One entry as data frames; `after` runs after each frame with its data
    // bytes and may end the send (false).
    bool send_entry(const DataEntry &entry, const std::function<bool(qsizetype)> &after = {});
    // Sends the chunks of `snapshot` from m_position on.
    bool send_entries(const DataSnapshot &snapshot);
    // Sends a noted clear that falls at or before chunk `sequence`.
    bool send_clear_upto(quint64 sequence);
    bool send_frame(const QByteArray &frame);
    // Interruptible pause; false once aborted.
    bool pause(int ms);
    void serve();
    // Writes what the socket takes now; false on a failed or timed-out send.
    bool flush();
    // Reads once and acts on the complete frames; false ends the loop.
    bool receive();

    const quint64 m_id;
    const SharedSocket m_sock;
    std::optional<DataSnapshot> m_history;
    quint64 m_position = 0; // next chunk's sequence; handler thread only
    std::atomic<quint64> m_clear_at{0}; // 0: no clear noted
    std::atomic<bool> _running{true};
    std::atomic<bool> m_idle{false}; // the thread sleeps until woken
    std::atomic<qint64> m_tx_pending{0};
    std::atomic<bool> m_requests_held{false};
    WakeFd m_wake;

    struct QueuedFrame {
        QByteArray bytes;
        bool rider = false; // not the first frame of its chunk
    };
    mutable std::mutex _send_lock; // guards the five fields below
    std::deque<QueuedFrame> _send_q;
    qint64 _send_q_bytes = 0;
    qint64 _rider_bytes = 0; // of _send_q_bytes, in riders
    std::optional<DataSnapshot> m_catch_up;
    bool m_catch_up_live = false;

    // Handler thread only.
    qsizetype m_head_sent = 0; // bytes of the head frame already written
    QDeadlineTimer m_frame_deadline; // for the head frame, while armed
    bool m_frame_armed = false;
    FrameReader m_in;
};

} // namespace detail

class RelayServer : public QObject {
    Q_OBJECT

public:
    static constexpr int DEFAULT_PORT = 55123;
    static constexpr int HISTORY_SNDBUF = 16384;
    static constexpr int HISTORY_CHUNK_BYTES = 8192;
    static constexpr int HISTORY_CHUNK_DELAY_MS = 10;
    static constexpr int HISTORY_PROGRESS_STEP = 65536;
    // Viewers beyond this are closed at once, before any frame.
    static constexpr int MAX_VIEWERS = 32;
    // A viewer goes live once what it has still to catch up is this small.
    static constexpr qint64 CATCH_UP_LIVE_BYTES = 256 * 1024;
    // While frames flow, a viewer's thread looks at its queue this often
    // (a frame) instead of being woken per chunk.
    static constexpr int VIEWER_WAKE_MS = 16;

    explicit RelayServer(QObject *parent = nullptr);
    ~RelayServer() override;

    // Listens on every IPv4 interface at `port` (0: any free port) and shares
    // `combined_buffer`, which must outlive the server or its stop. Throws
    // SocketError when the socket cannot be made, bound or listened on.
    void start(int port, DataBuffer *combined_buffer);
    // Ends the accept thread and every viewer; returns within about a second
    // even while a viewer stalls its replay.
    void stop();
    // Viewers that have caught up and take live data.
    int viewer_count() const;
    // The port listened on; 0 when not listening.
    int port() const;

    // Broadcasts one chunk in frames of at most MAX_DATA_CHUNK data bytes,
    // stamped with `wall_clock` (no value: the wall clock now). Called after
    // the chunk was stored in the combined buffer.
    void relay_data(const QByteArray &data, DataSource source,
                    std::optional<double> wall_clock = std::nullopt);
    void relay_clear();
    // While held, no viewer's requests are read: the window's own send
    // queue is nearly full, and a request it had to refuse would be lost.
    void hold_viewer_requests(bool held);

signals:
    void viewer_send_requested(const QByteArray &data);
    void viewer_set_dtr_requested(bool state);
    void viewer_set_rts_requested(bool state);
    void viewer_count_changed(int count);
    void error_occurred(const QString &message);

private:
    struct Viewer {
        std::unique_ptr<detail::ViewerHandler> handler;
        bool live = false;
    };

    bool any_live() const;
    // Offers the frames of one chunk to every live viewer; drops those whose
    // queue refuses them.
    void broadcast(std::span<const QByteArray> frames);
    void on_new_viewer(const SharedSocket &sock);
    void on_catch_up_wanted(quint64 id, quint64 position);
    void on_viewer_disconnected(quint64 id);
    void on_viewer_tx(quint64 id, const QByteArray &data);
    // Hands `bytes` of viewer `id`'s requests back to its bound.
    void request_taken(quint64 id, qint64 bytes);
    // Ends the accept thread and every handler, closes the listening socket.
    void shut_down();
    // Removes the viewer with `id` from the list; null when not listed.
    std::optional<Viewer> take_viewer(quint64 id);

    SharedSocket _server_sock;
    int m_port = 0;
    std::unique_ptr<detail::AcceptThread> _accept_thread;
    DataBuffer *_combined_buffer = nullptr;
    quint64 m_next_id = 0;

    mutable QMutex _mutex; // guards _handlers
    std::vector<Viewer> _handlers;
    bool _requests_held = false; // interface thread
};

} // namespace korvane
