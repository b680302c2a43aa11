#pragma once

// WebSocket client link ("WS" and "WSS"). Every data message received, text
// (as UTF-8) or binary, becomes one `data_received` chunk; every `send` goes
// out as one binary message.
//
// The QWebSocket is event-driven, so the reader thread owns it and runs its
// own event loop: the socket is made, opened, read and destroyed there.
// `connect_` waits for the opening's outcome; `send` and `disconnect_` hop
// into the reader's loop and wait a bounded time; `send_now` hops there
// without waiting.

#include "connection/base.h"

#include <QString>

class QThread;

#include <functional>
#include <memory>

namespace korvane {

namespace detail {
class WsClient;
}

namespace ws_conn {
// True when WebSocket support is built in.
bool is_available();

// Set by tests only; empty in the program. `before_reader_handover` runs on
// the connect worker after the link was announced open and before its
// reader is handed to the connection; `before_send` runs on the reader's
// thread just before it takes a send on.
struct TestHooks {
    std::function<void(QThread *reader)> before_reader_handover;
    std::function<void()> before_send;
};
TestHooks &test_hooks();
} // namespace ws_conn

class WebSocketConnection : public BaseConnection {
    Q_OBJECT

public:
    explicit WebSocketConnection(QObject *parent = nullptr);
    ~WebSocketConnection() override;

    void set_host(const QString &host);
    void set_port(int port);
    // Stored with a leading "/" added when missing.
    void set_path(const QString &path);
    void set_secure(bool secure);
    // Only for "wss": false accepts any certificate (self-signed, other name).
    void set_verify_cert(bool verify);

    bool connect_() override;
    void disconnect_() override;
    // One binary message. Waits at most SEND_WAIT_MS for the reader's loop to
    // take it on; a send it has not taken by then is withdrawn and never goes
    // out later. Returns the length, or 0: with `error_occurred` for a failed
    // or withdrawn send, silently once the link is lost (the reader reports
    // the loss).
    int send(const QByteArray &data) override;
    static constexpr int SEND_WAIT_MS = 250;
    // One binary message of at most SEND_HOLD_BYTES, handed to the reader's
    // loop without waiting, while the link holds fewer than SEND_HOLD_BYTES
    // not yet written to the socket (frame headers and, under TLS, the
    // encrypted form included); else 0, and `writable` once it holds fewer
    // again.
    qint64 send_now(QByteArrayView data) override;
    static constexpr qint64 SEND_HOLD_BYTES = 1 << 20;
    // Bytes handed over by `send_now` and not yet written to the socket,
    // frame headers included once framed.
    qint64 output_pending() const override;
    // "WS 127.0.0.1:80/" or "WSS host:port/path", from the current settings.
    QString connection_info() const override;

protected:
    void on_link_lost() override;

private:
    QString address() const;

    std::shared_ptr<detail::WsClient> _ws;
    QString _host = QStringLiteral("127.0.0.1");
    int _port = 80;
    QString _path = QStringLiteral("/");
    bool _secure = false;
    bool _verify_cert = true;
};

} // namespace korvane
