#include "core/vt100_screen.h"

#include "core/vt100_width.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace korvane {

namespace {

constexpr int TAB_WIDTH = 8;

// Code points in a cell text (surrogate pairs count once).
int code_points(const QString &text)
{
    int n = 0;
    for (QChar c : text)
        n += c.isLowSurrogate() ? 0 : 1;
    return n;
}

quint32 cell_word(const Cell &cell)
{
    quint32 word;
    std::memcpy(&word, &cell, sizeof word);
    return word;
}

void set_cell_word(Cell &cell, quint32 word)
{
    // Only the first word, its bit-fields, is written; the rest stays.
    std::memcpy(static_cast<void *>(&cell), &word, sizeof word);
}

// Masks of the first word of a cell, taken from the compiler's bit-field layout.
struct CellWordMasks {
    quint32 written, special, tail_test;
    CellWordMasks()
    {
        Cell code;
        code.ch = 0x1FFFFF;
        // The hot loops put a code point into the word's low bits.
        Q_ASSERT(cell_word(code) == 0x1FFFFF);
        Cell c;
        c.written = 1;
        written = cell_word(c);
        Cell s;
        s.wide = 1;
        s.multi = 1;
        special = cell_word(s);
        Cell t;
        t.written = 1;
        t.ch = 0x1FFFFF;
        tail_test = cell_word(t);
    }
};
const CellWordMasks CELL_WORD;

} // namespace

Screen::Screen(qint64 cols, qint64 rows, qint64 history)
    : m_cols(int(std::clamp<qint64>(cols, 1, MAX_COLS))),
      m_rows(int(std::clamp<qint64>(rows, 1, MAX_ROWS))),
      m_lines(size_t(m_rows)),
      m_history_top(history),
      m_history_bottom(history),
      m_dirty(size_t(m_rows), 0),
      m_tabs(size_t(m_cols), 0)
{
    reset_state();
    m_modes.newline = true; // the adapter's choice: LF also returns the carriage
}

// ---------------------------------------------------------------- access

ScreenLine &Screen::row(int y)
{
    const int at = m_base + y; // both below m_rows
    return m_lines[size_t(at >= m_rows ? at - m_rows : at)];
}

const ScreenLine &Screen::line(qint64 r) const
{
    static const ScreenLine empty;
    if (r < 0 || r >= m_rows)
        return empty;
    return m_lines[size_t((m_base + int(r)) % m_rows)];
}

void Screen::mark_range(int from, int to)
{
    // Every scroll marks the whole region: one fill, not a store a row.
    const int lo = std::max(from, 0);
    const int hi = std::min(to, m_rows - 1);
    if (lo <= hi)
        std::fill(m_dirty.begin() + lo, m_dirty.begin() + hi + 1, 1);
}

QSet<int> Screen::take_dirty()
{
    QSet<int> out;
    for (int y = 0; y < m_rows; ++y) {
        if (m_dirty[size_t(y)]) {
            out.insert(y);
            m_dirty[size_t(y)] = 0;
        }
    }
    return out;
}

QStringList Screen::display() const
{
    QStringList out;
    out.reserve(m_rows);
    for (int y = 0; y < m_rows; ++y) {
        const ScreenLine &l = line(y);
        QString text;
        text.reserve(m_cols);
        bool skip = false;
        for (int x = 0; x < m_cols; ++x) {
            if (skip) {
                skip = false;
                continue;
            }
            const Cell &c = l.raw(x);
            if (!c.written) {
                text.append(QLatin1Char(' '));
                continue;
            }
            skip = c.wide;
            if (c.multi) {
                text.append(l.text(x));
            } else if (c.ch != 0) {
                const char32_t ch = c.ch;
                if (ch < 0x10000)
                    text.append(QChar(char16_t(ch)));
                else
                    text.append(QString::fromUcs4(&ch, 1));
            }
        }
        out.append(text);
    }
    return out;
}

// ---------------------------------------------------------------- text

