#pragma once

// The byte view: shows one DataBuffer as display lines of cells, one text row
// per enabled display format, with a time stamp column, a ruler, an info bar,
// byte selection and copy.
//
// Data flow: the owner appends to the buffer and calls refresh_data(); the
// view takes the new and trimmed bytes into its line model (lines are kept
// as positions, never bytes), follows the end under autoscroll and asks for a
// repaint; the paint reads the bytes of the lines in view from the buffer
// again. Positions are display indices: buffer indices, unless escape
// stripping hides bytes, in which case the visible-index map translates.
// Interface thread only; the view takes no lock.

#include "ui/escape_strip.h"
#include "ui/view_layout.h"

#include <QFont>
#include <QMap>
#include <QSet>
#include <QWidget>

#include <array>
#include <deque>
#include <memory>
#include <optional>

class QScrollBar;
class QTimer;
class QPainter;

namespace korvane {

class DataBuffer;

namespace detail {

struct CellGlyphCache;

// One display line: the display indices start .. end()-1.
struct Line {
    qint64 start = 0;
    qint64 count = 0;
    qint64 end() const { return start + count; }
    bool operator==(const Line &) const = default;
};

// Display lines kept as their starts alone: lines lie end to end, so each
// runs to the next one's start and the last to `end`. A count per line would
// only repeat that, and a buffer of short lines holds millions of them.
class LineStarts {
public:
    qsizetype size() const { return qsizetype(m_starts.size()); }
    bool empty() const { return m_starts.empty(); }
    Line operator[](qsizetype i) const
    {
        const qint64 start = m_starts[size_t(i)];
        return {start, (i + 1 < size() ? m_starts[size_t(i + 1)] : m_end) - start};
    }
    Line front() const { return (*this)[0]; }
    void clear()
    {
        m_starts.clear();
        m_end = 0;
    }
    // The line starts where the last one ends.
    void push_back(const Line &line)
    {
        Q_ASSERT(empty() || line.start == m_end);
        m_starts.push_back(line.start);
        m_end = line.end();
    }
    // The line ends where the first one starts.
    void push_front(const Line &line)
    {
        Q_ASSERT(empty() || line.end() == m_starts.front());
        if (empty())
            m_end = line.end();
        m_starts.push_front(line.start);
    }
    void pop_front() { m_starts.pop_front(); }
    void pop_back()
    {
        m_end = m_starts.back();
        m_starts.pop_back();
    }
    // The first line now starts at `start`, inside it; its end stays.
    void cut_front(qint64 start) { m_starts.front() = start; }

private:
    std::deque<qint64> m_starts;
    qint64 m_end = 0; // of the last line
};

} // namespace detail

class DataView : public QWidget {
    Q_OBJECT

public:
    // A refresh or a full rebuild splits at most this many new lines, some
    // 10 ms of work; the rest wait for the next. A flood of very short lines
    // brings hundreds of thousands a frame, and a 10 MiB buffer of them
    // millions.
    static constexpr qint64 LINES_PER_REFRESH = 100000;
    // The split that reads byte by byte (escapes stripped and a newline
    // after a pause) costs 9-13 ns a byte, so over long lines the count
    // above is no bound: 10 MiB held the window 90-140 ms. It also stops
    // after this many bytes, some 7 ms of work.
    static constexpr qint64 SLOW_SPLIT_BYTES_PER_REFRESH = 512 * 1024;
    // Stretches of shown bytes a refresh adds to the map when escapes are
    // stripped, some 10 ms of work: about 1 MiB of short coloured lines, or
    // any amount of text with few sequences.
    static constexpr qint64 MAP_STRETCHES_PER_REFRESH = 100000;
    // Finished cell images a paint builds at most, about 1 ms of work; cells
    // still without one are drawn glyph by glyph. Random bytes in four
    // formats, received and sent, need 2,048, and the first paint of them
    // held the window for up to 75 ms. Between paints the rest are built as
    // many at a time, a frame apart, so the first flood finds them there.
    static constexpr int TILES_PER_PAINT = 128;
    // Longest escape sequence, counted from its ESC, that is waited for.
    static constexpr qint64 MAX_ESC_LEN = EscapeStripper::MAX_ESC_LEN;

