/*
 * Holds the settings, scroll position and selection of a view that shows a DataBuffer's bytes as
 * rows of text. Setters store a value, then rebuild the lines if the split into rows may change,
 * or just repaint if only the drawing does. Positions in the selection are display indices; with
 * escape stripping on these count shown bytes only, and m_strip maps them back to the buffer.
 * Scrolling counts lines, and m_scroll_offset must agree with the scroll bar's value. Autoscroll
 * follows new data until the user scrolls away from the end, so moves made by the code are flagged
 * to tell them from the user's.
 */
#include "ui/data_view.h"

#include "core/data_buffer.h"
#include "core/errors.h"
#include "core/formatter.h"
#include "ui/data_view_p.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {

DataView::DataView(QWidget *parent)
    : QWidget(parent)
    , m_formats{{QStringLiteral("ASCII"), true},
                {QStringLiteral("HEX"), false},
                {QStringLiteral("DEC"), false},
                {QStringLiteral("BIN"), false}}
{
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setStyleHint(QFont::Monospace);
    m_font.setPointSize(10);
    apply_font();

    // valueChanged fires for the user's moves and for the code's alike; on_scroll tells them apart
    // by m_programmatic_scroll. Press and release are wired as well because a handle held still
    // changes no value.
    m_vscroll = new QScrollBar(Qt::Vertical, this);
    connect(m_vscroll, &QScrollBar::valueChanged, this, &DataView::on_scroll);
    connect(m_vscroll, &QScrollBar::sliderPressed, this, &DataView::on_scrollbar_pressed);
    connect(m_vscroll, &QScrollBar::sliderReleased, this, &DataView::on_scrollbar_released);

    setFocusPolicy(Qt::StrongFocus);
    // Move events arrive with no button held, too.
    setMouseTracking(true);
    // The paint fills the whole widget first: no background fill under it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &DataView::show_context_menu);

    m_resize_timer = new QTimer(this);
    m_resize_timer->setSingleShot(true);
    connect(m_resize_timer, &QTimer::timeout, this, &DataView::deferred_rebuild);

    // Single shot: a catch-up refresh that still leaves the strip map behind starts the timer
    // again through advance_visible_map, so the chain ends by itself once the map is level.
    m_catch_up_timer = new QTimer(this);
    m_catch_up_timer->setSingleShot(true);
    connect(m_catch_up_timer, &QTimer::timeout, this, &DataView::refresh_data);

    m_tiles_timer = new QTimer(this);
    m_tiles_timer->setSingleShot(true);
    connect(m_tiles_timer, &QTimer::timeout, this, &DataView::build_tiles_ahead);
}

DataView::~DataView() = default;

// ---- display indices ------------------------------------------------------

qint64 DataView::effective_total() const
{
    // With stripping active the buffer's own count would be too large, as it includes the hidden
    // bytes. A view with no buffer, or an empty one, counts 0.
    if (m_strip.active())
        return m_strip.shown_count();
    if (m_buffer && m_buffer->total_bytes() > 0)
        return m_buffer->total_bytes();
    return 0;
}

qint64 DataView::buf_index(qint64 display_idx) const
{
    return m_strip.buf_index(display_idx);
}

// ---- layout metrics -------------------------------------------------------

QStringList DataView::active_formats() const
{
    // Walks FORMATS and not the map, because a QMap iterates by key (ASCII, BIN, DEC, HEX). The
    // result therefore keeps the order of FORMATS, on which primary_format depends, and a map key
    // that is not in FORMATS has no effect.
    QStringList out;
    for (QLatin1StringView name : FORMATS)
        if (m_formats.value(QString(name), false))
            out << QString(name);
    return out;
}

QString DataView::primary_format() const
{
    // The ASCII fallback gives copy_selection a format even when all of them are switched off.
    const QStringList active = active_formats();
    return active.isEmpty() ? QStringLiteral("ASCII") : active.first();
}

layout::Metrics DataView::metrics() const
{
    // Built afresh from the live size and settings on each call, so nothing has to be invalidated
    // after a resize or a font change.
    layout::Metrics m;
    m.width = width();
    m.height = height();
    m.scrollbar_w = m_vscroll->sizeHint().width();
    m.char_w = m_char_w;
    m.line_h = m_line_h;
    m.active = active_formats();
    m.show_timestamp = m_show_timestamp;
    m.ruler_visible = m_ruler_visible;
    return m;
}

int DataView::compute_bytes_per_row() const
{
    return metrics().bytes_per_row();
}

int DataView::visible_data_lines() const
{
    return metrics().visible_data_lines();
}

// ---- settings -------------------------------------------------------------

