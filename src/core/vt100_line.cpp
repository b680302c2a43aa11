/*
 * Edits and reads terminal lines whose cells refer to two side tables of their own line: texts
 * keyed by column and direct colours keyed by slot. The writers turn a pen's colours into slots
 * through pen_colors() before storing them, and the readers follow the slots back. Edits that move
 * or drop cells keep the text table in step, while unused colours stay behind until
 * compact_colors() sweeps them. ScrollBack takes whole lines by move and hands old or emptied ones
 * back, so their storage can serve again.
 */
#include "core/vt100_line.h"

#include "core/terminal_palette.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace korvane {

namespace {

const QString &default_text()
{
    static const QString text = QStringLiteral("default");
    return text;
}

const QString &space_text()
{
    static const QString text = QStringLiteral(" ");
    return text;
}

const QString &named_text(int index)
{
    static const std::array<QString, 16> names = [] {
        std::array<QString, 16> out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = QLatin1StringView(ANSI_COLORS[i].name);
        return out;
    }();
    // The mask keeps the lookup inside the table: index 17 gives the name at 1.
    return names[size_t(index & 15)];
}

// Collects digits lowest first, pads with zeros, then appends them in reverse. 500 with two digits
// asked gives "1f4", and 5 gives "05". The buffer holds the eight digits of a full 32-bit value,
// so min_digits must not exceed 8.
void append_hex(QString &out, quint32 value, int min_digits)
{
    static constexpr char digits[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = digits[value & 15];
        value >>= 4;
    } while (value != 0);
    while (n < min_digits)
        buf[n++] = '0';
    while (n > 0)
        out.append(QLatin1Char(buf[--n]));
}

} // namespace

QString color_text(TermColor color)
{
    switch (color.kind()) {
    case TermColor::Kind::Named:
        return named_text(int(color.payload()));
    case TermColor::Kind::Rgb: {
        QString out;
        out.reserve(6);
        append_hex(out, color.payload(), 6);
        return out;
    }
    // A Wide colour carries only a slot number, which means nothing without its line, so it reads
    // as "default" here. Callers that have the line use wide_color_text() instead.
    case TermColor::Kind::Default:
    case TermColor::Kind::Wide:
        break;
    }
    return default_text();
}

// Components are written one after another without a separator, so the length varies: (300, 0, 5)
// becomes "12c0005".
QString wide_color_text(const WideRgb &rgb)
{
    QString out;
    out.reserve(12);
    append_hex(out, rgb.r, 2);
    append_hex(out, rgb.g, 2);
    append_hex(out, rgb.b, 2);
    return out;
}

namespace {

// The six rendition flags, between a pen, a cell and a cell's public view.
template <class To, class From>
void copy_flags(To &to, const From &from)
{
    to.bold = from.bold;
    to.italics = from.italics;
    to.underscore = from.underscore;
    to.strikethrough = from.strikethrough;
    to.reverse = from.reverse;
    to.blink = from.blink;
}

} // namespace

// Leaves the character, the wide and multi bits and both colours alone; callers set those
// themselves.
void apply_flags(Cell &cell, const Pen &pen)
{
    cell.written = 1;
    copy_flags(cell, pen);
}

// The side tables are copied in depth, because the slots and multi bits in the copied cells refer
// to the tables of the line that holds them.
ScreenLine::ScreenLine(const ScreenLine &other)
    : m_cells(other.m_cells),
      m_extras(other.m_extras ? std::make_unique<Extras>(*other.m_extras) : nullptr),
      m_default_reverse(other.m_default_reverse)
{
}

ScreenLine &ScreenLine::operator=(const ScreenLine &other)
{
    if (this != &other) {
        m_cells = other.m_cells;
        m_extras = other.m_extras ? std::make_unique<Extras>(*other.m_extras) : nullptr;
        m_default_reverse = other.m_default_reverse;
    }
    return *this;
}

TerminalCell ScreenLine::operator[](qint64 col) const
{
    TerminalCell out;
    if (col < 0 || col >= qint64(m_cells.size()) || !m_cells[size_t(col)].written) {
        // An absent cell differs from the plain default in one point: it follows the line's
        // reverse setting.
        out.reverse = m_default_reverse;
        return out;
    }
    const Cell &c = m_cells[size_t(col)];
    out.data = text(int(col));
    const auto text_of = [this](CellColor color) {
        const TermColor full = this->color(color);
        return full.kind() == TermColor::Kind::Wide ? wide_color_text(wide_color(full)) : color_text(full);
    };
    out.fg = text_of(c.fg);
    out.bg = text_of(c.bg);
    copy_flags(out, c);
    return out;
}

bool ScreenLine::contains(qint64 col) const
{
    return col >= 0 && col < qint64(m_cells.size()) && m_cells[size_t(col)].written;
}