// A lone half of a wide character left at col by an overwrite, erase or
// shift loses its text, so no half hides a character from display or copy.
void Screen::repair_edges(ScreenLine &l, int from, int to)
{
    auto repair = [&](int col) {
        if (col < 0 || col >= l.span())
            return;
        const Cell &c = l.raw(col);
        if (c.is_tail()) {
            const Cell &left = l.raw(col - 1);
            if (col == 0 || !(left.written && left.wide))
                l.blank(col);
        } else if (c.written && c.wide && col + 1 < m_cols && !l.raw(col + 1).is_tail()) {
            l.blank(col);
        }
    };
    repair(from - 1);
    repair(from);
    repair(to);
    repair(to + 1);
}

void Screen::print_ascii(const char *text, qsizetype length)
{
    print_narrow(reinterpret_cast<const quint8 *>(text), length);
}

void Screen::print_run(const char32_t *text, qsizetype length)
{
    // Widths of the first code points (ASCII, and the Latin-1 noise of
    // single-byte decoding) from a small table whose last slot stands for
    // all beyond it. Line noise through UTF-8 repeats U+FFFD, so the last
    // such code point found narrow is not looked up again. No branch on
    // which kind a code point is: in noise they mix at random.
    constexpr size_t TABLED = 0x800;
    constexpr quint8 BEYOND = 0xFF;
    static const std::array<quint8, TABLED + 1> low = [] {
        std::array<quint8, TABLED + 1> out{};
        for (char32_t cp = 0; cp < TABLED; ++cp)
            out[cp] = quint8(cp < 0x7F ? CharWidth::Narrow : char_width(cp));
        out[TABLED] = BEYOND;
        return out;
    }();
    constexpr quint8 NARROW = quint8(CharWidth::Narrow);
    char32_t narrow = 0x20;
    qsizetype start = 0; // of the narrow stretch not yet written
    for (qsizetype i = 0; i < length; ++i) {
        const char32_t cp = text[i];
        const quint8 tabled = low[std::min<size_t>(cp, TABLED)];
        const quint8 repeat = quint8(-quint8(cp == narrow)); // all ones or none, not a branch
        if (quint8((tabled & ~repeat) | (NARROW & repeat)) == NARROW)
            continue;
        const CharWidth width = tabled == BEYOND ? char_width(cp) : CharWidth(tabled);
        if (width == CharWidth::Narrow) {
            narrow = cp;
            continue;
        }
        if (i > start)
            print_narrow(text + start, i - start);
        start = i + 1;
        print_width(cp, width);
    }
    if (length > start)
        print_narrow(text + start, length - start);
}

// Characters that each take one cell, written in row-long stretches.
template <class Char>
void Screen::print_narrow(const Char *text, qsizetype length)
{
    if (m_modes.insert || !m_pen_plain) {
        for (qsizetype i = 0; i < length; ++i)
            put_char(char32_t(text[i]), 1);
        return;
    }
    // The hot loop works on the cell's first word: code point and flags.
    // Masks and colours are copied here: the stores into cells could
    // otherwise alias them, and they would be read again for every cell.
    const quint32 pen_word = cell_word(m_pen_cell);
    const TermColor fg = m_pen_cell.fg;
    const TermColor bg = m_pen_cell.bg;
    const quint32 special = CELL_WORD.special;
    const quint32 tail_test = CELL_WORD.tail_test;
    const quint32 written = CELL_WORD.written;
    // Part of a wide character or a cell with marks: overwriting it takes
    // more than a store.
    const auto needs_care = [&](const Cell &cell) {
        const quint32 word = cell_word(cell);
        return ((word & special) != 0) | ((word & tail_test) == written);
    };
    const auto store = [&](Cell &cell, Char ch) {
        set_cell_word(cell, pen_word | quint32(ch));
        cell.fg = fg;
        cell.bg = bg;
    };

    qsizetype i = 0;
    while (i < length) {
        if (m_x >= m_cols) {
            if (m_modes.autowrap) {
                m_x = 0;
                index();
            } else {
                m_x = m_cols - 1;
            }
        }
        ScreenLine &l = row(m_y);
        const int run = int(std::min<qsizetype>(length - i, m_cols - m_x));
        // Cells the line did not hold yet are absent: nothing there needs
        // care, so only the ones before them are looked at first.
        const int held = std::clamp(l.span() - m_x, 0, run);
        Cell *cells = l.span_at(m_x, run, m_cols);
        for (int k = 0; k < held; ++k) {
            if (needs_care(cells[k])) {
                Cell plain;
                plain.ch = char32_t(text[i + k]);
                l.put(m_x + k, plain, m_pen);
                repair_edges(l, m_x + k, m_x + k);
                cells = l.span_at(m_x, run, m_cols);
                continue;
            }
            store(cells[k], text[i + k]);
        }
        for (int k = held; k < run; ++k)
            store(cells[k], text[i + k]);
        mark(m_y);
        m_x += run;
        i += run;
        if (!m_modes.autowrap && i < length) {
            // Without wrap the rest of the run overwrites the last column in turn;
            // only its final character stays there.
            const qsizetype rest = length - i;
            Cell last;
            last.ch = char32_t(text[length - 1]);
            l.put(m_cols - 1, last, m_pen);
            repair_edges(l, m_cols - 1, m_cols - 1);
            m_x = m_cols;
            i += rest;
        }
    }
    m_last_char = char32_t(text[length - 1]);
}

