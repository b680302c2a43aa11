#pragma once

// UDP link: one IPv4 datagram socket bound to the port on every interface.
// `send` sends one datagram to host:port; the reader delivers each non-empty
// datagram from the configured host (any source port) as one chunk and
// ignores datagrams from every other sender.

#include "connection/socket_link.h"

#include <atomic>

namespace korvane {

class UDPConnection : public SocketLink {
    Q_OBJECT

public:
    explicit UDPConnection(QObject *parent = nullptr);

    // Fails, besides the socket's own errors, when the host does not resolve:
    // without its address no datagram could be told apart from a stranger's.
    bool connect_() override;
    // Resolves the host anew, so a changed host takes effect (for sending and
    // for the sender accepted) from the next send on.
    int send(const QByteArray &data) override;

private:
    // The accepted sender's address (network order), shared with the reader.
    std::shared_ptr<std::atomic<quint32>> m_peer = std::make_shared<std::atomic<quint32>>(0);
};

} // namespace korvane