    explicit DataView(QWidget *parent = nullptr);
    ~DataView() override;

    // While one lives, settings only store their values; when the outermost
    // one ends, one rebuild runs if any of them asked for one. For actions
    // that change many settings at once (loading a configuration).
    class DeferredRebuildScope {
    public:
        explicit DeferredRebuildScope(DataView &view);
        ~DeferredRebuildScope();
        DeferredRebuildScope(const DeferredRebuildScope &) = delete;
        DeferredRebuildScope &operator=(const DeferredRebuildScope &) = delete;

    private:
        DataView &m_view;
    };

    // Settings. Each stores its value, then rebuilds all lines or repaints.
    void set_buffer(DataBuffer *buffer);
    void set_formats(const QMap<QString, bool> &formats);
    void set_ruler_visible(bool visible);
    void set_ruler_start(int start);
    void set_autoscroll(bool enabled);
    void set_newline_bytes(const QSet<int> &byte_values);
    void set_newline_before_char(bool before);
    void set_newline_interval(int interval);
    void set_newline_pause(int ms);
    void set_show_newline_chars(bool show);
    void set_combined_view(bool enabled);
    void set_tx_newline(bool enabled);
    void set_bitmask(int bits);
    void set_show_errors(bool show);
    void set_show_timestamp(bool show);
    void set_strip_escapes(bool enabled);

    // Refresh after every change of the buffer; batch mode suspends it.
    void set_batch_mode(bool enabled);
    void refresh_data();

    void clear_selection();
    void copy_selection();

    int font_size() const;
    void set_font_size(int pt);

    // Ruler, two text lines and the information bar: a splitter never
    // squeezes the view below one readable screen.
    QSize minimumSizeHint() const override;

signals:
    // lo and hi inclusive display indices; (-1, -1, 0.0): selection cleared.
    void selection_changed(qint64 lo, qint64 hi, double seconds);
    // The view switched its own autoscroll (scroll bar or wheel).
    void autoscroll_state_changed(bool enabled);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend struct DataViewProbe; // test access to the line model and metrics

    struct PaintContext;

    // Display indices.
    qint64 effective_total() const;
    qint64 buf_index(qint64 display_idx) const;

    // Layout metrics, computed afresh on every call.
    layout::Metrics metrics() const;
    QStringList active_formats() const;
    QString primary_format() const;
    int compute_bytes_per_row() const;
    int visible_data_lines() const;

    // Line model. Starts are stored shifted by m_line_base so that a front
    // trim moves every line by changing one number.
    qsizetype line_count() const { return qsizetype(m_lines.size()); }
    detail::Line line_at(qsizetype i) const;
    void clear_lines();
    void push_line(qint64 start, qint64 count);
    void rebuild_lines();
    void build_lines_from(qint64 pos);
    // build_lines_from for a refresh or a rebuild: at most
    // LINES_PER_REFRESH new lines, and a catch-up refresh is asked for when
    // the split stopped short.
    void split_some_from(qint64 pos);
    bool split_front_anew(bool first_cut);
    void build_lines_plain(qint64 pos, qint64 total, qint64 bpr);
    void build_lines_vectorized(qint64 pos, qint64 total, qint64 bpr, bool tx_newline, double pause_s);
    void build_lines_stripped(qint64 pos, qint64 total, qint64 bpr, bool tx_newline);
    void build_lines_general(qint64 pos, qint64 total, qint64 bpr, bool tx_newline, double pause_s);
    bool newline_rules_apply() const;

