#include "connection/serial_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace korvane::detail {

int set_exact_speed(int fd, unsigned baud)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    // Clear the input-speed bits as well: left at an old value, they would
    // keep the input side at the previous rate.
    tio.c_cflag &= ~(CBAUD | CIBAUD);
    tio.c_cflag |= BOTHER;
    tio.c_ospeed = baud;
    tio.c_ispeed = baud;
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
