#pragma once

// The exact-speed calls live alone: <asm/termbits.h>, which they need,
// clashes with <termios.h>.

namespace korvane::detail {

// A terminal's attributes as the kernel holds them, the rate aside.
struct TermFlags {
    unsigned iflag = 0;
    unsigned oflag = 0;
    unsigned cflag = 0; // its rate bits are ignored
    unsigned lflag = 0;
    unsigned char line = 0;
    unsigned char cc[19] = {};
};

// Writes `flags` with `baud` exactly, both ways, in one request, so the line
// never runs at another rate in between; nothing is written when the
// terminal holds all of it already. Returns 0 or the errno value.
int set_flags_exact_speed(int fd, const TermFlags &flags, unsigned baud);

// Reads back the output and input speeds the kernel holds for a terminal.
// Returns 0 or the errno value.
int read_exact_speed(int fd, unsigned &ospeed, unsigned &ispeed);

} // namespace korvane::detail
