#pragma once

// What the TCP and UDP links share: the host and port settings, the socket
// that the connection and its reader hold together, and taking the link down
// reader first.

#include "connection/base.h"
#include "connection/socket_util.h"

#include <functional>
#include <utility>

namespace korvane {

class SocketLink : public BaseConnection {
public:
    ~SocketLink() override;

    // Stored as given; used by the next connect_ (and by UDP's next send).
    void set_host(const QString &host);
    void set_port(int port);
    // "<kind> host:port", connected or not.
    QString connection_info() const override;
    // Clears the reader's flag, shuts the socket down (the peer sees the close,
    // a waiting reader wakes), waits up to 2000 ms for the reader and reaps
    // it, drops the socket and emits connection_changed(false).
    void disconnect_() override;

protected:
    SocketLink(const char *kind, QObject *parent);

    std::pair<QString, int> endpoint() const;
    SharedSocket socket() const;
    // Also ends any wait for room on it.
    SharedSocket take_socket();
    void set_socket(SharedSocket socket);
    // The stream links' connect_: opens a TCP stream to the stored endpoint
    // within `timeout_ms`, marks the link open, emits connection_changed(true)
    // and starts the reader that `make_reader` builds on the socket. Reports
    // a failure by error_occurred and false.
    bool connect_stream(int timeout_ms,
                        const std::function<std::unique_ptr<ReaderThread>(SharedSocket)> &make_reader);
    // Peer closed or reset the link, or the wait failed.
    void on_link_lost() override;

private:
    static void end_reader_then_socket(std::unique_ptr<ReaderThread> reader,
                                       SharedSocket socket, int stop_ms);

    const char *m_kind;
    mutable std::mutex m_mutex; // guards the fields below
    SharedSocket _socket;
    QString _host = QStringLiteral("127.0.0.1");
    int _port = 0;
};

} // namespace korvane
