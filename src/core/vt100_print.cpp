// Writing characters into the screen: runs of text, single characters of
// any width, combining marks, the pen they are written with, and REP.

#include "core/vt100_screen.h"

#include "core/vt100_width.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace korvane {

namespace {

// Code points in a cell text (surrogate pairs count once).
int code_points(const QString &text)
{
    int n = 0;
    for (QChar c : text)
        n += c.isLowSurrogate() ? 0 : 1;
    return n;
}

// The first word of a cell: code point and flags.
quint32 cell_word(const Cell &cell)
{
    return quint32(cell_bits(cell));
}

// Masks of the first word of a cell, taken from the compiler's bit-field layout.
struct CellWordMasks {
    quint32 written, special, tail_test;
    CellWordMasks()
    {
        Cell code;
        code.ch = 0x1FFFFF;
        // The hot loops put a code point into the low bits of the cell's
        // first word, and so of the whole cell read as one 64-bit word.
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
    if (m_modes.insert) {
        for (qsizetype i = 0; i < length; ++i)
            put_char(char32_t(text[i]), 1);
        return;
    }
    // The hot loop stores whole cells as one 64-bit word: the row's pen with
    // the code point in the low bits. Masks and the word are copied here: the
    // stores into cells could otherwise alias them, and they would be read
    // again for every cell. A direct colour is a slot of each line's own
    // table, so the word is made once per row.
    quint64 pen_bits = 0;
    const quint32 special = CELL_WORD.special;
    const quint32 tail_test = CELL_WORD.tail_test;
    const quint32 written = CELL_WORD.written;
    // Part of a wide character or a cell with marks: overwriting it takes
    // more than a store.
    const auto needs_care = [&](const Cell &cell) {
        const quint32 word = cell_word(cell);
        return ((word & special) != 0) | ((word & tail_test) == written);
    };
    const auto store = [&](Cell &cell, Char ch) { set_cell_bits(cell, pen_bits | quint64(ch)); };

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
        const Cell row_pen = pen_cell(l);
        pen_bits = cell_bits(row_pen);
        const int run = int(std::min<qsizetype>(length - i, m_cols - m_x));
        // Cells the line did not hold yet are absent: nothing there needs
        // care, so only the ones before them are looked at first.
        const int held = std::clamp(l.span() - m_x, 0, run);
        Cell *cells = l.span_at(m_x, run, m_cols);
        for (int k = 0; k < held; ++k) {
            if (needs_care(cells[k])) {
                Cell plain = row_pen;
                plain.ch = char32_t(text[i + k]);
                l.store(m_x + k, plain, m_cols);
                repair_edges(l, m_x + k, m_x + k);
                cells = l.span_at(m_x, run, m_cols);
                continue;
            }
            store(cells[k], text[i + k]);
        }
        for (int k = held; k < run; ++k)
            store(cells[k], text[i + k]);
        // A left half with no right half beside it (its column was the last
        // before the pane widened) is overwritten there like any other.
        if (m_x > 0 && l.raw(m_x - 1).wide)
            repair_edges(l, m_x, m_x);
        mark(m_y);
        m_x += run;
        i += run;
        if (!m_modes.autowrap && i < length) {
            // Without wrap the rest of the run overwrites the last column in turn;
            // only its final character stays there.
            const qsizetype rest = length - i;
            Cell last = row_pen;
            last.ch = char32_t(text[length - 1]);
            l.store(m_cols - 1, last, m_cols);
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
    const bool repair = m_modes.insert || l.raw(m_x).is_tail() || l.raw(m_x + cells - 1).wide
        || (m_x > 0 && l.raw(m_x - 1).wide);
    Cell lead = pen_cell(l);
    lead.ch = ch;
    lead.wide = width == 2;
    l.store(m_x, lead, m_cols);
    if (cells == 2) {
        Cell tail = lead; // empty text: the right half
        tail.ch = 0;
        tail.wide = 0;
        l.store(m_x + 1, tail, m_cols);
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
    // The colours are taken per line as cells are written: a direct colour
    // is a slot of each line's own table.
    Cell c;
    apply_flags(c, m_pen);
    m_pen_cell = c;
}

Cell Screen::pen_cell(ScreenLine &line) const
{
    Cell c = m_pen_cell;
    std::tie(c.fg, c.bg) = line.pen_colors(m_pen);
    return c;
}

void Screen::repeat_last(int count)
{
    if (m_last_char == 0)
        return;
    const char32_t ch = m_last_char;
    // More than a screenful rewrites what it already wrote.
    count = std::min(count, m_cols * m_rows);
    m_work += count;
    const CharWidth width = char_width(ch);
    if (width != CharWidth::Narrow) {
        for (int n = 0; n < count; ++n)
            print_width(ch, width);
        return;
    }
    // In runs, as text arrives: a line of box drawing is one REP.
    std::array<char32_t, 256> run;
    std::fill_n(run.begin(), std::min(count, int(run.size())), ch);
    while (count > 0) {
        const int n = std::min(count, int(run.size()));
        print_narrow(run.data(), n);
        count -= n;
    }
}

} // namespace korvane