std::vector<int> ScreenLine::columns() const
{
    std::vector<int> out;
    for (size_t i = 0; i < m_cells.size(); ++i)
        if (m_cells[i].written)
            out.push_back(int(i));
    return out;
}

bool ScreenLine::empty() const
{
    return std::none_of(m_cells.begin(), m_cells.end(), [](const Cell &c) { return c.written; });
}

// Out-of-range columns share one static unwritten cell, so callers can test written without a
// range check. A reference into the line lasts only until its cells are reallocated.
const Cell &ScreenLine::raw(int col) const
{
    static const Cell absent;
    if (col < 0 || col >= int(m_cells.size()))
        return absent;
    return m_cells[size_t(col)];
}

// The column must not be negative, as only the upper end is checked. Columns skipped over by the
// growth stay unwritten, and growth may move the cells, which ends earlier references.
Cell &ScreenLine::at(int col)
{
    if (col >= int(m_cells.size()))
        m_cells.resize(size_t(col) + 1);
    return m_cells[size_t(col)];
}

Cell *ScreenLine::span_at(int from, int count, int cols)
{
    // On an empty line, from 5 with count 3 and cols 80 needs 8 cells: room for 80 is reserved,
    // but the size becomes 8, so span() still tells how far the line was used.
    const size_t need = size_t(from) + size_t(count);
    if (need > m_cells.size()) {
        if (need > m_cells.capacity())
            m_cells.reserve(std::max(need, size_t(cols)));
        m_cells.resize(need);
    }
    return m_cells.data() + from;
}

void ScreenLine::blank(int col)
{
    if (col < 0 || col >= int(m_cells.size()))
        return;
    Cell &c = m_cells[size_t(col)];
    if (c.multi)
        drop_text(col);
    // The written bit is not touched, so an absent cell stays absent.
    c.multi = 0;
    c.wide = 0;
    c.ch = ' ';
}

void ScreenLine::invert_reverse()
{
    // Absent cells take their reverse state from this flag, so it has to flip together with the
    // written cells. A second call restores the line.
    m_default_reverse = !m_default_reverse;
    for (Cell &c : m_cells)
        if (c.written)
            c.reverse = !c.reverse;
}

QString ScreenLine::text(int col) const
{
    const Cell &c = raw(col);
    // This test comes before the one for code point 0, because an absent cell also has 0 there but
    // must read as a space, not as the empty right half of a wide character.
    if (!c.written)
        return space_text();
    if (c.multi && m_extras) {
        for (const auto &[k, t] : m_extras->texts)
            if (k == col)
                return t;
    }
    if (c.ch == 0)
        return QString();
    if (c.ch == ' ')
        return space_text();
    const char32_t cp = c.ch;
    return QString::fromUcs4(&cp, 1);
}

// The entry has to go whenever its cell is overwritten or removed. set_text() appends a new entry
// when multi is clear, and text() returns the first match, so a stale entry would hide the new
// text.
void ScreenLine::drop_text(int col)
{
    if (!m_extras)
        return;
    auto &texts = m_extras->texts;
    texts.erase(std::remove_if(texts.begin(), texts.end(), [col](const auto &e) { return e.first == col; }),
                texts.end());
}

void ScreenLine::set_text(int col, const QString &text)
{
    Cell &c = at(col);
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    // A set multi bit means the column may already have an entry, which is replaced in place to
    // keep one entry per column. The written bit is not set here, and text() reads an unwritten
    // cell as a space.
    if (c.multi) {
        for (auto &e : m_extras->texts)
            if (e.first == col) {
                e.second = text;
                return;
            }
    }
    c.multi = 1;
    m_extras->texts.emplace_back(col, text);
}

WideRgb ScreenLine::slot_value(quint32 slot) const
{
    if (!m_extras || slot >= m_extras->colors.size())
        return {};
    return m_extras->colors[slot];
}

qsizetype ScreenLine::find_slot(const WideRgb &value) const
{
    if (!m_extras)
        return -1;
    const auto &colors = m_extras->colors;
    // From the end: the colour taken in last is the likeliest again.
    for (size_t i = colors.size(); i-- > 0;)
        if (colors[i] == value)
            return qsizetype(i);
    return -1;
}

WideRgb ScreenLine::wide_color(TermColor color) const
{
    return color.kind() == TermColor::Kind::Wide ? slot_value(color.payload()) : WideRgb{};
}

// Expects a colour that lives in the table. An Rgb colour comes back with its components packed in
// and can leave the line; a Wide one keeps its slot and is meaningful only with this line.
TermColor ScreenLine::table_color(CellColor color) const
{
    if (color.kind() == TermColor::Kind::Wide)
        return TermColor::wide(color.payload());
    const WideRgb rgb = slot_value(color.payload());
    return TermColor::rgb(rgb.r, rgb.g, rgb.b);
}

