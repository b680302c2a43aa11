#pragma once

// The VT100 pane: a custom-painted widget over one screen emulator.
//
// Data flow: the main window calls feed() with every received chunk; the
// emulator takes the bytes and the view repaints (at most once per frame
// under a flood). What the user types, and the clipboard on paste, leave as
// input_data; the character grid that fits the pane leaves as size_changed,
// for the link's pseudo-terminal. The view never writes typed text into its
// own screen: the host echoes it.
//
// Positions of the selection are (column, row) counted from the top row the
// pane shows, whatever the scroll-back offset; (-1, -1) is none.
// Interface thread only.

#include <QByteArray>
#include <QFont>
#include <QPoint>
#include <QWidget>

#include <deque>
#include <memory>
#include <span>
#include <utility>

class QPainter;
class QScrollBar;
class QTimer;

namespace korvane {

class VT100Emulator;

namespace detail {
class GlyphCache;
struct Glyph;
}

class TerminalView : public QWidget {
    Q_OBJECT

public:
    // Cell texts a paint shapes for the first time; the rest wait a frame.
    static constexpr int NEW_TEXTS_PER_PAINT = 128;
    // A paint takes on no more new texts once it has spent this long on
    // them: the first text of a script can cost milliseconds (its fallback
    // font loads), so a count alone does not bound the paint.
    static constexpr qint64 NEW_TEXTS_NS_PER_PAINT = 8'000'000;
    // Cells the screen may write or erase in bulk in one turn of the event
    // loop (a few milliseconds); bytes past that wait for the next turn. A
    // few bytes can rewrite a whole screen, so bytes alone are no measure.
    static constexpr qint64 CELLS_PER_TURN = 8 * 1024 * 1024;
    // Bytes that may wait; past this the oldest go in at once, whatever
    // they cost, so memory stays bounded under any stream.
    static constexpr qint64 MAX_WAITING = 4 * 1024 * 1024;

    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    // Received bytes; a scrolled-back view keeps showing the same lines.
    // Bytes that would hold the window wait for the next turns, in order.
    void feed(const QByteArray &data);
    // Empties screen and history and returns to the live screen.
    void clear();
    void set_font_size(int pt);
    // Until `until` (monotonic seconds) a frame after received bytes comes
    // within `frame_ms`, or the time of a paint if longer: the user typed,
    // and the echo should not wait out a long frame.
    void expect_echo(double until, int frame_ms);

    QSize minimumSizeHint() const override;
    // The cursor's cell, for an input method's candidate window.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // Bytes the user wants transmitted: one key press, or one paste.
    void input_data(const QByteArray &data);
    // The grid that fits the pane changed.
    void size_changed(int cols, int rows);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend struct TerminalViewProbe; // test access to offset, selection, metrics

    using Pos = QPoint; // (column, visible row); (-1, -1) is none
    struct PaintContext;

    // Grid and scroll-back.
    void _apply_font();
    int _grid_cols() const;
    int _grid_rows() const;
    void _recompute_grid();
    qint64 _history_len() const;
    void _follow_history(qint64 before);
    void _update_scrollbar();
    void _on_scroll(int value);
    void _clear_selection();
    void _blink_cursor();
    void _feed_waiting();
    void _request_repaint();
    void _on_frame();
    void _start_frame();
    void _start_short_frame();
    void _show_frame();

    // Painting.
    void _paint_rows(QPainter &p, PaintContext &ctx, int first, int last);
    void _paint_cursor(QPainter &p, const PaintContext &ctx);
    template <class Key>
    std::span<const detail::Glyph> _cell_glyphs(PaintContext &ctx, const Key &key);
    std::pair<Pos, Pos> _ordered_selection() const;
    static bool _is_selected(int col, int row, const Pos &lo, const Pos &hi);

    // Selection and clipboard.
    Pos _pos_at(int mouse_x, int mouse_y) const;
    QStringList _visible_row_cells(int vis_row) const;
    QString _selected_text() const;
    void _copy_selection();
    void _paste();

    std::unique_ptr<VT100Emulator> _emu;
    QFont _font;
    int _char_w = 1;
    int _line_h = 1;
    int _ascent = 0;
    std::unique_ptr<detail::GlyphCache> _glyphs;
    QScrollBar *_vscroll = nullptr;
    qint64 _history_offset = 0;
    int _wheel_accum = 0;
    bool _cursor_visible = true;
    QTimer *_cursor_timer = nullptr;
    Pos _sel_start{-1, -1};
    Pos _sel_end{-1, -1};
    Pos _sel_anchor{-1, -1};
    bool _selecting = false;
    // Repaints and scroll-bar updates after feed are held to one per frame
    // interval, which grows with the cost of a paint.
    QTimer *_frame_timer = nullptr;
    qint64 _paint_ns = 0; // what the last paint of the whole pane took
    bool _repaint_pending = false;
    double _echo_until = 0.0; // see expect_echo()
    int _echo_frame_ms = 0;
    bool _scrollbar_stale = false;
    bool _texts_held_back = false; // the last paint left new texts for the next
    qint64 _new_texts_ns = NEW_TEXTS_NS_PER_PAINT; // a test may change it
    // Received bytes the screen has not taken yet: whole chunks, the first
    // one from _waiting_from on.
    std::deque<QByteArray> _waiting;
    qsizetype _waiting_from = 0;
    qint64 _waiting_bytes = 0;
    QTimer *_feed_timer = nullptr; // the next turn's feed
};

} // namespace korvane
