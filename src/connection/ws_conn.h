#pragma once

// WebSocket client link ("WS" and "WSS"). Every data message received, text
// (as UTF-8) or binary, becomes one `data_received` chunk; every `send` goes
// out as one binary message.
//
// The QWebSocket is event-driven, so the reader thread owns it and runs its
// own event loop: the socket is made, opened, read and destroyed there.
// `connect_` waits for the opening's outcome; `send` and `disconnect_` hop
// into the reader's loop and wait a bounded time.

#include "connection/base.h"

#include <QString>

#include <memory>

namespace korvane {

namespace detail {
class WsClient;
}

namespace ws_conn {
// True when WebSocket support is built in.
bool is_available();
}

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
    int send(const QByteArray &data) override;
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