void DataView::rebuild_and_update()
{
    // Inside a DeferredRebuildScope the request is only noted, so that a run of setters costs one
    // rebuild. Setters that merely call update() are not held back; Qt merges those repaints
    // itself.
    if (m_defer_depth > 0) {
        m_rebuild_deferred = true;
        return;
    }
    rebuild_lines();
    update();
}

DataView::DeferredRebuildScope::DeferredRebuildScope(DataView &view)
    : m_view(view)
{
    // Scopes may nest; the depth counts the open ones.
    ++m_view.m_defer_depth;
}

DataView::DeferredRebuildScope::~DeferredRebuildScope()
{
    // Only the outermost scope rebuilds: with two open, the inner end takes the depth from 2 to 1
    // and returns before touching the flag, leaving it for the outer one. The exchange clears the
    // flag, and as the depth is 0 by then, the call below does the work instead of deferring
    // again.
    if (--m_view.m_defer_depth > 0 || !std::exchange(m_view.m_rebuild_deferred, false))
        return;
    m_view.rebuild_and_update();
}

void DataView::set_buffer(DataBuffer *buffer)
{
    m_buffer = buffer;
    // The selected indices belong to the previous buffer. Clearing also tells listeners, through
    // selection_changed, that nothing is selected.
    if (m_selection_start >= 0)
        clear_selection();
    rebuild_and_update();
}

void DataView::set_formats(const QMap<QString, bool> &formats)
{
    // Merges into the present choice: a format missing from the argument keeps its state. Passing
    // only HEX as true on a fresh view leaves ASCII on as well.
    for (auto it = formats.cbegin(); it != formats.cend(); ++it)
        m_formats.insert(it.key(), it.value());
    rebuild_and_update();
}

void DataView::set_ruler_visible(bool visible)
{
    m_ruler_visible = visible;
    // The ruler's height is part of minimumSizeHint, so the layout has to ask again.
    updateGeometry();
    update();
}

void DataView::set_ruler_start(int start)
{
    m_ruler_start = start;
    update();
}

void DataView::set_autoscroll(bool enabled)
{
    // Emits no autoscroll_state_changed, unlike set_autoscroll_internal, which reports changes
    // that come from scrolling. Switching off leaves the view where it is.
    m_autoscroll = enabled;
    if (enabled) {
        scroll_to_bottom();
        update();
    }
}

void DataView::set_newline_bytes(const QSet<int> &byte_values)
{
    // Only byte values can end a line; every splitter reads the kept set.
    m_newline_bytes.clear();
    // The table repeats the set as one flag per byte value, so the two must change together. Given
    // 10, 300 and -1, both keep only 10.
    m_newline_table.fill(false);
    for (int b : byte_values) {
        if (b >= 0 && b < 256) {
            m_newline_bytes.insert(b);
            m_newline_table[size_t(b)] = true;
        }
    }
    rebuild_and_update();
}

void DataView::set_newline_before_char(bool before)
{
    m_newline_before_char = before;
    rebuild_and_update();
}

void DataView::set_newline_interval(int interval)
{
    m_newline_interval = std::max(0, interval);
    rebuild_and_update();
}

void DataView::set_newline_pause(int ms)
{
    m_newline_pause_ms = std::max(0, ms);
    rebuild_and_update();
}

void DataView::set_show_newline_chars(bool show)
{
    // Affects drawing only, so the lines stay as they are and a repaint is enough.
    m_show_newline_chars = show;
    update();
}

void DataView::set_combined_view(bool enabled)
{
    m_combined_view = enabled;
    rebuild_and_update();
}

void DataView::set_tx_newline(bool enabled)
{
    m_tx_newline = enabled;
    rebuild_and_update();
}

void DataView::set_bitmask(int bits)
{
    // Keeps the low bits: 7 gives 127 and 1 gives 1. A count outside 1 to 7 gives 255, which
    // leaves bytes whole. copy_selection applies the same mask.
    m_bitmask = (bits >= 1 && bits <= 7) ? (1 << bits) - 1 : 255;
    update();
}

void DataView::set_show_errors(bool show)
{
    m_show_errors = show;
    update();
}

void DataView::set_show_timestamp(bool show)
{
    m_show_timestamp = show;
    rebuild_and_update();
}

void DataView::set_strip_escapes(bool enabled)
{
    m_strip_escapes = enabled;
    rebuild_and_update();
}

int DataView::font_size() const
{
    return m_font.pointSize();
}

void DataView::set_font_size(int pt)
{
    m_font.setPointSize(pt);
    // Must come before the rebuild, since the layout metrics use the character and line sizes
    // measured here.
    apply_font();
    rebuild_and_update();
}

