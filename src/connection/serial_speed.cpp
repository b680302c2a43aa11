/*
 * Reads and writes a terminal's attributes through the kernel's termios2 requests, which carry the
 * rate as a plain number. The write fetches the current state first, overlays the caller's values
 * on a copy and skips the set request when the two match.
 */
#include "connection/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane::detail {

namespace {

bool same(const termios2 &a, const termios2 &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
        && a.c_lflag == b.c_lflag && a.c_line == b.c_line
        && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && a.c_ispeed == b.c_ispeed
        && a.c_ospeed == b.c_ospeed;
}

} // namespace

int set_flags_exact_speed(int fd, const TermFlags &flags, unsigned baud)
{
    struct termios2 old {};
    if (ioctl(fd, TCGETS2, &old) != 0)
        return errno;
    struct termios2 tio = old;
    tio.c_iflag = flags.iflag;
    tio.c_oflag = flags.oflag;
    // BOTHER makes the kernel take the output rate from c_ospeed; with the input rate bits left at
    // zero, the input follows the output rate.
    tio.c_cflag = (flags.cflag & ~(CBAUD | CIBAUD)) | BOTHER;
    tio.c_lflag = flags.lflag;
    tio.c_line = flags.line;
    std::memcpy(tio.c_cc, flags.cc, std::min(sizeof tio.c_cc, sizeof flags.cc));
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
    if (same(tio, old))
        return 0;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    return 0;
}

int read_exact_speed(int fd, unsigned &ospeed, unsigned &ispeed)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    ospeed = tio.c_ospeed;
    ispeed = tio.c_ispeed;
    return 0;
}

} // namespace korvane::detail
