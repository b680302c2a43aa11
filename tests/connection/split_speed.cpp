/*
 * Reads a terminal's settings, replaces both line speeds and writes them back, returning 0 or
 * errno.
 */
#include "split_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace korvane::test {

int set_split_speed(int fd, unsigned ospeed, unsigned ispeed)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    tio.c_cflag &= ~(CBAUD | CIBAUD);
    // BOTHER makes the kernel use the numeric c_ospeed and c_ispeed; the shifted copy covers
    // input.
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ospeed = ospeed;
    tio.c_ispeed = ispeed;
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : errno;
}

} // namespace korvane::test
