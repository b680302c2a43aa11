/*
 * Keeps the character grid of a terminal and carries out cursor movement, scrolling, erasing,
 * shifting and resizing on it. Rows are reached through row() and line(), which map a screen row
 * to its ring slot by way of m_base, so slot order and screen order can differ. A capturing scroll
 * hands the line that leaves to one of two scroll-back stores and gets a line object back to reuse
 * as the blank row. Operations that change cells mark their rows in m_dirty, which take_dirty()
 * reads and clears. m_x may stand at m_cols, one past the last cell, so code that needs a real
 * cell limits it first.
 */
#include "core/vt100_screen.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

namespace {

constexpr int TAB_WIDTH = 8;
// A line from a scroll-back that is still growing has no storage yet: its
// first writes touch fresh memory, which costs many times a rewrite of a
// cell. Counted as work so the first screenfuls of history are spread too.
constexpr qint64 FRESH_CELL_WORK = 64;

} // namespace

// The sizes are clamped first because m_cols and m_rows are declared before the vectors, whose
// initialisers use the clamped values.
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
    // Has to follow reset_state(), which puts back default modes with newline off.
    m_modes.newline = true; // the adapter's choice: LF also returns the carriage
}

// ---------------------------------------------------------------- access

ScreenLine &Screen::row(int y)
{
    // The sum stays below twice m_rows, so one subtraction replaces a division. With 24 rows and
    // m_base 20, row 5 gives 25 and so slot 1.
    const int at = m_base + y; // both below m_rows
    return m_lines[size_t(at >= m_rows ? at - m_rows : at)];
}

