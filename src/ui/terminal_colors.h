#pragma once

// Colours of the terminal pane: the sixteen named colours, the 256-colour
// palette and the pane's fixed colours, built once at load and never changed
// (the pane does not follow the application theme), and the function that
// turns a cell's colour attribute text into a colour.

#include <QColor>
#include <QString>
#include <QStringView>

#include <array>
#include <vector>

namespace korvane {

namespace detail {

struct NamedColor {
    QString name;
    QColor color;
};

// In SGR order: entry k answers 30+k / 40+k (k < 8) and 90+(k-8) / 100+(k-8).
extern const std::array<NamedColor, 16> ANSI_NAMES;
// The 256-colour palette; entries 0..15 are the ANSI_NAMES colours.
extern const std::vector<QColor> XTERM256;

extern const QColor DEFAULT_FG;   // text whose foreground is "default"
extern const QColor DEFAULT_BG;   // the pane and "default" backgrounds
extern const QColor CURSOR_COLOR; // the block cursor
extern const QColor SELECTION_BG; // background of selected cells

} // namespace detail

// The 256-colour palette; run once at load to fill detail::XTERM256.
std::vector<QColor> _build_xterm256();

// "default" and anything unresolvable give default_color; one of the sixteen
// names gives its table colour; exactly six hex digits give that colour.
QColor _resolve_color(QStringView color_attr, const QColor &default_color);

} // namespace korvane
