#pragma once

// TCP client link: one IPv4 stream socket to host:port, read by its own
// reader thread in chunks of at most 4096 bytes; `send` writes everything
// it is given, within a bounded time.

#include "connection/socket_link.h"

namespace korvane {

class TCPConnection : public SocketLink {
    Q_OBJECT

public:
    // How long `connect_` waits for the peer, and how long `send` waits for a
    // peer that takes no data at all (each byte taken starts the wait anew).
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int SEND_TIMEOUT_MS = SEND_STALL_MS;

    explicit TCPConnection(QObject *parent = nullptr);

    bool connect_() override;
    // Writes all of `data` and returns its length. On an error, or when the
    // peer has taken nothing for SEND_TIMEOUT_MS, emits `error_occurred` and
    // returns the bytes that did go out. Once the link has failed, further
    // sends return 0 and report nothing new.
    int send(const QByteArray &data) override;
    qint64 send_now(QByteArrayView data) override;
};

} // namespace korvane
