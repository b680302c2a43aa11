#include "connection/socket_util.h"

#include "connection/base.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {

namespace {

bool port_in_range(int port, QString &error)
{
    if (port >= 0 && port <= 65535)
        return true;
    error = QStringLiteral("port must be 0-65535.");
    return false;
}

} // namespace

SocketHandle::~SocketHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void SocketHandle::shutdown_both() const
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

std::optional<sockaddr_in> resolve_ipv4(const QString &host, int port, QString &error)
{
    if (!port_in_range(port, error))
        return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    const QByteArray name = host.toUtf8();
    if (::inet_pton(AF_INET, name.constData(), &addr.sin_addr) == 1)
        return addr;

    // Reserved never to exist (RFC 6761): answer here, ask no server.
    if (host.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive)
        || host.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0) {
        error = QString::fromLocal8Bit(::gai_strerror(EAI_NONAME));
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        error = rc == EAI_SYSTEM ? system_error_text(errno)
                                 : QString::fromLocal8Bit(::gai_strerror(rc));
        if (found)
            ::freeaddrinfo(found);
        return std::nullopt;
    }
    addr.sin_addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

} // namespace korvane