const ScreenLine &Screen::line(qint64 r) const
{
    static const ScreenLine empty;
    // The range is tested in 64 bits, before r is narrowed to int. The static empty line keeps the
    // returned reference valid.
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

// Returns screen rows, not ring slots, and clears each mark it reports, so a second call with no
// change between gives an empty set.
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
        // The second cell of a wide character adds no text, so a row holding wide characters can
        // give fewer characters than m_cols. Cells that were never written come out as spaces.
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

// ---------------------------------------------------------------- lines

// A lone half of a wide character left at col by an overwrite, erase or
// shift loses its text, so no half hides a character from display or copy.
void Screen::repair_edges(ScreenLine &l, int from, int to)
{
    // Blanks a tail with no wide character to its left, or a wide character whose next cell is no
    // tail. Columns outside the line's span are ignored.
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
    // Both sides of each edge are checked, because a cut can orphan a neighbour outside the range.
    // If columns 5 to 7 are erased and a wide character sat on 4 and 5, column 4 is the half left
    // over.
    repair(from - 1);
    repair(from);
    repair(to);
    repair(to + 1);
}

// ---------------------------------------------------------------- movement

void Screen::index()
{
    // Only the bottom margin itself scrolls. A cursor below the region moves down until the last
    // row and then stays there.
    if (m_y == m_bottom)
        scroll_up(m_top, m_bottom, 1, true);
    else if (m_y < m_rows - 1)
        ++m_y;
}

void Screen::reverse_index()
{
    // Mirror of index(): at the top margin the region moves down, and the line pushed out at the
    // bottom goes to m_history_bottom.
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
    // From m_x == m_cols this lands on the last cell: with 80 columns, 80 becomes 79. At column 0
    // it stays put.
    m_x = std::max(0, std::min(m_x, m_cols) - 1);
}

void Screen::tab(int count)
{
    // The last column ends the search even without a stop there, so a huge count finishes early.
    for (int n = 0; n < count && m_x < m_cols - 1; ++n) {
        int x = m_x + 1;
        while (x < m_cols - 1 && !m_tabs[size_t(x)])
            ++x;
        m_x = x;
    }
    // Matters when m_x was already m_cols: the loop did not run, and the cursor returns to the
    // last cell.
    m_x = std::min(m_x, m_cols - 1);
}

void Screen::back_tab(int count)
{
    m_x = std::min(m_x, m_cols - 1);
    // Column 0 ends the search although reset_tabs() sets no stop there.
    for (int n = 0; n < count && m_x > 0; ++n) {
        int x = m_x - 1;
        while (x > 0 && !m_tabs[size_t(x)])
            --x;
        m_x = x;
    }
}

void Screen::move_to(qint64 x, qint64 y)
{
    // In origin mode y counts from the top margin and the result is held inside the region. With
    // margins 5 and 10, y 20 becomes 25 and is clamped to 10.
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
    // Several lines that need no capture are moved in one pass. Captured lines must go one at a
    // time, top line first, so the history keeps their order.
    if (!capture && count > 1) {
        rotate_region(top, bottom, count);
        return;
    }
    const bool whole = top == 0 && bottom == m_rows - 1;
    m_work += qint64(count) * m_cols;
    for (int n = 0; n < count; ++n) {
        ScreenLine leaving = std::move(row(top));
        ScreenLine reuse = capture ? m_history_top.push(std::move(leaving)) : std::move(leaving);
        if (!reuse.has_storage())
            m_work += FRESH_CELL_WORK * m_cols;
        reuse.clear(m_modes.reverse_video);
        if (whole) {
            // The ring turns: the old top slot becomes the new bottom row.
            m_lines[size_t(m_base)] = std::move(reuse);
            // The blank line is stored before m_base moves, while that slot is still row 0.
            // Afterwards the same slot is row m_rows - 1.
            m_base = (m_base + 1) % m_rows;
        } else {
            // Goes from the top down so that each line is moved out before its place is
            // overwritten. The top line has already left.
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
    m_work += qint64(count) * m_cols;
    for (int n = 0; n < count; ++n) {
        // There is no ring shortcut in this direction: line objects shift down one by one, from
        // the bottom up, even for a full-screen scroll.
        ScreenLine leaving = std::move(row(bottom));
        ScreenLine reuse = capture ? m_history_bottom.push(std::move(leaving)) : std::move(leaving);
        if (!reuse.has_storage())
            m_work += FRESH_CELL_WORK * m_cols;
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
    // std::rotate brings element "by" to the front. In a region of 5, shift 2 gives by 2 and
    // clears elements 3 and 4, while shift -2 gives by 3 and clears 0 and 1. The callers have
    // limited the shift to the region's height, which keeps the iterators in range.
    const int by = shift > 0 ? shift : n + shift;
    std::rotate(region.begin(), region.begin() + by, region.end());
    const int from = shift > 0 ? n - shift : 0;
    m_work += qint64(std::abs(shift)) * m_cols;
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
    m_work += to - from + 1;
    // Erased cells are filled with spaces in the current pen. The edges are repaired afterwards,
    // since the fill may have cut a wide character in two.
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
        // The work is counted before the stores are emptied, while their sizes are still known.
        // Control then falls through to erase the screen too.
        m_work += (m_history_top.size() + m_history_bottom.size()) * m_cols;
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
    // count is capped before the addition so that the sum cannot overflow; erase_cells() trims the
    // end. At column 70 of 80, a huge count gives 149, cut to 79.
    erase_cells(m_y, x, x + std::min(count, m_cols) - 1);
}

void Screen::insert_chars(int count)
{
    const int x = std::min(m_x, m_cols - 1);
    // No more cells than remain from the cursor to the edge: at column 75 of 80, a count of 20
    // becomes 5.
    count = std::min(count, m_cols - x);
    ScreenLine &l = row(m_y);
    m_work += m_cols - x;
    l.shift_right(x, count, m_cols);
    l.fill(x, x + count - 1, ' ', m_pen, m_cols);
    // If the cursor was on the tail of a wide character, its first half stays at x - 1 and the
    // tail moves to x + count. Both columns are checked here.
    repair_edges(l, x, x + count - 1);
    repair_edges(l, m_cols - 1, m_cols - 1);
    mark(m_y);
}

void Screen::delete_chars(int count)
{
    const int x = std::min(m_x, m_cols - 1);
    count = std::min(count, m_cols - x);
    ScreenLine &l = row(m_y);
    m_work += m_cols - x;
    l.shift_left(x, count, m_cols);
    l.fill(m_cols - count, m_cols - 1, ' ', m_pen, m_cols);
    // The shift makes new neighbours of the cells at x - 1 and x, and either may be half of a wide
    // character that the deletion cut.
    repair_edges(l, x, x);
    mark(m_y);
}

void Screen::insert_lines(int count)
{
    // Outside the scroll region nothing happens, and the column is kept as well.
    if (m_y < m_top || m_y > m_bottom)
        return;
    // The cursor row serves as the top of the scrolled part, so rows above it stay. Lines pushed
    // out do not enter the scroll-back.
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
    // Stops fall on columns 8, 16, 24 and so on.
    for (int x = 0; x < m_cols; ++x)
        m_tabs[size_t(x)] = (x % TAB_WIDTH == 0 && x != 0) ? 1 : 0;
}

void Screen::reset_state()
{
    m_modes = Modes();
    for (ScreenLine &l : m_lines)
        l.clear(false);
    // Every line has just been cleared, so the ring can restart at slot 0 without moving any.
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
    // Uses the history sizes, so it must run before the stores are cleared.
    m_work += (m_rows + m_history_top.size() + m_history_bottom.size()) * m_cols;
    reset_state();
    m_history_top.clear();
    m_history_bottom.clear();
}

void Screen::reset()
{
    full_reset();
    // full_reset() on its own leaves newline off; this entry point turns it on afterwards.
    m_modes.newline = true;
}

void Screen::resize(qint64 cols_in, qint64 rows_in)
{
    const int cols = int(std::clamp<qint64>(cols_in, 1, MAX_COLS));
    const int rows = int(std::clamp<qint64>(rows_in, 1, MAX_ROWS));
    if (cols == m_cols && rows == m_rows)
        return;
    const bool cols_changed = cols != m_cols;

    // Rows: empty ones below the cursor go first, so a pane made taller and
    // then shorter again keeps its output; then the top ones are scrolled
    // into the scroll-back, which so runs on into the screen without a gap,
    // and the rest move up.
    int keep_end = m_rows;
    // Stops at the cursor row, at the first row with content, or once enough rows are gone. Going
    // from 24 rows to 10 with output and cursor down to row 15, keep_end stops at 16, six top rows
    // go to the scroll-back and the cursor ends on row 9.
    while (keep_end - 1 > m_y && m_rows - keep_end < m_rows - rows && row(keep_end - 1).empty())
        --keep_end;
    const int drop = std::max(0, keep_end - rows);
    for (int y = 0; y < drop; ++y)
        m_history_top.push(std::move(row(y)));
    std::vector<ScreenLine> lines;
    lines.reserve(size_t(rows));
    for (int y = drop; y < keep_end; ++y)
        lines.push_back(std::move(row(y)));
    while (int(lines.size()) < rows)
        lines.push_back(fresh_line());
    // The lines were gathered in screen order, so m_base returns to 0 with them.
    m_lines = std::move(lines);
    m_base = 0;
    m_y = std::max(0, m_y - drop);

    if (cols < m_cols)
        for (ScreenLine &l : m_lines)
            l.truncate(cols);

    // Stops in the columns that remain are kept, and only added columns get default ones. This
    // needs the old m_cols, so it comes before the assignment below.
    m_tabs.resize(size_t(cols), 0);
    for (int x = m_cols; x < cols; ++x)
        m_tabs[size_t(x)] = (x % TAB_WIDTH == 0) ? 1 : 0;

    m_cols = cols;
    m_rows = rows;
    m_dirty.assign(size_t(rows), 1);
    m_top = 0;
    m_bottom = rows - 1;
    // A cursor one past the last cell may stay there only if the width is unchanged.
    m_x = std::min(m_x, cols_changed ? m_cols - 1 : m_cols);
    clamp_cursor();
    m_saved.x = std::clamp(m_saved.x, 0, m_cols - 1);
    m_saved.y = std::clamp(m_saved.y, 0, m_rows - 1);
}

void Screen::set_columns(int cols)
{
    resize(cols, m_rows);
    // resize() returns early when the size is the same, so the margins are reset here as well.
    m_top = 0;
    m_bottom = m_rows - 1;
    erase_display(2);
    m_x = 0;
    m_y = 0;
}

void Screen::save_cursor()
{
    // A cursor one past the edge is saved as standing on the last column.
    m_saved.x = std::min(m_x, m_cols - 1);
    m_saved.y = m_y;
    m_saved.pen = m_pen;
    m_saved.origin = m_modes.origin;
    m_saved.autowrap = m_modes.autowrap;
}

void Screen::restore_cursor()
{
    // With nothing saved since the last reset, this restores the defaults: top left, plain pen,
    // origin off and autowrap on.
    m_pen = m_saved.pen;
    update_pen();
    m_modes.origin = m_saved.origin;
    m_modes.autowrap = m_saved.autowrap;
    m_x = std::clamp(m_saved.x, 0, m_cols - 1);
    m_y = std::clamp(m_saved.y, 0, m_rows - 1);
}

void Screen::set_reverse_video(bool on)
{
    // The steps below are toggles, so repeating them for an unchanged mode would undo the
    // inversion.
    if (m_modes.reverse_video == on)
        return;
    m_modes.reverse_video = on;
    for (ScreenLine &l : m_lines)
        l.invert_reverse();
    m_pen.reverse = !m_pen.reverse;
    update_pen();
    // The saved pen is flipped too, or a later restore_cursor() would bring back the wrong
    // polarity.
    m_saved.pen.reverse = !m_saved.pen.reverse;
    mark_all();
}

void Screen::alignment_test()
{
    m_top = 0;
    m_bottom = m_rows - 1;
    // A default pen that follows the reverse-video mode; m_pen itself is left alone.
    const Pen plain = [&] {
        Pen p;
        p.reverse = m_modes.reverse_video;
        return p;
    }();
    m_work += qint64(m_rows) * m_cols;
    for (int y = 0; y < m_rows; ++y) {
        ScreenLine &l = row(y);
        l.clear(m_modes.reverse_video);
        l.fill(0, m_cols - 1, 'E', plain, m_cols);
    }
    m_x = 0;
    m_y = 0;
    mark_all();
}

} // namespace korvane
