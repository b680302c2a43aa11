#pragma once

// The exact-speed calls live alone: <asm/termbits.h>, which they need,
// clashes with <termios.h>.

namespace korvane::detail {

// Sets input and output speed of a terminal to exactly `baud` through the
// Linux termios2 interface (BOTHER). Returns 0 or the errno value.
int set_exact_speed(int fd, unsigned baud);

// Reads back the output and input speeds the kernel holds for a terminal.
// Returns 0 or the errno value.
int read_exact_speed(int fd, unsigned &ospeed, unsigned &ispeed);

} // namespace korvane::detail
