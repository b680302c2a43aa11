#pragma once

// Pieces shared by the byte view's source files; not part of its interface.

#include "core/formatter.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <vector>

namespace korvane::detail {

// A catch-up refresh comes a frame after the last: taking more in at once
// would only bring more paints.
constexpr int CATCH_UP_MS = 16;

// One text row of a display line: how its cells read and where their text
// stands in the cell.
struct FormatRow {
    ByteFormatter formatter;
    int pad_px;
    int format_idx; // in FORMATS
    bool operator==(const FormatRow &) const = default;
};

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

// Finished cells of plain rows: a byte's text in the receive or the send
// colour over the background, as its glyphs drawn there leave the pixels, for a row to be
// copied together and put down in one image. A cell whose glyphs reach
// outside it has no pixels here: it is drawn glyph by glyph.
struct CellTileCache {
    // What the pixels depend on besides the glyphs.
    QRgb text = 0;
    QRgb tx_text = 0;
    QRgb background = 0;
    int cell_w = 0;
    int line_h = 0;
    struct Tile {
        bool built = false;
        bool fits = false;        // all ink inside the cell; pixels are set
        bool in_band = false;     // no ink above or below it, none past a neighbour
        bool reach_left = false;  // ink on the left neighbour
        bool reach_right = false; // ink on the right neighbour
        std::vector<quint32> pixels; // cell_w x line_h, row by row
    };
    std::array<std::array<std::array<Tile, 256>, 4>, 2> tiles; // [send colour][format][byte]
    int builds_left = 0;                        // in this paint or share
    // What the last paint showed, for the images built ahead of need: the
    // painter's font and the format rows.
    QFont font;
    std::vector<FormatRow> rows;
    bool send_colour = false; // the combined view colours sent bytes
    int bitmask = 255;
    bool all_built = false;   // for those rows, colours and mask
    std::vector<quint32> blank;                 // the background alone
    QImage row;                                 // a row being put together
    QImage probe;                               // where a tile's ink is sought
    QImage canvas;                              // where a tile is drawn
};

// Cell glyphs for every format and byte value, laid out once per font and
// device resolution instead of once per cell and paint.
struct CellGlyphCache {
    QFont font;
    int dpi_x = 0;
    int dpi_y = 0;
    std::array<std::array<CellGlyphs, 256>, 4> cells; // [format][byte]
    CellTileCache tiles;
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