Pen ScreenLine::pen_of(int col) const
{
    Pen pen;
    const Cell &c = raw(col);
    if (!c.written) {
        pen.reverse = m_default_reverse;
        return pen;
    }
    copy_flags(pen, c);
    pen.fg = color(c.fg);
    pen.bg = color(c.bg);
    // Copies the components out of the table, so that the pen can be used on another line, where
    // the slot in its payload would not apply. pen.fg must be set first, since it selects the
    // entry.
    pen.fg_wide = wide_color(pen.fg);
    pen.bg_wide = wide_color(pen.bg);
    return pen;
}

namespace {

// The table entry a slot colour stands for; none for default and named ones.
std::optional<WideRgb> table_value(TermColor color, const WideRgb &wide)
{
    switch (color.kind()) {
    case TermColor::Kind::Rgb: {
        // Splits the packed value into components: 0xff8040 gives 255, 128 and 64.
        const quint32 v = color.payload();
        return WideRgb{v >> 16, (v >> 8) & 0xFF, v & 0xFF};
    }
    case TermColor::Kind::Wide:
        return wide;
    case TermColor::Kind::Default:
    case TermColor::Kind::Named:
        break;
    }
    return std::nullopt;
}

} // namespace

CellColor ScreenLine::intern(TermColor color, const WideRgb &wide)
{
    const std::optional<WideRgb> value = table_value(color, wide);
    if (!value)
        return CellColor::fixed(color);
    // Entries are matched by components alone, so an Rgb and a Wide colour of equal value share a
    // slot. The kind kept in the cell's tag decides how it is read back.
    if (const qsizetype slot = find_slot(*value); slot >= 0)
        return CellColor(color.kind(), quint32(slot));
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    m_extras->colors.push_back(*value);
    return CellColor(color.kind(), quint32(m_extras->colors.size() - 1));
}

// Sweeps the table only when it outgrows the cells: with 80 stored cells the limit is 168, so the
// check first passes at 167 entries. A sweep leaves at most two entries per written cell, which
// keeps the slot numbers small.
std::pair<CellColor, CellColor> ScreenLine::intern_pen(const Pen &pen)
{
    // Overwritten cells leave unused entries behind; the table is made
    // compact before either colour is taken in, so that making room for the
    // second cannot drop the first. Both already held: nothing moves.
    if (m_extras && m_extras->colors.size() + 2 > 2 * m_cells.size() + 8) {
        const auto held = [this](TermColor color, const WideRgb &wide) {
            const std::optional<WideRgb> value = table_value(color, wide);
            return !value || find_slot(*value) >= 0;
        };
        if (!held(pen.fg, pen.fg_wide) || !held(pen.bg, pen.bg_wide))
            compact_colors();
    }
    const CellColor fg = intern(pen.fg, pen.fg_wide);
    return {fg, intern(pen.bg, pen.bg_wide)};
}

// Builds a new table in order of first use and rewrites each written cell's slots to match. With
// entries A, B, C and cells using C then A, the result is C, A: slot 2 becomes 0 and slot 0
// becomes 1. The old table is read throughout, so it is replaced only at the end. m_extras must
// exist.
void ScreenLine::compact_colors()
{
    std::vector<WideRgb> kept;
    auto remap = [&](CellColor &color) {
        if (!color.in_table())
            return;
        const WideRgb rgb = slot_value(color.payload());
        auto it = std::find(kept.begin(), kept.end(), rgb);
        if (it == kept.end())
            it = kept.insert(kept.end(), rgb);
        color = CellColor(color.kind(), quint32(it - kept.begin()));
    };
    for (Cell &c : m_cells) {
        if (!c.written)
            continue;
        remap(c.fg);
        remap(c.bg);
    }
    m_extras->colors = std::move(kept);
}

void ScreenLine::put(int col, const Cell &cell, const Pen &pen)
{
    // The line grows before the colours are taken in. Interning may rewrite slots but does not
    // resize the cells, so this reference holds until the end.
    Cell &c = at(col);
    if (c.multi)
        drop_text(col);
    c = cell;
    c.multi = 0;
    take_pen(c, pen);
}

void ScreenLine::take_pen(Cell &cell, const Pen &pen)
{
    apply_flags(cell, pen);
    std::tie(cell.fg, cell.bg) = pen_colors(pen);
}