    // Refresh.
    void extend_lines();
    // No buffer or an empty one: no lines, no map, no selection.
    bool show_nothing_if_empty();
    bool buffer_was_cleared() const;
    void note_buffer_state();
    qint64 pending_trim_shift();
    void shift_selection(qint64 shift, bool emit_on_clear);
    void carry_selection_over(const std::array<qint64, 3> &selected_abs);
    void end_press()
    {
        m_press_idx = -1;
        m_dragging = false;
    }

    // Escape stripping.
    void reset_strip_state();
    std::optional<qint64> advance_visible_map();

    // Scrolling.
    void update_scrollbar();
    void scroll_to_bottom();
    void on_scroll(int value);
    void set_autoscroll_internal(bool enabled);
    void on_scrollbar_pressed();
    void on_scrollbar_released();

    // Selection.
    qint64 byte_index_at(const QPoint &pos) const;
    std::pair<qint64, qint64> ordered_selection() const;
    double selection_timedelta() const;
    void emit_selection();

    // Painting.
    void paint_ruler(QPainter &p, const PaintContext &ctx);
    void paint_data(QPainter &p, const PaintContext &ctx);
    // Returns whether glyphs may reach outside the line's cells. With
    // `clean_above`, nothing but background lies under its rows so far.
    bool paint_line(QPainter &p, const PaintContext &ctx, const detail::Line &line, int y_base,
                    double first_wall, bool clean_above);
    void paint_infobar(QPainter &p, const PaintContext &ctx);
    // Builds a share of the cell images the last paint's formats and colours
    // still lack; asks for the next share a frame later.
    void build_tiles_ahead();

    // Takes the metrics of m_font; callers rebuild.
    void apply_font();
    void deferred_rebuild();
    void show_context_menu(const QPoint &pos);
    void rebuild_and_update();

    DataBuffer *m_buffer = nullptr;
    QMap<QString, bool> m_formats;
    bool m_ruler_visible = false;
    int m_ruler_start = 1;
    bool m_autoscroll = true;
    QSet<int> m_newline_bytes;
    std::array<bool, 256> m_newline_table{};
    int m_newline_interval = 0;
    int m_newline_pause_ms = 0;
    bool m_show_newline_chars = false;
    bool m_newline_before_char = false;
    bool m_combined_view = false;
    bool m_tx_newline = true;
    int m_bitmask = 255;
    bool m_batch_mode = false;
    bool m_strip_escapes = false;
    EscapeStripper m_strip; // active(): the visible-index map exists
    bool m_show_errors = false;
    bool m_show_timestamp = true;
    qint64 m_selection_start = -1;
    qint64 m_selection_end = -1;
    qint64 m_selection_anchor = -1;
    qint64 m_press_idx = -1;
    bool m_dragging = false;
    qint64 m_last_known_total_trimmed = 0;
    quint64 m_last_known_clear_generation = 0;
    detail::LineStarts m_lines;
    qint64 m_line_base = 0;
    // Lines a refresh may still add; -1: no bound. The byte-by-byte split
    // also sets it to 0 once its bytes are spent.
    qint64 m_split_left = -1;
    QTimer *m_catch_up_timer = nullptr; // the next share of a split that stopped short
    QTimer *m_tiles_timer = nullptr;    // the next share of cell images built ahead
    int m_bytes_per_row = 0;
    QFont m_font;
    int m_char_w = 0;
    int m_line_h = 0;
    int m_ascent = 0;
    QScrollBar *m_vscroll = nullptr;
    int m_scroll_offset = 0;
    bool m_programmatic_scroll = false;
    int m_wheel_accum = 0;
    QTimer *m_resize_timer = nullptr;
    bool m_resizing = false;
    bool m_paint_suppressed = false; // a new row width awaits its rebuild
    std::unique_ptr<detail::CellGlyphCache> m_glyphs;
    bool m_cellwise_paint = false; // one drawText per cell: the reference the batched paint matches
    int m_defer_depth = 0;           // open DeferredRebuildScopes
    bool m_rebuild_deferred = false; // a setter inside one asked for a rebuild
};

} // namespace korvane