void Screen::print(char32_t ch)
{
    print_width(ch, char_width(ch));
}

void Screen::print_width(char32_t ch, CharWidth width)
{
    switch (width) {
    case CharWidth::Narrow:
        put_char(ch, 1);
        break;
    case CharWidth::Wide:
        put_char(ch, 2);
        break;
    case CharWidth::Combining:
        add_combining(ch);
        break;
    case CharWidth::Zero:
        break;
    }
}

void Screen::put_char(char32_t ch, int width)
{
    if (m_x >= m_cols) {
        if (m_modes.autowrap) {
            m_x = 0;
            index();
        } else {
            m_x = std::max(0, m_cols - width);
        }
    }
    ScreenLine &l = row(m_y);
    const int cells = std::min(width, m_cols - m_x); // a wide character in the last column takes it alone
    if (m_modes.insert) {
        l.shift_right(m_x, cells, m_cols);
        repair_edges(l, m_cols - 1, m_cols - 1);
    }
    // Only a write over part of a wide character, or an insert that split
    // one, can leave a lone half.
    const bool repair = m_modes.insert || l.raw(m_x).is_tail() || l.raw(m_x + cells - 1).wide;
    if (m_pen_plain) {
        Cell lead = m_pen_cell;
        lead.ch = ch;
        lead.wide = width == 2;
        l.store(m_x, lead, m_cols);
        if (cells == 2) {
            Cell tail = m_pen_cell; // empty text: the right half
            tail.ch = 0;
            l.store(m_x + 1, tail, m_cols);
        }
    } else {
        Cell lead;
        lead.ch = ch;
        lead.wide = width == 2;
        l.put(m_x, lead, m_pen);
        if (cells == 2)
            l.put(m_x + 1, Cell(), m_pen);
    }
    if (repair)
        repair_edges(l, m_x, m_x + cells - 1);
    mark(m_y);
    m_x += cells;
    m_last_char = ch;
}

void Screen::add_combining(char32_t mark_cp)
{
    int x = std::min(m_x, m_cols) - 1;
    int y = m_y;
    if (x < 0) {
        if (y == 0)
            return; // nothing to join on the first row
        --y;
        x = m_cols - 1;
    }
    ScreenLine &l = row(y);
    if (l.raw(x).is_tail() && x > 0)
        --x; // join the wide character whose right half this is
    // The cell's text and the mark are joined in a string kept for reuse:
    // line noise brings a mark every few hundred bytes, and building each
    // text afresh cost more than its normalization.
    const Cell &cell = l.raw(x);
    QString &joined = m_joined;
    joined.resize(0);
    if (cell.multi) {
        const QString current = l.text(x);
        if (code_points(current) > MAX_MARKS)
            return;
        joined.append(current);
    } else if (!cell.written) {
        joined.append(QLatin1Char(' '));
    } else if (cell.ch != 0) {
        joined.append(QStringView(QChar::fromUcs4(cell.ch)));
    }
    joined.append(QStringView(QChar::fromUcs4(mark_cp)));
    // Shares the buffer when already normalized, which is the common case.
    const QString nfc = joined.normalized(QString::NormalizationForm_C);
    char32_t first = nfc.at(0).unicode();
    qsizetype units = 1;
    if (nfc.size() > 1 && nfc.at(0).isHighSurrogate() && nfc.at(1).isLowSurrogate()) {
        first = QChar::surrogateToUcs4(nfc.at(0), nfc.at(1));
        units = 2;
    }
    const Pen keep = l.pen_of(x);
    if (nfc.size() == units) {
        // Composed into one code point: no side text needed.
        Cell next;
        next.ch = first;
        next.wide = cell.wide;
        l.put(x, next, keep);
    } else {
        if (!cell.written) {
            Cell blank_cell;
            blank_cell.ch = ' ';
            l.put(x, blank_cell, keep);
        }
        l.set_text(x, nfc);
    }
    mark(y);
}