void ScreenLine::fill(int from, int to, char32_t ch, const Pen &pen, int cols)
{
    if (from < 0 || from > to)
        return;
    // Both ends are inclusive: 3 to 5 is three cells.
    const int count = to - from + 1;
    span_at(from, count, cols);
    if (m_extras) {
        auto &texts = m_extras->texts;
        // Texts are dropped by column range here, since the fill below overwrites the multi bits
        // that mark them.
        texts.erase(std::remove_if(texts.begin(), texts.end(),
                                   [from, to](const auto &e) { return e.first >= from && e.first <= to; }),
                    texts.end());
    }
    Cell cell;
    cell.ch = ch;
    // The pen is resolved once and its slots serve the whole range, as every cell belongs to this
    // line.
    take_pen(cell, pen);
    // Stored as plain 64-bit words, which the compiler fills in wide
    // stores; a copy of the bit-field struct goes a cell at a time.
    const quint64 bits = cell_bits(cell);
    Cell *out = m_cells.data() + from;
    for (int i = 0; i < count; ++i)
        set_cell_bits(out[i], bits);
}

void ScreenLine::remove(int col)
{
    if (col < 0 || col >= int(m_cells.size()))
        return;
    if (m_cells[size_t(col)].multi)
        drop_text(col);
    // An unwritten cell takes the place of the old one, so the column reads as absent while the
    // line keeps its span.
    m_cells[size_t(col)] = Cell();
}

void ScreenLine::truncate(int cols)
{
    if (int(m_cells.size()) <= cols)
        return;
    if (m_extras) {
        auto &texts = m_extras->texts;
        texts.erase(std::remove_if(texts.begin(), texts.end(), [cols](const auto &e) { return e.first >= cols; }),
                    texts.end());
    }
    m_cells.resize(size_t(cols));
}

void ScreenLine::clear(bool default_reverse)
{
    m_cells.clear();
    // Kept with its room: a line reused under a coloured flood takes in
    // colours again at once.
    if (m_extras) {
        m_extras->texts.clear();
        m_extras->colors.clear();
    }
    m_default_reverse = default_reverse;
}

void ScreenLine::shift_right(int from, int count, int cols)
{
    if (from >= int(m_cells.size()) || count <= 0)
        return;
    truncate(cols);
    const int old_size = int(m_cells.size());
    const int new_size = std::min(cols, old_size + count);
    m_cells.resize(size_t(new_size));
    // Runs from the right so that each cell is read before it is overwritten. With five cells,
    // from 2, count 2 and cols 6, cells 3 and 2 move to 5 and 4, cell 4 falls off, and 2 and 3
    // become absent.
    for (int i = new_size - 1; i >= from + count; --i)
        m_cells[size_t(i)] = m_cells[size_t(i - count)];
    for (int i = from; i < std::min(from + count, new_size); ++i)
        m_cells[size_t(i)] = Cell();
    if (m_extras) {
        auto &texts = m_extras->texts;
        for (auto &e : texts)
            if (e.first >= from)
                e.first += count;
        texts.erase(std::remove_if(texts.begin(), texts.end(),
                                   [new_size](const auto &e) { return e.first >= new_size; }),
                    texts.end());
    }
}

void ScreenLine::shift_left(int from, int count, int cols)
{
    // Cells past cols go first, or the shift would pull them into the visible columns.
    truncate(cols);
    const int size = int(m_cells.size());
    if (from >= size || count <= 0)
        return;
    if (m_extras) {
        auto &texts = m_extras->texts;
        // Texts of the deleted cells are erased before the others move. In the other order, a text
        // moved into the gap would be taken for a deleted one.
        texts.erase(std::remove_if(texts.begin(), texts.end(),
                                   [from, count](const auto &e) {
                                       return e.first >= from && e.first < from + count;
                                   }),
                    texts.end());
        for (auto &e : texts)
            if (e.first >= from + count)
                e.first -= count;
    }
    // With five cells, from 1 and count 2, cells 3 and 4 move to 1 and 2, and the last two become
    // absent. The span does not shrink.
    for (int i = from; i < size; ++i)
        m_cells[size_t(i)] = (i + count < size) ? m_cells[size_t(i + count)] : Cell();
}

ScreenLine ScrollBack::push(ScreenLine &&line)
{
    // A store without capacity keeps nothing, and the caller gets its own line straight back.
    if (m_capacity <= 0)
        return std::move(line);
    ScreenLine dropped;
    if (qint64(m_lines.size()) >= m_capacity) {
        // The oldest line is returned with its contents still in place, so it needs a clear()
        // before it is used again.
        dropped = std::move(m_lines.front());
        m_lines.pop_front();
    } else if (!m_spare.empty()) {
        // Below capacity, one kept line goes out for each line that comes in, so the sum of both
        // stays the same while spares last.
        dropped = std::move(m_spare.back());
        m_spare.pop_back();
    }
    m_lines.push_back(std::move(line));
    return dropped;
}

void ScrollBack::clear()
{
    m_spare.reserve(m_spare.size() + m_lines.size());
    for (ScreenLine &l : m_lines) {
        // Emptied before it is kept, so a line that push() hands out from here is blank and not
        // reversed.
        l.clear(false);
        m_spare.push_back(std::move(l));
    }
    m_lines.clear();
}

} // namespace korvane
