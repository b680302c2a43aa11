#include "connection/socket_link.h"

namespace korvane {

SocketLink::SocketLink(const char *kind, QObject *parent)
    : BaseConnection(parent), m_kind(kind)
{
}

SocketLink::~SocketLink()
{
    // A reader still running keeps its own reference to the socket and is
    // left to the reaper; the descriptor closes when it lets go.
    end_reader_then_socket(take_reader(), take_socket(), 0);
}

void SocketLink::set_host(const QString &host)
{
    std::lock_guard lock(m_mutex);
    _host = host;
}

void SocketLink::set_port(int port)
{
    std::lock_guard lock(m_mutex);
    _port = port;
}

QString SocketLink::connection_info() const
{
    std::lock_guard lock(m_mutex);
    // One pass: a '%' in the host text must stay as typed.
    return QStringLiteral("%1 %2:%3").arg(QLatin1String(m_kind), _host, QString::number(_port));
}

std::pair<QString, int> SocketLink::endpoint() const
{
    std::lock_guard lock(m_mutex);
    return {_host, _port};
}

SharedSocket SocketLink::socket() const
{
    std::lock_guard lock(m_mutex);
    return _socket;
}

SharedSocket SocketLink::take_socket()
{
    // While this reference still keeps the descriptor open.
    unwatch_writable();
    std::lock_guard lock(m_mutex);
    return std::move(_socket);
}

void SocketLink::set_socket(SharedSocket socket)
{
    std::lock_guard lock(m_mutex);
    _socket = std::move(socket);
}

void SocketLink::disconnect_()
{
    if (!_connected)
        return;
    end_reader_then_socket(take_reader(), take_socket(), 2000);
    flush_pending();
    _connected = false;
    emit connection_changed(false);
}

bool SocketLink::connect_stream(int timeout_ms,
                                const std::function<std::unique_ptr<ReaderThread>(SharedSocket)> &make_reader)
{
    if (_connected)
        return true;
    const auto [host, port] = endpoint();
    QString error;
    SharedSocket opened;
    if (const auto addr = resolve_ipv4(host, port, error))
        opened = open_tcp_stream(*addr, timeout_ms, error);
    if (!opened) {
        emit error_occurred(error);
        return false;
    }
    set_socket(opened);
    opened.reset();
    _connected = true;
    emit connection_changed(true);
    // Read the field again: a disconnect_ in between leaves the reader nothing.
    start_reader(make_reader(socket()));
    return true;
}

void SocketLink::on_link_lost()
{
    // The reader has left its loop and let go of the socket: this closes it.
    take_socket().reset();
}

void SocketLink::end_reader_then_socket(std::unique_ptr<ReaderThread> reader,
                                        SharedSocket socket, int stop_ms)
{
    if (reader)
        reader->request_stop();
    if (socket)
        socket->shutdown_both();
    if (reader) {
        reader->stop(stop_ms);
        reap_thread(std::move(reader), 0);
    }
}

} // namespace korvane
