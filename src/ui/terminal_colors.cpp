/*
 * Fills the two colour tables from the core palette and resolves a cell's attribute text against
 * them. Both tables are built during static initialisation, the second from the first. A lookup
 * tries the word for the default colour, then the sixteen names, then six hex digits in either
 * case, and otherwise falls back to the caller's colour.
 */
#include "ui/terminal_colors.h"

#include "core/terminal_palette.h"

namespace korvane {

namespace detail {

const std::array<NamedColor, 16> ANSI_NAMES = [] {
    std::array<NamedColor, 16> out;
    for (size_t k = 0; k < out.size(); ++k) {
        const PaletteEntry &e = ANSI_COLORS[k];
        out[k] = {QLatin1StringView(e.name), QColor(e.r, e.g, e.b)};
    }
    return out;
}();

// Must stay below ANSI_NAMES: objects in one source file are initialised in order of definition,
// and the builder copies its first sixteen colours from that table.
const std::vector<QColor> XTERM256 = _build_xterm256();

const QColor DEFAULT_FG(229, 229, 229);
const QColor DEFAULT_BG(0, 0, 0);
const QColor CURSOR_COLOR(200, 200, 200);
const QColor SELECTION_BG(60, 80, 140);

} // namespace detail

namespace {

int hex_value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

std::vector<QColor> _build_xterm256()
{
    std::vector<QColor> out;
    out.reserve(256);
    for (const detail::NamedColor &named : detail::ANSI_NAMES)
        out.push_back(named.color);
    for (int n = 16; n < 256; ++n) {
        const quint32 rgb = xterm256_rgb(n);
        out.emplace_back(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
    }
    return out;
}

QColor _resolve_color(QStringView color_attr, const QColor &default_color)
{
    if (color_attr == u"default")
        return default_color;
    // Sixteen short names: a scan costs less than hashing a copy of the text.
    for (const detail::NamedColor &named : detail::ANSI_NAMES)
        if (color_attr == named.name)
            return named.color;
    if (color_attr.size() != 6)
        return default_color;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_value(color_attr[2 * i]);
        const int lo = hex_value(color_attr[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return default_color;
        // Two digits make one byte: "ff8000" gives 255, 128 and 0.
        rgb[i] = hi * 16 + lo;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

} // namespace korvane
