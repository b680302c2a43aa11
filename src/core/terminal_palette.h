#pragma once

// The terminal's colour palette as plain numbers: the sixteen named colours
// in SGR order and the 256-colour palette built from them. The screen turns
// a 256-colour selection into hex digits from here; the view builds its
// QColor tables from the same numbers.

#include <QtGlobal>

#include <array>

namespace korvane {

struct PaletteEntry {
    const char *name;
    quint8 r, g, b;
};

// Entry k answers SGR 30+k / 40+k (k < 8) and 90+(k-8) / 100+(k-8).
inline constexpr std::array<PaletteEntry, 16> ANSI_COLORS{{
    {"black", 0, 0, 0},
    {"red", 205, 0, 0},
    {"green", 0, 205, 0},
    {"brown", 205, 205, 0},
    {"blue", 0, 0, 238},
    {"magenta", 205, 0, 205},
    {"cyan", 0, 205, 205},
    {"white", 229, 229, 229},
    {"brightblack", 127, 127, 127},
    {"brightred", 255, 0, 0},
    {"brightgreen", 0, 255, 0},
    {"brightyellow", 255, 255, 0},
    {"brightblue", 92, 92, 255},
    {"brightmagenta", 255, 0, 255},
    {"brightcyan", 0, 255, 255},
    {"brightwhite", 255, 255, 255},
}};

inline constexpr std::array<quint8, 6> CUBE_LEVELS{{0, 95, 135, 175, 215, 255}};

// Entry n (0..255) of the 256-colour palette as 0xRRGGBB: the sixteen named
// colours, a 6x6x6 cube (blue fastest), then 24 greys from 8 to 238.
constexpr quint32 xterm256_rgb(int n)
{
    auto pack = [](quint32 r, quint32 g, quint32 b) { return (r << 16) | (g << 8) | b; };
    if (n < 16) {
        const PaletteEntry &e = ANSI_COLORS[size_t(n < 0 ? 0 : n)];
        return pack(e.r, e.g, e.b);
    }
    if (n < 232) {
        const int i = n - 16;
        return pack(CUBE_LEVELS[size_t(i / 36)], CUBE_LEVELS[size_t(i / 6 % 6)], CUBE_LEVELS[size_t(i % 6)]);
    }
    const quint32 grey = quint32(8 + 10 * (n > 255 ? 23 : n - 232));
    return pack(grey, grey, grey);
}

} // namespace korvane
