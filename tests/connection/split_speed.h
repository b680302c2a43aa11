#pragma once

// Puts a terminal's input side on its own exact rate, as some drivers leave
// it; in a file of its own because <asm/termbits.h> clashes with <termios.h>.
namespace korvane::test {
int set_split_speed(int fd, unsigned ospeed, unsigned ispeed);
}
