/*
 * Turns a host-order port into an IPv4 loopback address, and reads a bound socket's port back in
 * host order.
 */
#pragma once

// Loopback addressing shared by the socket benchmarks.

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace korvane::bench {

inline sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(quint16(port));
    return a;
}

inline int bound_port(int fd)
{
    // Zeroed first, so a failed getsockname yields port 0.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

} // namespace korvane::bench