void Screen::update_pen()
{
    m_pen_plain = m_pen.fg.kind() != TermColor::Kind::Wide && m_pen.bg.kind() != TermColor::Kind::Wide;
    Cell c;
    apply_flags(c, m_pen);
    c.fg = m_pen.fg;
    c.bg = m_pen.bg;
    m_pen_cell = c;
}

// ---------------------------------------------------------------- movement

void Screen::index()
{
    if (m_y == m_bottom)
        scroll_up(m_top, m_bottom, 1, true);
    else if (m_y < m_rows - 1)
        ++m_y;
}

void Screen::reverse_index()
{
    if (m_y == m_top)
        scroll_down(m_top, m_bottom, 1, true);
    else if (m_y > 0)
        --m_y;
}

void Screen::line_feed()
{
    index();
    if (m_modes.newline)
        carriage_return();
}

void Screen::backspace()
{
    m_x = std::max(0, std::min(m_x, m_cols) - 1);
}

void Screen::tab(int count)
{
    for (int n = 0; n < count && m_x < m_cols - 1; ++n) {
        int x = m_x + 1;
        while (x < m_cols - 1 && !m_tabs[size_t(x)])
            ++x;
        m_x = x;
    }
    m_x = std::min(m_x, m_cols - 1);
}

void Screen::back_tab(int count)
{
    m_x = std::min(m_x, m_cols - 1);
    for (int n = 0; n < count && m_x > 0; ++n) {
        int x = m_x - 1;
        while (x > 0 && !m_tabs[size_t(x)])
            --x;
        m_x = x;
    }
}

void Screen::move_to(qint64 x, qint64 y)
{
    if (m_modes.origin)
        y += m_top;
    m_x = int(std::clamp<qint64>(x, 0, m_cols - 1));
    m_y = int(std::clamp<qint64>(y, min_row(), max_row()));
}

void Screen::clamp_cursor()
{
    m_x = std::clamp(m_x, 0, m_cols);
    m_y = std::clamp(m_y, 0, m_rows - 1);
}

// ---------------------------------------------------------------- scrolling

ScreenLine Screen::fresh_line()
{
    ScreenLine l;
    l.set_default_reverse(m_modes.reverse_video);
    return l;
}

void Screen::scroll_up(int top, int bottom, int count, bool capture)
{
    count = std::clamp(count, 0, bottom - top + 1);
    if (count == 0)
        return;
    if (!capture && count > 1) {
        rotate_region(top, bottom, count);
        return;
    }
    const bool whole = top == 0 && bottom == m_rows - 1;
    for (int n = 0; n < count; ++n) {
        ScreenLine leaving = std::move(row(top));
        ScreenLine reuse = capture ? m_history_top.push(std::move(leaving)) : std::move(leaving);
        reuse.clear(m_modes.reverse_video);
        if (whole) {
            // The ring turns: the old top slot becomes the new bottom row.
            m_lines[size_t(m_base)] = std::move(reuse);
            m_base = (m_base + 1) % m_rows;
        } else {
            for (int y = top; y < bottom; ++y)
                row(y) = std::move(row(y + 1));
            row(bottom) = std::move(reuse);
        }
    }
    mark_range(top, bottom);
}

void Screen::scroll_down(int top, int bottom, int count, bool capture)
{
    count = std::clamp(count, 0, bottom - top + 1);
    if (count == 0)
        return;
    if (!capture && count > 1) {
        rotate_region(top, bottom, -count);
        return;
    }
    for (int n = 0; n < count; ++n) {
        ScreenLine leaving = std::move(row(bottom));
        ScreenLine reuse = capture ? m_history_bottom.push(std::move(leaving)) : std::move(leaving);
        reuse.clear(m_modes.reverse_video);
        for (int y = bottom; y > top; --y)
            row(y) = std::move(row(y - 1));
        row(top) = std::move(reuse);
    }
    mark_range(top, bottom);
}

