#pragma once

// UDP link: one IPv4 datagram socket bound to the port on every interface.
// `send` sends one datagram to host:port; the reader delivers each non-empty
// datagram from the configured host (any source port) as one chunk and
// ignores datagrams from every other sender.

#include "connection/base.h"
#include "connection/socket_util.h"

#include <atomic>

namespace korvane {

class UDPConnection : public BaseConnection {
    Q_OBJECT

public:
    explicit UDPConnection(QObject *parent = nullptr);
    ~UDPConnection() override;

    void set_host(const QString &host);
    void set_port(int port);

    // Fails, besides the socket's own errors, when the host does not resolve:
    // without its address no datagram could be told apart from a stranger's.
    bool connect_() override;
    void disconnect_() override;
    // Resolves the host anew, so a changed host takes effect (for sending and
    // for the sender accepted) from the next send on.
    int send(const QByteArray &data) override;
    QString connection_info() const override;

protected:
    void on_link_lost() override;

private:
    SharedSocket socket() const;
    SharedSocket take_socket();

    mutable std::mutex m_mutex; // guards the fields below
    SharedSocket _socket;
    QString _host = QStringLiteral("127.0.0.1");
    int _port = 0;
    // The accepted sender's address (network order), shared with the reader.
    std::shared_ptr<std::atomic<quint32>> m_peer = std::make_shared<std::atomic<quint32>>(0);
};

} // namespace korvane
