#pragma once

// Pieces shared by the byte view's source files; not part of its interface.

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <vector>

namespace korvane::detail {

// The glyphs of one cell text as a plain drawText would place them, relative
// to the cell's pen position (left edge, baseline).
struct CellGlyphs {
    struct Run {
        QRawFont font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    bool built = false;
    std::vector<Run> runs;
};

// Cell glyphs for every format and byte value, laid out once per font and
// device resolution instead of once per cell and paint.
struct CellGlyphCache {
    QFont font;
    int dpi_x = 0;
    int dpi_y = 0;
    std::array<std::array<CellGlyphs, 256>, 4> cells; // [format][byte]
};

// Raises a flag for the life of a scope, on every way out.
struct FlagGuard {
    bool &flag;
    explicit FlagGuard(bool &f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
    FlagGuard(const FlagGuard &) = delete;
    FlagGuard &operator=(const FlagGuard &) = delete;
};

} // namespace korvane::detail