// Moves the region's lines up (shift > 0) or down by |shift| in one pass;
// the lines that enter are blank.
void Screen::rotate_region(int top, int bottom, int shift)
{
    std::vector<ScreenLine> region;
    region.reserve(size_t(bottom - top + 1));
    for (int y = top; y <= bottom; ++y)
        region.push_back(std::move(row(y)));
    const int n = int(region.size());
    const int by = shift > 0 ? shift : n + shift;
    std::rotate(region.begin(), region.begin() + by, region.end());
    const int from = shift > 0 ? n - shift : 0;
    for (int k = from; k < from + std::abs(shift); ++k)
        region[size_t(k)].clear(m_modes.reverse_video);
    for (int y = top; y <= bottom; ++y)
        row(y) = std::move(region[size_t(y - top)]);
    mark_range(top, bottom);
}

// ---------------------------------------------------------------- erasing

void Screen::erase_cells(int y, int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, m_cols - 1);
    if (from > to)
        return;
    ScreenLine &l = row(y);
    l.fill(from, to, ' ', m_pen, m_cols);
    repair_edges(l, from, to);
    mark(y);
}

void Screen::erase_display(int how)
{
    switch (how) {
    case 0:
        erase_line(0);
        for (int y = m_y + 1; y < m_rows; ++y)
            erase_cells(y, 0, m_cols - 1);
        break;
    case 1:
        for (int y = 0; y < m_y; ++y)
            erase_cells(y, 0, m_cols - 1);
        erase_line(1);
        break;
    case 3:
        m_history_top.clear();
        m_history_bottom.clear();
        [[fallthrough]];
    case 2:
        for (int y = 0; y < m_rows; ++y)
            erase_cells(y, 0, m_cols - 1);
        break;
    default:
        break;
    }
}

void Screen::erase_line(int how)
{
    const int x = std::min(m_x, m_cols - 1);
    switch (how) {
    case 0:
        erase_cells(m_y, x, m_cols - 1);
        break;
    case 1:
        erase_cells(m_y, 0, x);
        break;
    case 2:
        erase_cells(m_y, 0, m_cols - 1);
        break;
    default:
        break;
    }
}

void Screen::erase_chars(int count)
{
    const int x = std::min(m_x, m_cols - 1);
    erase_cells(m_y, x, x + std::min(count, m_cols) - 1);
}

void Screen::insert_chars(int count)
{
    const int x = std::min(m_x, m_cols - 1);
    count = std::min(count, m_cols - x);
    ScreenLine &l = row(m_y);
    l.shift_right(x, count, m_cols);
    l.fill(x, x + count - 1, ' ', m_pen, m_cols);
    repair_edges(l, x, x + count - 1);
    repair_edges(l, m_cols - 1, m_cols - 1);
    mark(m_y);
}

void Screen::delete_chars(int count)
{
    const int x = std::min(m_x, m_cols - 1);
    count = std::min(count, m_cols - x);
    ScreenLine &l = row(m_y);
    l.shift_left(x, count, m_cols);
    l.fill(m_cols - count, m_cols - 1, ' ', m_pen, m_cols);
    repair_edges(l, x, x);
    mark(m_y);
}

void Screen::insert_lines(int count)
{
    if (m_y < m_top || m_y > m_bottom)
        return;
    scroll_down(m_y, m_bottom, count, false);
    m_x = 0;
}

void Screen::delete_lines(int count)
{
    if (m_y < m_top || m_y > m_bottom)
        return;
    scroll_up(m_y, m_bottom, count, false);
    m_x = 0;
}

// ---------------------------------------------------------------- state

void Screen::reset_tabs()
{
    for (int x = 0; x < m_cols; ++x)
        m_tabs[size_t(x)] = (x % TAB_WIDTH == 0 && x != 0) ? 1 : 0;
}

void Screen::reset_state()
{
    m_modes = Modes();
    for (ScreenLine &l : m_lines)
        l.clear(false);
    m_base = 0;
    m_top = 0;
    m_bottom = m_rows - 1;
    m_x = 0;
    m_y = 0;
    m_pen = Pen();
    update_pen();
    m_saved = Saved();
    m_last_char = 0;
    m_title.clear();
    m_icon_name.clear();
    reset_tabs();
    mark_all();
}

