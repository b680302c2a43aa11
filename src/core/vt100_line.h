#pragma once

// Cells and lines of the VT100 screen and its scroll-back.
//
// Storage is compact: a line is a vector of 8-byte cells (a "written" bit in
// place of a sparse map, colours as 16-bit tags), and the rare cell texts of
// more than one code point and the direct colours live in small side tables
// of the line. The text forms the view reads (TerminalCell with colour names
// or hex digits) are built only on lookup.

#include <QString>
#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace korvane {

// One screen cell as callers see it. Colour attributes are "default", one of
// the sixteen names ("black" .. "brightwhite") or lower-case hex digits
// (six for a colour inside the 24-bit range, more when a component was above 255).
struct TerminalCell {
    QString data = QStringLiteral(" "); // "" for the right half of a double-width character
    QString fg = QStringLiteral("default");
    QString bg = QStringLiteral("default");
    bool bold = false;
    bool italics = false;
    bool underscore = false;
    bool strikethrough = false;
    bool reverse = false;
    bool blink = false;

    friend bool operator==(const TerminalCell &, const TerminalCell &) = default;
};

// A colour attribute as a tagged 32-bit value.
class TermColor {
public:
    enum class Kind : quint8 { Default = 0, Named = 1, Rgb = 2, Wide = 3 };

    constexpr TermColor() = default;
    static constexpr TermColor named(int index) { return TermColor(Kind::Named, quint32(index & 15)); }
    static constexpr TermColor rgb(quint32 r, quint32 g, quint32 b)
    {
        return TermColor(Kind::Rgb, (r << 16) | (g << 8) | b);
    }
    // Payload indexes the owning line's colour table.
    static constexpr TermColor wide(quint32 slot) { return TermColor(Kind::Wide, slot); }

    constexpr Kind kind() const { return Kind(m_value >> 30); }
    constexpr quint32 payload() const { return m_value & PAYLOAD_MASK; }
    constexpr bool operator==(const TermColor &) const = default;

private:
    static constexpr quint32 PAYLOAD_MASK = (1u << 30) - 1;
    constexpr TermColor(Kind kind, quint32 payload)
        : m_value((quint32(kind) << 30) | (payload & PAYLOAD_MASK)) {}
    quint32 m_value = 0;
};

// Components of a direct colour (above 255 for a colour no display shows).
struct WideRgb {
    quint32 r = 0, g = 0, b = 0;
    bool operator==(const WideRgb &) const = default;
};

// Text of a named, default or 24-bit colour ("default", "red", "ff0000").
QString color_text(TermColor color);
// Hex text of a direct colour: each component as two or more lower-case digits.
QString wide_color_text(const WideRgb &rgb);

// Graphic attributes the cursor writes with.
struct Pen {
    TermColor fg;
    TermColor bg;
    WideRgb fg_wide; // meaningful when fg is Wide (payload then unused)
    WideRgb bg_wide;
    bool bold = false;
    bool italics = false;
    bool underscore = false;
    bool strikethrough = false;
    bool reverse = false;
    bool blink = false;
    bool operator==(const Pen &) const = default;
};

// A colour as a cell holds it: default, one of the sixteen names, or a slot
// of its line's colour table (a direct colour, or one with a component above
// 255). A screen line is at most a thousand cells wide and its table stays
// within two entries a cell, so 14 bits of slot are plenty.
class CellColor {
public:
    using Kind = TermColor::Kind;
    static constexpr quint32 MAX_SLOTS = 1u << 14;

    constexpr CellColor() = default;
    constexpr CellColor(Kind kind, quint32 payload)
        : m_value(quint16((quint32(kind) << 14) | (payload & (MAX_SLOTS - 1)))) {}
    // Default and named colours need no table: the same tag on every line.
    static constexpr bool is_fixed(TermColor color)
    {
        return color.kind() == Kind::Default || color.kind() == Kind::Named;
    }
    static constexpr CellColor fixed(TermColor color) { return CellColor(color.kind(), color.payload()); }

    constexpr Kind kind() const { return Kind(m_value >> 14); }
    constexpr quint32 payload() const { return m_value & (MAX_SLOTS - 1); }
    constexpr bool in_table() const { return kind() == Kind::Rgb || kind() == Kind::Wide; }
    constexpr bool operator==(const CellColor &) const = default;

private:
    quint16 m_value = 0;
};

struct Cell;
// Sets cell's six attribute flags from pen and marks it written.
void apply_flags(Cell &cell, const Pen &pen);

// 8 bytes: code point with flags, two colours.
struct Cell {
    quint32 ch : 21 = 0;     // code point; 0 with written set = right half of a wide character
    quint32 written : 1 = 0; // absent cells read as the default cell
    quint32 wide : 1 = 0;    // double-width character (its right half follows unless at the last column)
    quint32 multi : 1 = 0;   // text of several code points, kept in the line's side table
    quint32 bold : 1 = 0;
    quint32 italics : 1 = 0;
    quint32 underscore : 1 = 0;
    quint32 strikethrough : 1 = 0;
    quint32 reverse : 1 = 0;
    quint32 blink : 1 = 0;
    CellColor fg; // slots refer to the table of the line that holds the cell
    CellColor bg;

    bool is_tail() const { return written && ch == 0; }
};
static_assert(sizeof(Cell) == 8);
// Hot loops read and store a cell as one 64-bit word, with the code point in
// its low bits.
static_assert(std::endian::native == std::endian::little);

inline quint64 cell_bits(const Cell &cell)
{
    quint64 bits;
    std::memcpy(&bits, static_cast<const void *>(&cell), sizeof bits);
    return bits;
}