void DataView::apply_font()
{
    const QFontMetrics fm(m_font);
    // One width serves for all characters because the font is fixed-pitch; hit testing relies on
    // such even cells.
    m_char_w = fm.horizontalAdvance(QLatin1Char('M'));
    m_line_h = fm.height();
    m_ascent = fm.ascent();
    updateGeometry();
}

QSize DataView::minimumSizeHint() const
{
    // Room for the ruler, two text lines and the info bar; with 16-pixel lines the text part is 32
    // pixels. The width of 0 sets no lower limit of its own.
    constexpr int MIN_TEXT_LINES = 2;
    const layout::Metrics m = metrics();
    return {0, m.ruler_height() + MIN_TEXT_LINES * m.line_h + m.infobar_height()};
}

bool DataView::event(QEvent *event)
{
    // Hiding or showing the view changes the minimum height of the pane that
    // holds it. In a window not yet shown the layouts above the parent's
    // would keep the old minimum, and a splitter set then would obey it.
    if ((event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        && parentWidget())
        parentWidget()->updateGeometry();
    return QWidget::event(event);
}

// ---- escape stripping -----------------------------------------------------

void DataView::reset_strip_state()
{
    // Null stands for stripping switched off, and is also what is passed when the view has no
    // buffer.
    m_strip.reset(m_strip_escapes ? m_buffer : nullptr);
}

std::optional<qint64> DataView::advance_visible_map()
{
    if (!m_buffer)
        return std::nullopt;
    // The work per call is capped, so a long backlog cannot hold up the interface in one go.
    const auto shift = m_strip.advance(*m_buffer, MAP_STRETCHES_PER_REFRESH);
    // The rest follows in catch-up refreshes, with events between them.
    if (m_strip.behind())
        m_catch_up_timer->start(detail::CATCH_UP_MS);
    return shift;
}

// ---- scrolling ------------------------------------------------------------

void DataView::update_scrollbar()
{
    const int visible = visible_data_lines();
    // The last valid top line, not the last line: 100 lines with 30 visible give a range of 0 to
    // 70, and 20 lines give 0 to 0.
    const int max = int(std::max<qint64>(0, line_count() - visible));
    // setRange may clamp the value and so emit valueChanged. Without the guard on_scroll would
    // take that for the user's scrolling and switch autoscroll.
    detail::FlagGuard guard(m_programmatic_scroll);
    m_vscroll->setRange(0, max);
    m_vscroll->setPageStep(visible);
    m_vscroll->setSingleStep(1);
    if (m_autoscroll) {
        m_vscroll->setValue(max);
        // Set directly as well, because setValue emits nothing when the value is already there.
        m_scroll_offset = max;
    }
}

void DataView::scroll_to_bottom()
{
    const int max = m_vscroll->maximum();
    {
        // The guard covers just this setValue, so reaching the end here does not count as the
        // user's doing.
        detail::FlagGuard guard(m_programmatic_scroll);
        m_vscroll->setValue(max);
    }
    m_scroll_offset = max;
}

void DataView::on_scroll(int value)
{
    m_scroll_offset = value;
    // The user's position decides: with a maximum of 70, moving to 69 stops autoscroll and moving
    // back to 70 resumes it.
    if (!m_programmatic_scroll)
        set_autoscroll_internal(value >= m_vscroll->maximum());
    if (!m_resizing)
        update();
}

void DataView::set_autoscroll_internal(bool enabled)
{
    // Reports real changes only, so repeated scroll events at the end stay silent.
    if (m_autoscroll == enabled)
        return;
    m_autoscroll = enabled;
    emit autoscroll_state_changed(enabled);
}

void DataView::on_scrollbar_pressed()
{
    // While autoscroll is on, update_scrollbar moves the bar to the end, which would pull the
    // handle away from under the mouse.
    set_autoscroll_internal(false);
}

void DataView::on_scrollbar_released()
{
    // Needed for a press and release at the end without a move: no valueChanged arrives then, and
    // on_scroll could not resume what the press stopped.
    if (m_vscroll->value() >= m_vscroll->maximum())
        set_autoscroll_internal(true);
}

// ---- selection, hit test, copy -------------------------------------------

void DataView::clear_selection()
{
    // The three indices go to -1 together; ordered_selection reads a negative end as no selection.
    m_selection_start = m_selection_end = m_selection_anchor = -1;
    emit selection_changed(-1, -1, 0.0);
    update();
}

std::pair<qint64, qint64> DataView::ordered_selection() const
{
    if (m_selection_start < 0 || m_selection_end < 0)
        return {-1, -1};
    // The ends may be stored in either order, so a start of 40 and an end of 12 give 12 and 40.
    // Both ends are included.
    return {std::min(m_selection_start, m_selection_end), std::max(m_selection_start, m_selection_end)};
}

double DataView::selection_timedelta() const
{
    if (!m_buffer)
        return 0.0;
    const auto [lo, hi] = ordered_selection();
    if (lo < 0 || hi < 0 || lo == hi)
        return 0.0;
    // The buffer may no longer hold a selected byte; the time difference is then given as 0
    // instead of letting the exception out.
    try {
        const double t0 = m_buffer->get_timestamp(buf_index(lo));
        const double t1 = m_buffer->get_timestamp(buf_index(hi));
        return std::abs(t1 - t0);
    } catch (const IndexError &) {
        return 0.0;
    }
}

void DataView::emit_selection()
{
    const auto [lo, hi] = ordered_selection();
    emit selection_changed(lo, hi, selection_timedelta());
}

qint64 DataView::byte_index_at(const QPoint &pos) const
{
    if (!m_buffer || effective_total() == 0)
        return -1;
    const layout::Metrics m = metrics();
    const int row_h = m.row_height();
    if (row_h == 0)
        return -1;
    // Above or below the data area there is no byte, so the answer is -1; sideways misses are
    // treated differently, by clamping below.
    const int y_in_data = pos.y() - m.data_area_top();
    if (y_in_data < 0 || y_in_data >= m.data_area_height())
        return -1;
    const qint64 line_idx = m_scroll_offset + layout::floor_div(y_in_data, row_h);
    if (line_idx < 0 || line_idx >= line_count())
        return -1;
    const detail::Line line = line_at(line_idx);
    const int cell_px_w = m.cell_px_w();
    const int x_in_data = pos.x() - m.timestamp_prefix_px();
    // Floor division keeps a point left of the data negative until the clamp makes it 0. With
    // 20-pixel cells, x = 65 gives cell 3; in a line of 3 bytes that is clamped to 2, the last
    // byte. So a click in the timestamp column picks the line's first byte, and one past its end
    // the last.
    qint64 offset = cell_px_w > 0 ? layout::floor_div(x_in_data, cell_px_w) : 0;
    offset = std::clamp<qint64>(offset, 0, std::max<qint64>(0, line.count - 1));
    return std::min(line.start + offset, effective_total() - 1);
}

void DataView::copy_selection()
{
    const auto [lo, sel_hi] = ordered_selection();
    if (!m_buffer || lo < 0 || buffer_was_cleared())
        return;
    // Without stripping the copy stops at the last byte held (below); the
    // buffer's count alone may lag behind or run ahead of the selection.
    const qint64 hi = m_strip.active() ? std::min(sel_hi, effective_total() - 1) : sel_hi;
    // Only the first active format is copied, even when several are shown. ASCII runs together;
    // the others get a space between bytes.
    const QString fmt = primary_format();
    const ByteFormatter formatter = byte_formatter(fmt);
    const QString sep = fmt == QLatin1String("ASCII") ? QString() : QStringLiteral(" ");
    // The window refreshes its views once a frame, and the buffer may have
    // dropped its oldest bytes since: a byte is found by its absolute index.
    const qint64 trimmed = m_buffer->total_trimmed();
    const qint64 held = m_buffer->total_bytes();
    // Turns a display index into the buffer's present index, by way of one counted from the first
    // byte ever received. Without stripping, index 500 seen when 1000 bytes had been trimmed is
    // absolute 1500; if 1200 are trimmed by now, it is found at 300. Had 1600 been trimmed, the
    // result would be -100: the byte is gone.
    auto held_index = [&](qint64 idx) {
        const qint64 abs = m_strip.active() ? buf_index(idx) + m_strip.vis_trim_base()
                                            : idx + m_last_known_total_trimmed;
        return abs - trimmed;
    };
    QString text;
    auto cur = m_buffer->cursor();
    try {
        // Checked before any text is gathered, so the clipboard keeps its old content if the start
        // of the selection has been dropped.
        if (lo <= hi && held_index(lo) < 0)
            return; // the selected bytes are gone
        for (qint64 idx = lo; idx <= hi; ++idx) {
            const qint64 at = held_index(idx);
            // Running past the newest byte ends the copy but keeps the text so far, while an
            // IndexError below abandons it all.
            if (at >= held)
                break;
            if (idx > lo)
                text += sep;
            // The mask goes on before formatting: with 7 bits, 0xC1 is copied as 0x41.
            text += formatter(quint8(cur.get(at).value & m_bitmask));
        }
    } catch (const IndexError &) {
        // A map not yet brought up to date may name bytes the buffer dropped.
        return;
    }
    QApplication::clipboard()->setText(text);
}

} // namespace korvane