void Screen::full_reset()
{
    reset_state();
    m_history_top.clear();
    m_history_bottom.clear();
}

void Screen::reset()
{
    full_reset();
    m_modes.newline = true;
}

void Screen::resize(qint64 cols_in, qint64 rows_in)
{
    const int cols = int(std::clamp<qint64>(cols_in, 1, MAX_COLS));
    const int rows = int(std::clamp<qint64>(rows_in, 1, MAX_ROWS));
    if (cols == m_cols && rows == m_rows)
        return;
    const bool cols_changed = cols != m_cols;

    // Rows: the top ones go (not into the scroll-back), the rest move up.
    const int drop = std::max(0, m_rows - rows);
    std::vector<ScreenLine> lines;
    lines.reserve(size_t(rows));
    for (int y = drop; y < m_rows; ++y)
        lines.push_back(std::move(row(y)));
    while (int(lines.size()) < rows)
        lines.push_back(fresh_line());
    m_lines = std::move(lines);
    m_base = 0;
    m_y = std::max(0, m_y - drop);

    if (cols < m_cols)
        for (ScreenLine &l : m_lines)
            l.truncate(cols);

    m_tabs.resize(size_t(cols), 0);
    for (int x = m_cols; x < cols; ++x)
        m_tabs[size_t(x)] = (x % TAB_WIDTH == 0) ? 1 : 0;

    m_cols = cols;
    m_rows = rows;
    m_dirty.assign(size_t(rows), 1);
    m_top = 0;
    m_bottom = rows - 1;
    m_x = std::min(m_x, cols_changed ? m_cols - 1 : m_cols);
    clamp_cursor();
    m_saved.x = std::clamp(m_saved.x, 0, m_cols - 1);
    m_saved.y = std::clamp(m_saved.y, 0, m_rows - 1);
}

void Screen::set_columns(int cols)
{
    resize(cols, m_rows);
    m_top = 0;
    m_bottom = m_rows - 1;
    erase_display(2);
    m_x = 0;
    m_y = 0;
}

void Screen::save_cursor()
{
    m_saved.x = std::min(m_x, m_cols - 1);
    m_saved.y = m_y;
    m_saved.pen = m_pen;
    m_saved.origin = m_modes.origin;
    m_saved.autowrap = m_modes.autowrap;
}

void Screen::restore_cursor()
{
    m_pen = m_saved.pen;
    update_pen();
    m_modes.origin = m_saved.origin;
    m_modes.autowrap = m_saved.autowrap;
    m_x = std::clamp(m_saved.x, 0, m_cols - 1);
    m_y = std::clamp(m_saved.y, 0, m_rows - 1);
}

void Screen::set_reverse_video(bool on)
{
    if (m_modes.reverse_video == on)
        return;
    m_modes.reverse_video = on;
    for (ScreenLine &l : m_lines)
        l.invert_reverse();
    m_pen.reverse = !m_pen.reverse;
    update_pen();
    m_saved.pen.reverse = !m_saved.pen.reverse;
    mark_all();
}

void Screen::alignment_test()
{
    m_top = 0;
    m_bottom = m_rows - 1;
    const Pen plain = [&] {
        Pen p;
        p.reverse = m_modes.reverse_video;
        return p;
    }();
    for (int y = 0; y < m_rows; ++y) {
        ScreenLine &l = row(y);
        l.clear(m_modes.reverse_video);
        l.fill(0, m_cols - 1, 'E', plain, m_cols);
    }
    m_x = 0;
    m_y = 0;
    mark_all();
}

void Screen::repeat_last(int count)
{
    if (m_last_char == 0)
        return;
    const char32_t ch = m_last_char;
    // More than a screenful rewrites what it already wrote.
    count = std::min(count, m_cols * m_rows);
    const CharWidth width = char_width(ch);
    if (width != CharWidth::Narrow) {
        for (int n = 0; n < count; ++n)
            print_width(ch, width);
        return;
    }
    // In runs, as text arrives: a line of box drawing is one REP.
    std::array<char32_t, 256> run;
    run.fill(ch);
    while (count > 0) {
        const int n = std::min(count, int(run.size()));
        print_narrow(run.data(), n);
        count -= n;
    }
}

} // namespace korvane
