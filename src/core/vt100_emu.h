#pragma once

// The character-cell terminal behind the VT100 pane.
//
// Received bytes go in through feed(); the parser (vt100_parser) decodes them
// and calls actions on the screen (vt100_screen), which keeps the cells, the
// cursor, the modes and the two scroll-back stores. The view reads the screen
// through the accessors below and never sees the parser. Nothing is ever sent
// back to the device. Interface thread only.

#include "core/vt100_line.h"

#include <QByteArrayView>
#include <QPoint>
#include <QSet>
#include <QStringList>

#include <memory>

namespace korvane {

class Screen;
class VT100Parser;

// Read-only view of the live screen rows: any row yields a line (rows outside
// the screen an empty one).
class ScreenBuffer {
public:
    explicit ScreenBuffer(const Screen &screen) : m_screen(&screen) {}
    const ScreenLine &operator[](qint64 row) const;
    qint64 size() const;

private:
    const Screen *m_screen;
};

class VT100Emulator {
public:
    static constexpr qint64 DEFAULT_HISTORY = 5000;

    // Sizes are clamped to 1 .. Screen::MAX_COLS / MAX_ROWS.
    explicit VT100Emulator(qint64 cols = 80, qint64 rows = 24, qint64 history = DEFAULT_HISTORY);
    ~VT100Emulator();
    VT100Emulator(const VT100Emulator &) = delete;
    VT100Emulator &operator=(const VT100Emulator &) = delete;

    // Interprets received bytes; never fails.
    void feed(QByteArrayView data);
    // As feed(), but stops once about `cells` cells were written or erased
    // in bulk (the sequence that crosses the limit is finished); returns
    // the bytes taken. The rest can follow in later calls.
    qsizetype feed_some(QByteArrayView data, qint64 cells);
    // Cells written or erased in bulk since the emulator was made.
    qint64 work() const;
    // Blank screen, empty scroll-back, new-line mode on, fresh decoder.
    void reset();
    // Nothing happens when the size is unchanged. Fewer rows give up the
    // empty rows below the cursor first, then scroll the top ones into the
    // scroll-back.
    void resize(qint64 cols, qint64 rows);

    // One text per screen row; the right half of a wide character adds nothing.
    QStringList display() const;
    ScreenBuffer buffer() const;
    // (x, y), 0-based; x == cols() after a character filled the last column.
    QPoint cursor() const;
    int cols() const;
    int rows() const;
    // Lines scrolled off the top, oldest first; the length may drop to 0
    // between reads (the device or reset() can clear it).
    const ScrollBack &history_top() const;
    // Lines pushed off the bottom by a reverse index.
    const ScrollBack &history_bottom() const;
    // Rows changed since the last call; reading empties the set.
    QSet<int> dirty();

private:
    std::unique_ptr<Screen> _screen;
    std::unique_ptr<VT100Parser> _stream;
};

} // namespace korvane
