#pragma once

// The "Client" link: attaches to a relay server and presents its shared
// session as a link of its own. The server's received data arrives through
// data_received, its transmitted data through tx_data_received, both stamped
// with the server's wall clock; the history replay is framed by
// history_started / history_ended with history_progress between. What is
// sent here goes to the server as transmit requests; DTR and RTS become
// modem-line requests.
//
// The reader thread parses frames and hands each read's frames to the
// interface thread as one batch; it stops reading while the window has not
// yet taken the link's delivery limit of bytes, so TCP pushes back on the
// server.

#include "connection/relay_protocol.h"
#include "connection/socket_link.h"

#include <QList>

#include <deque>
#include <memory>

namespace korvane {

class ViewerConnection : public SocketLink {
    Q_OBJECT

public:
    static constexpr int DEFAULT_PORT = 55123;
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    // How long a frame begun on the wire may make no progress before the
    // link is closed: the stream cannot go on after half a frame.
    static constexpr int SEND_TIMEOUT_MS = SEND_STALL_MS;

    explicit ViewerConnection(QObject *parent = nullptr);

    bool connect_() override;
    // Sends `data` as transmit requests of at most MAX_PAYLOAD bytes each,
    // waiting while the server makes progress: its length, or 0 with
    // error_occurred when a frame could not go out. Every frame goes out
    // whole, or the link closes with its error. The connection's thread only.
    int send(const QByteArray &data) override;
    // Whole frames of `data` as the socket takes them now; the payload
    // bytes taken, a frame begun on the wire counted whole (its rest
    // follows as the server reads).
    qint64 send_now(QByteArrayView data) override;
    void set_dtr(bool state) override;
    void set_rts(bool state) override;
    // While held, the reader's batches wait here with their credit still
    // out, so the reader stops at its limit; released, they go on in order.
    void set_held(bool held) override;
    void flush_pending() override;

signals:
    void tx_data_received(const QByteArray &data, double wall_clock);
    void history_started();
    void history_ended();
    void history_progress(qint64 bytes_sent, qint64 total_bytes);
    void remote_clear();

private:
    // One modem-line request, behind any frame begun; dropped silently when
    // it cannot go out.
    void send_control(int msg_type, bool state);
    // Writes what the socket takes of the frames begun; false once the link
    // has failed (closed meanwhile).
    bool flush_begun(const SharedSocket &socket);
    // A write failed or a begun frame stalled: the link cannot go on.
    void close_broken(const SharedSocket &socket, const QString &message);
    void deliver_events(const QList<ServerEvent> &events);
    // Passes the waiting batches on, oldest first; while held only when
    // `even_held`.
    void deliver_waiting(bool even_held);

    struct Batch {
        QList<ServerEvent> events;
        std::shared_ptr<detail::DeliveryCredit> credit;
    };
    std::deque<Batch> m_waiting;
    bool m_held = false;

    // The rest of the frames begun on the wire; nothing else goes out before it.
    QByteArray m_begun;
    QTimer m_begun_stall; // no progress on m_begun for SEND_TIMEOUT_MS
};

} // namespace korvane
