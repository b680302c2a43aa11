#pragma once

// TCP client link: one IPv4 stream socket to host:port, read by its own
// reader thread in chunks of at most 4096 bytes; `send` writes everything
// it is given, within a bounded time.

#include "connection/base.h"
#include "connection/socket_util.h"

namespace korvane {

class TCPConnection : public BaseConnection {
    Q_OBJECT

public:
    // How long `connect_` waits for the peer, and how long `send` may wait
    // for a peer that has stopped reading.
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int SEND_TIMEOUT_MS = 5000;

    explicit TCPConnection(QObject *parent = nullptr);
    ~TCPConnection() override;

    void set_host(const QString &host);
    void set_port(int port);

    bool connect_() override;
    void disconnect_() override;
    int send(const QByteArray &data) override;
    QString connection_info() const override;

protected:
    // Peer closed or reset the link, or the wait failed.
    void on_link_lost() override;

private:
    SharedSocket socket() const;
    SharedSocket take_socket();

    mutable std::mutex m_mutex; // guards the fields below
    SharedSocket _socket;
    QString _host = QStringLiteral("127.0.0.1");
    int _port = 0;
};

} // namespace korvane
