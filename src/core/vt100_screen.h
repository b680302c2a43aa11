#pragma once

// The VT100 screen: rows of cells in a ring (a full-screen scroll moves the
// ring's start, a region scroll moves line objects, never cells), the cursor
// with its pen, the modes, the scroll region, the tab stops and the two
// scroll-back stores. The parser calls the ParserListener actions; the
// emulator's readers use the accessors. Every count from the device is
// clamped to the screen before any loop.

#include "core/vt100_line.h"
#include "core/vt100_parser.h"
#include "core/vt100_width.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace korvane {

class Screen : public ParserListener {
public:
    static constexpr int MAX_COLS = 1000;
    static constexpr int MAX_ROWS = 1000;
    static constexpr int MAX_MARKS = 16; // combining marks kept per cell

    Screen(qint64 cols, qint64 rows, qint64 history);

    // ParserListener
    void print_ascii(const char *text, qsizetype length) override;
    void print_run(const char32_t *text, qsizetype length) override;
    void print(char32_t ch) override;
    void execute(char control) override;
    bool ignores(char control) const override;
    void esc_dispatch(const EscSequence &seq) override;
    void csi_dispatch(const CsiSequence &seq) override;
    void osc_dispatch(QByteArrayView payload) override;
    void full_reset() override;

    // reset() of the emulator: a full reset that also empties the scroll-back
    // and switches the new-line mode on.
    void reset();
    void resize(qint64 cols, qint64 rows);

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    int cursor_x() const { return m_x; }
    int cursor_y() const { return m_y; }
    // Rows outside the screen read as an empty line.
    const ScreenLine &line(qint64 row) const;
    QStringList display() const;
    const ScrollBack &history_top() const { return m_history_top; }
    const ScrollBack &history_bottom() const { return m_history_bottom; }
    QSet<int> take_dirty();

    const Pen &pen() const { return m_pen; }
    const QString &title() const { return m_title; }
    const QString &icon_name() const { return m_icon_name; }
    int scroll_top() const { return m_top; }
    int scroll_bottom() const { return m_bottom; }
    bool tab_stop(int col) const { return col >= 0 && col < m_cols && m_tabs[size_t(col)]; }

    struct Modes {
        bool autowrap = true;       // DECAWM
        bool cursor_visible = true; // DECTCEM
        bool newline = false;       // LNM
        bool insert = false;        // IRM
        bool origin = false;        // DECOM
        bool reverse_video = false; // DECSCNM
    };
    const Modes &modes() const { return m_modes; }

private:
    struct Saved {
        int x = 0, y = 0;
        Pen pen;
        bool origin = false;
        bool autowrap = true;
    };

    ScreenLine &row(int y);
    void mark(int y) { m_dirty[size_t(y)] = 1; }
    void mark_range(int from, int to);
    void mark_all() { mark_range(0, m_rows - 1); }

    // text placement
    void print_width(char32_t ch, CharWidth width);
    void put_char(char32_t ch, int width);
    template <class Char>
    void print_narrow(const Char *text, qsizetype length);
    void update_pen(); // after any change of m_pen
    // m_pen as a written cell of line: its colours are slots of that line's
    // table, valid until the line takes in a colour it does not hold yet.
    Cell pen_cell(ScreenLine &line) const;
    void add_combining(char32_t mark);
    void blank_wide_partner(ScreenLine &line, int col);
    void repair_edges(ScreenLine &line, int from, int to);

    // movement
    void index();
    void reverse_index();
    void line_feed();
    void carriage_return() { m_x = 0; }
    void backspace();
    void tab(int count);
    void back_tab(int count);
    void move_to(qint64 x, qint64 y); // origin-relative when DECOM is on
    void clamp_cursor();
    int min_row() const { return m_modes.origin ? m_top : 0; }
    int max_row() const { return m_modes.origin ? m_bottom : m_rows - 1; }

    // region scrolling
    void scroll_up(int top, int bottom, int count, bool capture);
    void scroll_down(int top, int bottom, int count, bool capture);
    void rotate_region(int top, int bottom, int shift);
    ScreenLine fresh_line();

    // erasing, inserting, deleting
    void erase_cells(int y, int from, int to); // inclusive, clamped
    void erase_display(int how);
    void erase_line(int how);
    void insert_chars(int count);
    void delete_chars(int count);
    void erase_chars(int count);
    void insert_lines(int count);
    void delete_lines(int count);

    // modes and attributes
    void set_mode(const CsiSequence &seq, bool on);
    void set_private_mode(int mode, bool on);
    void set_reverse_video(bool on);
    void select_graphic_rendition(const CsiSequence &seq);
    void set_margins(const CsiSequence &seq);
    void set_columns(int cols);
    void alignment_test();
    void save_cursor();
    void restore_cursor();
    void reset_tabs();
    void reset_state();
    void repeat_last(int count);

    int m_cols;
    int m_rows;
    std::vector<ScreenLine> m_lines; // ring of m_rows lines
    int m_base = 0;                  // ring index of row 0
    ScrollBack m_history_top;
    ScrollBack m_history_bottom;
    std::vector<quint8> m_dirty;
    std::vector<quint8> m_tabs;

    int m_x = 0;
    int m_y = 0;
    Pen m_pen;
    Cell m_pen_cell;          // m_pen's flags as a written cell, without colours
    Modes m_modes;
    int m_top = 0;
    int m_bottom = 0;
    Saved m_saved;
    std::optional<int> m_cols_before_deccolm;
    char32_t m_last_char = 0; // for REP
    QString m_title;
    QString m_icon_name;
    QString m_joined; // add_combining's scratch
};

} // namespace korvane