inline void set_cell_bits(Cell &cell, quint64 bits)
{
    std::memcpy(static_cast<void *>(&cell), &bits, sizeof bits);
}

// One line of the screen or the scroll-back: a map from column to cell that
// holds the columns written or erased. Looking up any other column gives the
// default cell. Lines leave the screen whole into the scroll-back and never
// change there.
class ScreenLine {
public:
    ScreenLine() = default;
    ScreenLine(const ScreenLine &other);
    ScreenLine &operator=(const ScreenLine &other);
    ScreenLine(ScreenLine &&) noexcept = default;
    ScreenLine &operator=(ScreenLine &&) noexcept = default;

    // The cell at col as text; the default cell when col holds no entry.
    TerminalCell operator[](qint64 col) const;
    TerminalCell cell(qint64 col) const { return (*this)[col]; }
    // Whether col holds an entry (was written or erased).
    bool contains(qint64 col) const;
    // Columns that hold an entry, ascending.
    std::vector<int> columns() const;
    bool empty() const;
    // One past the highest column the line stores (written or not).
    int span() const { return int(m_cells.size()); }
    // Whether absent cells read as reverse (screen in reverse-video mode).
    bool default_reverse() const { return m_default_reverse; }
    // Whether the line holds cell storage (kept through clear()).
    bool has_storage() const { return m_cells.capacity() != 0; }

    // --- used by the screen ---
    const Cell &raw(int col) const;
    Cell &at(int col); // grows the line to hold col
    // Cells from..from+count-1, growing the line; room for cols is reserved
    // at the first growth so a line is allocated once.
    Cell *span_at(int from, int count, int cols);
    void blank(int col); // a lone half of a wide character: " ", attributes kept
    void invert_reverse(); // reverse-video switch: every written cell and the default flip
    void set_text(int col, const QString &text); // several code points; sets multi
    QString text(int col) const;                 // text of a written cell
    void put(int col, const Cell &cell, const Pen &pen);
    // A ready cell: attributes set, colours already slots of this line's
    // table (see pen_colors).
    void store(int col, const Cell &cell, int cols)
    {
        Cell &c = *span_at(col, 1, cols);
        if (c.multi)
            drop_text(col);
        c = cell;
    }
    // Cells from..to (inclusive) set to ch with pen, as put() of each would,
    // in one fill: erasing a line or a region costs a store per cell.
    void fill(int from, int to, char32_t ch, const Pen &pen, int cols);
    void remove(int col);
    void truncate(int cols);
    void clear(bool default_reverse);
    void set_default_reverse(bool on) { m_default_reverse = on; }
    void shift_right(int from, int count, int cols); // cells past cols fall off
    void shift_left(int from, int count, int cols);  // gap at the end stays absent
    WideRgb wide_color(TermColor color) const;
    // A cell colour of this line as a colour of its own.
    TermColor color(CellColor color) const
    {
        if (color.kind() == TermColor::Kind::Default)
            return TermColor();
        if (color.kind() == TermColor::Kind::Named)
            return TermColor::named(int(color.payload()));
        return table_color(color);
    }
    // The pen's two colours as cell colours of this line. They stay valid
    // until a colour this line does not hold yet is taken in.
    std::pair<CellColor, CellColor> pen_colors(const Pen &pen)
    {
        if (CellColor::is_fixed(pen.fg) && CellColor::is_fixed(pen.bg))
            return {CellColor::fixed(pen.fg), CellColor::fixed(pen.bg)};
        return intern_pen(pen);
    }
    // The attributes of the cell at col as a pen (the default cell's when absent).
    Pen pen_of(int col) const;

private:
    struct Extras {
        std::vector<std::pair<int, QString>> texts;
        std::vector<WideRgb> colors;
    };
    TermColor table_color(CellColor color) const;
    // The table entry at slot; zero components when there is none.
    WideRgb slot_value(quint32 slot) const;
    // The slot holding value, or -1.
    qsizetype find_slot(const WideRgb &value) const;
    std::pair<CellColor, CellColor> intern_pen(const Pen &pen);
    CellColor intern(TermColor color, const WideRgb &wide);
    // The pen's flags and colours into cell.
    void take_pen(Cell &cell, const Pen &pen);
    void drop_text(int col);
    void compact_colors();

    std::vector<Cell> m_cells;
    std::unique_ptr<Extras> m_extras;
    bool m_default_reverse = false;
};

// A scroll-back store: lines oldest first, at most capacity(); appending to a
// full store drops the oldest line. Cleared lines keep their storage for the
// lines that follow (lines and kept storage together stay within capacity()),
// so a reset under a flood does not free a store's worth of lines and then
// allocate them again one by one.
class ScrollBack {
public:
    explicit ScrollBack(qint64 capacity) : m_capacity(capacity < 0 ? 0 : capacity) {}

    qint64 size() const { return qint64(m_lines.size()); }
    qint64 length() const { return size(); }
    bool empty() const { return m_lines.empty(); }
    qint64 capacity() const { return m_capacity; }
    const ScreenLine &operator[](qint64 index) const { return m_lines[size_t(index)]; }
    const ScreenLine &at(qint64 index) const { return m_lines.at(size_t(index)); }

    // --- used by the screen ---
    // Takes the line over; gives back the dropped oldest one (or an empty
    // line, possibly with storage kept from a clear) for reuse.
    ScreenLine push(ScreenLine &&line);
    void clear();

private:
    std::deque<ScreenLine> m_lines;
    std::vector<ScreenLine> m_spare; // emptied lines from clear(), for push()
    qint64 m_capacity;
};

} // namespace korvane
