// Control functions of the VT100 screen: what each C0 control, escape
// sequence, CSI sequence and OSC string does, dispatched through a table by
// final byte. Anything not in the table, with too many parameters, with an
// intermediate byte or with a private marker its function does not take is
// ignored.

#include "core/terminal_palette.h"
#include "core/vt100_screen.h"

#include <algorithm>

namespace korvane {

namespace {

constexpr int ANY = CsiSequence::MAX_PARAMS; // takes a list

// Largest count a device may ask for, before the screen clamps further.
int count_arg(const CsiSequence &seq, int i = 0)
{
    // The minimum is taken while the value is still unsigned; casting first could turn a parameter
    // above the int range into a negative count.
    return int(std::min<quint32>(seq.arg(i, 1), quint32(Screen::MAX_COLS * Screen::MAX_ROWS)));
}

} // namespace

void Screen::execute(char control)
{
    switch (control) {
    case '\b':
        backspace();
        break;
    case '\t':
        tab(1);
        break;
    case '\n':
    case '\v':
    case '\f':
        line_feed();
        break;
    case '\r':
        carriage_return();
        break;
    default:
        break; // BEL and the rest: no effect
    }
}

// The controls execute() acts on, and no others.
bool Screen::ignores(char control) const
{
    return control != '\b' && control != '\t' && control != '\n' && control != '\v' && control != '\f'
        && control != '\r';
}

void Screen::esc_dispatch(const EscSequence &seq)
{
    // ESC # 8 and ESC 8 share a final byte, so the intermediate is looked at first; otherwise the
    // alignment test would restore the cursor.
    if (seq.intermediate == '#') {
        if (seq.final == '8')
            alignment_test();
        return;
    }
    if (seq.intermediate != 0)
        return;
    switch (seq.final) {
    case '7':
        save_cursor();
        break;
    case '8':
        restore_cursor();
        break;
    case 'D':
        index();
        break;
    case 'E':
        index();
        carriage_return();
        break;
    case 'M':
        reverse_index();
        break;
    case 'H':
        m_tabs[size_t(std::min(m_x, m_cols - 1))] = 1;
        break;
    default:
        break;
    }
}

// Looks the final byte up in TABLE, which settles whether the sequence is accepted, and then runs
// its case in the switch. A new function needs both: a case without a row is never reached, and a
// row without a case does nothing.
void Screen::csi_dispatch(const CsiSequence &seq)
{
    if (seq.intermediate != 0)
        return;
    struct Entry {
        char final;
        int arity;
        bool private_ok;
    };
    static constexpr Entry TABLE[] = {
        {'@', 1, false}, {'A', 1, false}, {'B', 1, false}, {'C', 1, false}, {'D', 1, false},
        {'E', 1, false}, {'F', 1, false}, {'G', 1, false}, {'H', 2, false}, {'I', 1, false},
        {'J', 1, false}, {'K', 1, false}, {'L', 1, false}, {'M', 1, false}, {'P', 1, false},
        {'S', 1, false}, {'T', 1, false}, {'X', 1, false}, {'Z', 1, false}, {'`', 1, false},
        {'a', 1, false}, {'b', 1, false}, {'d', 1, false}, {'e', 1, false}, {'f', 2, false},
        {'g', 1, false}, {'h', ANY, true}, {'l', ANY, true}, {'m', ANY, false}, {'r', 2, false},
    };
    const auto *entry = std::find_if(std::begin(TABLE), std::end(TABLE),
                                     [&](const Entry &e) { return e.final == seq.final; });
    if (entry == std::end(TABLE))
        return; // device queries and the rest: no effect, no reply
    // The rows for h and l take '?'; other markers are refused even there. CSI ? J erases nothing.
    if (seq.marker != 0 && !(entry->private_ok && seq.marker == '?'))
        return;
    // Surplus parameters drop the whole sequence: CSI 1;2;3 H does not move the cursor. List
    // functions are exempt, overflow included.
    if (entry->arity != ANY && (seq.overflow || seq.count > entry->arity))
        return;

    const int n = count_arg(seq);
    switch (seq.final) {
    case '@':
        insert_chars(n);
        break;
    case 'A':
        // The top margin stops the cursor if it starts on or below it, otherwise row 0 does. With
        // 24 rows, m_top 5 and n 10, row 8 goes to 5 and row 3 to 0.
        m_y = std::max(m_y - std::min(n, m_rows), m_y >= m_top ? m_top : 0);
        break;
    case 'B':
    case 'e':
        // Mirror image of 'A': the bottom margin stops a cursor starting on or above it, the last
        // row one starting below.
        m_y = std::min(m_y + std::min(n, m_rows), m_y <= m_bottom ? m_bottom : m_rows - 1);
        break;
    case 'C':
    case 'a':
        m_x = std::min(std::min(m_x, m_cols - 1) + std::min(n, m_cols), m_cols - 1);
        break;
    case 'D':
        m_x = std::max(std::min(m_x, m_cols) - std::min(n, m_cols), 0);
        break;
    case 'E':
        m_y = std::min(m_y + std::min(n, m_rows), m_y <= m_bottom ? m_bottom : m_rows - 1);
        m_x = 0;
        break;
    case 'F':
        m_y = std::max(m_y - std::min(n, m_rows), m_y >= m_top ? m_top : 0);
        m_x = 0;
        break;
    case 'G':
    case '`':
        m_x = std::clamp(n - 1, 0, m_cols - 1);
        break;
    case 'H':
    case 'f':
        // The sequence gives row then column, both from 1, while move_to takes x first, from 0.
        // Widening before the subtraction keeps a 0 from wrapping round to a huge unsigned value.
        move_to(qint64(seq.arg(1, 1)) - 1, qint64(seq.arg(0, 1)) - 1);
        break;
    case 'd':
        move_to(std::min(m_x, m_cols - 1), qint64(n) - 1);
        break;
    case 'I':
        tab(std::min(n, m_cols));
        break;
    case 'Z':
        back_tab(std::min(n, m_cols));
        break;
    case 'J':
        // J and K default to 0, so they read the parameter themselves instead of using n, whose
        // default is 1.
        erase_display(int(seq.arg(0, 0)));
        break;
    case 'K':
        erase_line(int(seq.arg(0, 0)));
        break;
    case 'L':
        insert_lines(std::min(n, m_rows));
        break;
    case 'M':
        delete_lines(std::min(n, m_rows));
        break;
    case 'P':
        delete_chars(std::min(n, m_cols));
        break;
    case 'S': // the region scrolls; its lines are not saved, the cursor stays
        scroll_up(m_top, m_bottom, std::min(n, m_rows), false);
        break;
    case 'T':
        scroll_down(m_top, m_bottom, std::min(n, m_rows), false);
        break;
    case 'X':
        erase_chars(std::min(n, m_cols));
        break;
    case 'b':
        repeat_last(n);
        break;
    case 'g':
        if (seq.arg(0, 0) == 0)
            m_tabs[size_t(std::min(m_x, m_cols - 1))] = 0;
        else if (seq.arg(0, 0) == 3)
            std::fill(m_tabs.begin(), m_tabs.end(), 0);
        break;
    case 'h':
    case 'l':
        set_mode(seq, seq.final == 'h');
        break;
    case 'm':
        select_graphic_rendition(seq);
        break;
    case 'r':
        set_margins(seq);
        break;
    default:
        break;
    }
}

// Parameters are applied in order and unknown ones skipped, so one sequence can switch several
// modes. The marker picks the number space: CSI 4 h turns on insert, CSI ? 4 h has no effect.
void Screen::set_mode(const CsiSequence &seq, bool on)
{
    for (int i = 0; i < seq.count; ++i) {
        const quint32 mode = seq.params[size_t(i)];
        if (seq.marker == '?') {
            set_private_mode(int(mode), on);
        } else if (mode == 4) {
            m_modes.insert = on;
        } else if (mode == 20) {
            m_modes.newline = on;
        }
    }
}

void Screen::set_private_mode(int mode, bool on)
{
    switch (mode) {
    case 3: // DECCOLM
        // The width is saved once: from 80 columns, a first set saves 80 and a repeated set leaves
        // that alone.
        if (on) {
            if (m_cols != 132 && !m_cols_before_deccolm)
                m_cols_before_deccolm = m_cols;
            set_columns(132);
        } else {
            // The saved width returns if the screen is still at 132 columns; after another change
            // of width the current one stays. It is read before the reset empties it.
            const int cols = (m_cols == 132 && m_cols_before_deccolm) ? *m_cols_before_deccolm : m_cols;
            m_cols_before_deccolm.reset();
            set_columns(cols);
        }
        break;
    case 5:
        set_reverse_video(on);
        break;
    case 6:
        m_modes.origin = on;
        move_to(0, 0);
        break;
    case 7:
        m_modes.autowrap = on;
        break;
    case 25:
        m_modes.cursor_visible = on;
        break;
    default:
        break;
    }
}

void Screen::set_margins(const CsiSequence &seq)
{
    // With 24 rows, CSI 5;10 r gives rows 4 to 9, and CSI r the whole screen, 0 to 23. A bottom of
    // 99 is clamped to 23.
    const qint64 top = qint64(seq.arg(0, 1)) - 1;
    const qint64 bottom = qint64(seq.arg(1, quint32(m_rows))) - 1;
    const int t = int(std::clamp<qint64>(top, 0, m_rows - 1));
    const int b = int(std::clamp<qint64>(bottom, 0, m_rows - 1));
    // A region needs at least two lines, which keeps m_top below m_bottom. CSI 10;10 r leaves
    // margins and cursor as they were.
    if (t >= b)
        return;
    m_top = t;
    m_bottom = b;
    move_to(0, 0);
}

void Screen::select_graphic_rendition(const CsiSequence &seq)
{
    // Reset does not mean an all-default pen: under screen-wide reverse video the plain pen is
    // reversed as well.
    const Pen plain = [&] {
        Pen p;
        p.reverse = m_modes.reverse_video;
        return p;
    }();
    if (seq.count == 0) {
        m_pen = plain;
        update_pen();
        return;
    }
    // 38 / 48 extended colours: returns how many parameters after i it used.
    auto extended = [&](int i, TermColor &color, WideRgb &wide) -> int {
        if (i + 1 >= seq.count)
            return 0; // last parameter: no change
        const quint32 selector = seq.params[size_t(i + 1)];
        if (selector == 5) {
            // The 5 is still consumed, or the loop would take it for blink.
            if (i + 2 >= seq.count)
                return 1;
            const quint32 n = seq.params[size_t(i + 2)];
            // An index above 255 keeps the old colour but is consumed. 196 is 180 within the cube,
            // levels 5, 0, 0, so 0xFF0000.
            if (n <= 255) {
                const quint32 rgb = xterm256_rgb(int(n));
                color = TermColor::rgb(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
            }
            return 2;
        }
        if (selector == 2) {
            // Swallows the rest of the list, so that in 38;2;10;4 the 4 is not read as underscore.
            if (i + 4 >= seq.count)
                return seq.count - i - 1; // fewer than three components
            const quint32 r = seq.params[size_t(i + 2)];
            const quint32 g = seq.params[size_t(i + 3)];
            const quint32 b = seq.params[size_t(i + 4)];
            if (r <= 255 && g <= 255 && b <= 255) {
                color = TermColor::rgb(r, g, b);
            } else {
                // Components too large for a byte are kept whole in the pen's wide field, and the
                // colour itself is set to a wide one.
                color = TermColor::wide(0);
                wide = WideRgb{r, g, b};
            }
            return 4;
        }
        return 1; // unknown selector: consumed, what follows are codes of their own
    };

    for (int i = 0; i < seq.count; ++i) {
        const quint32 code = seq.params[size_t(i)];
        switch (code) {
        case 0:
            m_pen = plain;
            break;
        case 1:
            m_pen.bold = true;
            break;
        case 3:
            m_pen.italics = true;
            break;
        case 4:
            m_pen.underscore = true;
            break;
        case 5:
            m_pen.blink = true;
            break;
        case 7:
            m_pen.reverse = true;
            break;
        case 9:
            m_pen.strikethrough = true;
            break;
        case 22:
            m_pen.bold = false;
            break;
        case 23:
            m_pen.italics = false;
            break;
        case 24:
            m_pen.underscore = false;
            break;
        case 25:
            m_pen.blink = false;
            break;
        case 27:
            m_pen.reverse = false;
            break;
        case 29:
            m_pen.strikethrough = false;
            break;
        case 38:
            // The loop's own ++i passes the 38: in 38;5;196;1 two more are skipped here and the 1
            // sets bold.
            i += extended(i, m_pen.fg, m_pen.fg_wide);
            break;
        case 39:
            m_pen.fg = TermColor();
            break;
        case 48:
            i += extended(i, m_pen.bg, m_pen.bg_wide);
            break;
        case 49:
            m_pen.bg = TermColor();
            break;
        // The bright ranges continue the same numbering: 33 is colour 3, 93 is 11.
        default:
            if (code >= 30 && code <= 37)
                m_pen.fg = TermColor::named(int(code - 30));
            else if (code >= 40 && code <= 47)
                m_pen.bg = TermColor::named(int(code - 40));
            else if (code >= 90 && code <= 97)
                m_pen.fg = TermColor::named(int(code - 90 + 8));
            else if (code >= 100 && code <= 107)
                m_pen.bg = TermColor::named(int(code - 100 + 8));
            break;
        }
    }
    // Runs once, after the whole list; the early return for an empty list needs its own call.
    update_pen();
}

void Screen::osc_dispatch(QByteArrayView payload)
{
    const qsizetype semi = payload.indexOf(';');
    // Rejects a missing semicolon and an empty kind. The first semicolon splits, so "2;a;b" sets
    // the title "a;b".
    if (semi <= 0)
        return;
    const QByteArrayView kind = payload.first(semi);
    const QString text = QString::fromUtf8(payload.sliced(semi + 1));
    if (kind == "0") {
        m_title = text;
        m_icon_name = text;
    } else if (kind == "1") {
        m_icon_name = text;
    } else if (kind == "2") {
        m_title = text;
    }
}

} // namespace korvane
