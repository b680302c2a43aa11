// Line model of the byte view: full builds, the three ways of splitting, and
// the incremental extension that follows appends and front trims.

#include "ui/data_view.h"

#include "core/data_buffer.h"
#include "core/errors.h"
#include "ui/data_view_p.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace korvane {

namespace {

// The fast splits read the bytes this many at a time.
constexpr qint64 WINDOW = 64 * 1024;

struct SplitRules {
    qint64 cap;      // longest line
    bool before;     // a newline byte opens the next line
    bool any_newline;
    int single;      // the only newline byte, or -1
};

SplitRules split_rules(qint64 bpr, int interval, bool before, const QSet<int> &newline_bytes)
{
    return {interval > 0 ? std::min<qint64>(bpr, interval) : bpr, before, !newline_bytes.isEmpty(),
            newline_bytes.size() == 1 ? *newline_bytes.cbegin() : -1};
}

// Index of the first newline byte in d[from, to), or -1.
qint64 find_newline(const unsigned char *d, qint64 from, qint64 to, int single,
                    const std::array<bool, 256> &table)
{
    if (from >= to)
        return -1;
    if (single >= 0) {
        const void *hit = std::memchr(d + from, single, size_t(to - from));
        return hit ? static_cast<const unsigned char *>(hit) - d : -1;
    }
    for (qint64 k = from; k < to; ++k) {
        if (table[d[k]])
            return k;
    }
    return -1;
}

// The bytes from buffer index lo on, at least up to hi, for the newline
// search: in place where the buffer keeps them in one storage page, else a
// copy of [lo, copy_end) into `copy`. Sets `end` to the index past the last.
const char *bytes_from(const DataBuffer &buffer, qint64 lo, qint64 hi, qint64 copy_end, QByteArray &copy,
                       qint64 &end)
{
    const QByteArrayView span = buffer.contiguous_bytes(lo);
    if (lo + span.size() >= hi) {
        end = lo + span.size();
        return span.data();
    }
    copy = buffer.get_bytes_range(lo, copy_end);
    end = copy_end;
    return copy.constData();
}

} // namespace

detail::Line DataView::line_at(qsizetype i) const
{
    const detail::Line l = m_lines[i];
    return {l.start - m_line_base, l.count};
}

void DataView::clear_lines()
{
    m_lines.clear();
    m_line_base = 0;
}

void DataView::push_line(qint64 start, qint64 count)
{
    m_lines.push_back({start + m_line_base, count});
    if (m_split_left > 0)
        --m_split_left;
}

void DataView::split_some_from(qint64 pos)
{
    m_split_left = LINES_PER_REFRESH;
    build_lines_from(pos);
    const bool short_of_end = m_split_left == 0;
    m_split_left = -1;
    // The rest follows in further refreshes, with events between them.
    if (short_of_end && !m_lines.empty() && line_at(line_count() - 1).end() < effective_total())
        m_catch_up_timer->start(detail::CATCH_UP_MS);
}

// A split from a line start gives the same lines whatever came before it.
// So the layout a build from the new front gives differs from the kept,
// shifted lines only until a new line starts where a kept one does (the
// cut first line aside): only that front is split anew. False when it did
// not meet the kept lines within a bound and all was laid out from 0.
bool DataView::split_front_anew(bool first_cut)
{
    constexpr std::size_t MOST = 4096;
    if (first_cut)
        m_lines.pop_front();
    // Each new line is split on its own while the kept ones wait aside: a
    // line ahead of them cannot go behind them.
    std::vector<detail::Line> fresh;
    qint64 pos = 0;
    bool met = false;
    while (fresh.size() < MOST) {
        while (!m_lines.empty() && line_at(0).start < pos)
            m_lines.pop_front();
        if (m_lines.empty() || line_at(0).start == pos) {
            met = true;
            break;
        }
        detail::LineStarts split = std::exchange(m_lines, {});
        m_split_left = 1;
        build_lines_from(pos);
        m_split_left = -1;
        std::swap(m_lines, split);
        if (split.empty())
            break; // nothing more to split
        fresh.push_back(split.front());
        pos = split.front().end() - m_line_base;
    }
    for (auto it = fresh.rbegin(); met && it != fresh.rend(); ++it)
        m_lines.push_front(*it);
    if (!met || m_lines.empty()) {
        clear_lines();
        split_some_from(0);
        return false;
    }
    return true;
}

bool DataView::newline_rules_apply() const
{
    return !m_newline_bytes.isEmpty() || m_newline_interval > 0 || (m_combined_view && m_tx_newline)
        || m_newline_pause_ms > 0;
}

// ---- full rebuild ---------------------------------------------------------

void DataView::rebuild_lines()
{
    m_bytes_per_row = compute_bytes_per_row();
    clear_lines();
    if (show_nothing_if_empty())
        return;
    // The selection was taken against the buffer as of the last update: move
    // it by what was trimmed since, so it keeps naming the same bytes.
    if (m_selection_start >= 0) {
        if (buffer_was_cleared())
            clear_selection();
        else
            shift_selection(pending_trim_shift(), true);
    }
    note_buffer_state();
    // A new map is read from the buffer's front, which may begin inside a
    // sequence the old map had hidden: the same bytes can get other display
    // indices, so the selection is carried over by the bytes it names.
    std::array<qint64, 3> selected_abs{-1, -1, -1};
    const qint64 sel[3] = {m_selection_start, m_selection_end, m_selection_anchor};
    const bool remap = m_selection_start >= 0 && m_strip.active() && m_strip_escapes
                       && std::max(m_selection_start, m_selection_end) < m_strip.shown_abs().size();
    if (remap) {
        const auto &shown = m_strip.shown_abs();
        for (int k = 0; k < 3; ++k) {
            if (sel[k] >= 0 && sel[k] < shown.size())
                selected_abs[size_t(k)] = shown[sel[k]];
        }
    }
    reset_strip_state();
    if (m_strip_escapes)
        advance_visible_map();
    if (remap)
        carry_selection_over(selected_abs);
    split_some_from(0);
    update_scrollbar();
}

void DataView::carry_selection_over(const std::array<qint64, 3> &selected_abs)
{
    const auto &shown = m_strip.shown_abs();
    auto display_of = [&](qint64 abs) -> qint64 {
        if (abs < 0)
            return -1;
        const qint64 d = shown.lower_bound_abs(abs);
        return d < shown.size() && shown[d] == abs ? d : -1;
    };
    const qint64 start = display_of(selected_abs[0]);
    const qint64 end = display_of(selected_abs[1]);
    if (start < 0 || end < 0) {
        clear_selection(); // an end is now part of a hidden sequence
        return;
    }
    const qint64 anchor = display_of(selected_abs[2]);
    m_selection_start = start;
    m_selection_end = end;
    m_selection_anchor = anchor >= 0 ? anchor : start;
}

bool DataView::show_nothing_if_empty()
{
    if (m_buffer && m_buffer->total_bytes() > 0)
        return false;
    clear_lines();
    reset_strip_state();
    if (m_selection_start >= 0)
        clear_selection();
    if (m_buffer)
        note_buffer_state();
    update_scrollbar();
    return true;
}

bool DataView::buffer_was_cleared() const
{
    return m_buffer && m_buffer->clear_generation() != m_last_known_clear_generation;
}

void DataView::note_buffer_state()
{
    m_last_known_total_trimmed = m_buffer->total_trimmed();
    m_last_known_clear_generation = m_buffer->clear_generation();
}

qint64 DataView::pending_trim_shift()
{
    if (m_strip.active()) {
        if (const auto shown = advance_visible_map())
            return *shown;
    }
    return m_buffer->total_trimmed() - m_last_known_total_trimmed;
}

void DataView::shift_selection(qint64 shift, bool emit_on_clear)
{
    if (shift <= 0)
        return;
    // A press still held stays on its byte, and ends when that byte goes.
    if (m_press_idx >= 0) {
        m_press_idx -= shift;
        if (m_press_idx < 0)
            end_press();
    }
    if (m_selection_start < 0)
        return;
    m_selection_start -= shift;
    m_selection_end -= shift;
    m_selection_anchor -= shift;
    if (std::min(m_selection_start, m_selection_end) < 0) {
        if (emit_on_clear) {
            clear_selection();
        } else {
            m_selection_start = m_selection_end = m_selection_anchor = -1;
        }
    }
}

// ---- splitting ------------------------------------------------------------

void DataView::build_lines_from(qint64 pos)
{
    const qint64 total = effective_total();
    const qint64 bpr = std::max(1, m_bytes_per_row);
    if (!newline_rules_apply()) {
        build_lines_plain(pos, total, bpr);
        return;
    }
    const bool tx_newline = m_combined_view && m_tx_newline;
    const double pause_s = m_newline_pause_ms > 0 ? m_newline_pause_ms / 1000.0 : 0.0;
    if (!m_strip.active())
        build_lines_vectorized(pos, total, bpr, tx_newline, pause_s);
    else if (pause_s <= 0.0)
        build_lines_stripped(pos, total, bpr, tx_newline);
    else
        build_lines_general(pos, total, bpr, tx_newline, pause_s);
}

void DataView::build_lines_plain(qint64 pos, qint64 total, qint64 bpr)
{
    while (pos < total && m_split_left != 0) {
        const qint64 count = std::min(bpr, total - pos);
        push_line(pos, count);
        pos += count;
    }
}

void DataView::build_lines_vectorized(qint64 pos, qint64 total, qint64 bpr, bool tx_newline, double pause_s)
{
    const qint64 n = std::max<qint64>(0, std::min(total, m_buffer->total_bytes()) - pos);
    const auto [cap, before, any_newline, single] =
        split_rules(bpr, m_newline_interval, m_newline_before_char, m_newline_bytes);

    // The bytes are searched where the buffer keeps them, a storage page at a
    // time; only a line that crosses into the next page is read as a copy.
    QByteArray window;
    const char *win = nullptr;
    qint64 win_lo = 0; // relative to pos, like i below
    qint64 win_hi = 0;

    // A change of direction and a pause both fall between chunks: a line
    // ends at the latest where the run of chunks holding its first byte
    // ends, the first chunk border with either.
    BufferCursor walk = m_buffer->cursor();
    qint64 run_end = tx_newline || pause_s > 0.0 ? -1 : n;
    auto find_run_end = [&](qint64 at) {
        detail::ChunkRecord prev = walk.chunk_at(pos + at);
        qint64 end = walk.chunk_end(pos + at);
        while (end < total) {
            const detail::ChunkRecord next = walk.chunk_at(end);
            if (tx_newline && next.source != prev.source)
                break;
            if (pause_s > 0.0 && next.wall_clock - prev.wall_clock >= pause_s)
                break;
            prev = next;
            end = walk.chunk_end(end);
        }
        return std::min(end, total) - pos;
    };

    qint64 i = 0;
    while (i < n && m_split_left != 0) {
        if (i >= run_end)
            run_end = find_run_end(i);
        const qint64 limit = std::min({n, i + cap, run_end});
        qint64 count = limit - i;
        if (any_newline) {
            if (limit > win_hi) {
                win_lo = i;
                qint64 end = 0;
                win = bytes_from(*m_buffer, pos + i, pos + limit, pos + std::min(n, i + std::max(WINDOW, cap)),
                                 window, end);
                win_hi = std::min(n, end - pos);
            }
            // Window indices from here on.
            const auto *d = reinterpret_cast<const unsigned char *>(win);
            const qint64 from = i - win_lo + (before ? 1 : 0);
            const qint64 to = limit - win_lo;
            const qint64 j = find_newline(d, from, to, single, m_newline_table);
            if (j >= 0)
                count = (before ? j : j + 1) - (i - win_lo);
        }
        push_line(pos + i, count);
        i += count;
    }
}

void DataView::build_lines_stripped(qint64 pos, qint64 total, qint64 bpr, bool tx_newline)
{
    const auto &shown = m_strip.shown_abs();
    const qint64 trim_base = m_strip.vis_trim_base();
    const qint64 held = m_buffer->total_bytes();
    // Only entries of bytes the buffer still holds can be read: a line stops
    // before the first one past the end, and nothing is split before the
    // first one held.
    const qint64 first_held = shown.lower_bound_abs(trim_base);
    const qint64 end_held = shown.lower_bound_abs(trim_base + held);
    if (pos < first_held)
        return;
    total = std::min(total, end_held);

    const auto [cap, before, any_newline, single] =
        split_rules(bpr, m_newline_interval, m_newline_before_char, m_newline_bytes);

    // The newline search runs over whole stretches between hidden sequences,
    // in the buffer's own pages where a stretch lies within one.
    QByteArray window;
    const char *win = nullptr;
    qint64 win_lo = 0; // buffer indices
    qint64 win_hi = 0;

    // A change of direction counts between shown bytes only: a sequence sent
    // the other way and hidden ends no line. source_end is the first display
    // index whose byte came the other way from the byte at display `from`.
    BufferCursor walk = m_buffer->cursor();
    auto source_end = [&](qint64 from) {
        qint64 at = shown[from] - trim_base;
        const auto source = walk.chunk_at(at).source;
        for (;;) {
            qint64 other = walk.chunk_end(at);
            while (other < held && walk.chunk_at(other).source == source)
                other = walk.chunk_end(other);
            if (other >= held)
                return total;
            from = std::clamp(shown.lower_bound_abs(other + trim_base), from, total);
            if (from >= total)
                return total;
            at = shown[from] - trim_base;
            if (walk.chunk_at(at).source != source)
                return from;
        }
    };
    qint64 run_end = tx_newline ? -1 : total;

    while (pos < total && m_split_left != 0) {
        if (pos >= run_end)
            run_end = source_end(pos);
        const qint64 limit = std::min({total, pos + cap, run_end});
        qint64 end = limit;
        if (any_newline) {
            qint64 at = pos + (before ? 1 : 0);
            while (at < limit) {
                const auto [abs, run] = shown.abs_and_run(at);
                const qint64 stop = std::min(limit, at + run);
                const qint64 lo = abs - trim_base;
                const qint64 hi = lo + (stop - at);
                if (!win || lo < win_lo || hi > win_hi) {
                    win_lo = lo;
                    win = bytes_from(*m_buffer, lo, hi, std::min(held, lo + std::max(WINDOW, hi - lo)), window,
                                     win_hi);
                }
                const auto *d = reinterpret_cast<const unsigned char *>(win);
                const qint64 j = find_newline(d, lo - win_lo, hi - win_lo, single, m_newline_table);
                if (j >= 0) {
                    const qint64 hit = at + (j - (lo - win_lo));
                    end = before ? hit : hit + 1;
                    break;
                }
                at = stop;
            }
        }
        push_line(pos, end - pos);
        pos = end;
    }
}

void DataView::build_lines_general(qint64 pos, qint64 total, qint64 bpr, bool tx_newline, double pause_s)
{
    BufferCursor walk = m_buffer->cursor();
    const qint64 held = m_buffer->total_bytes();
    const bool before = m_newline_before_char;
    const qint64 interval = m_newline_interval;
    const bool by_chunk = tx_newline || pause_s > 0.0;
    // The map is walked with an iterator and a chunk is looked up only when a
    // rule needs it: a full pass over a capped buffer must stay a fast scan.
    const auto &shown = m_strip.shown_abs();
    const qint64 trim_base = m_strip.vis_trim_base();
    if (pos < 0)
        return;
    total = std::min(total, shown.size()); // no line reaches past the map
    qint64 bytes_left = m_split_left > 0 ? SLOW_SPLIT_BYTES_PER_REFRESH : -1;
    while (pos < total && m_split_left != 0) {
        auto it = shown.at(pos);
        qint64 len = 0;
        DataSource line_source = DataSource::RX;
        double prev_wall = 0.0; // of the byte before, once the line holds one
        while (pos + len < total && len < bpr) {
            const qint64 bi = *it - trim_base;
            if (bi < 0 || bi >= held) {
                if (len == 0)
                    return; // not even the line's first byte can be read
                break;
            }
            if (by_chunk) {
                const detail::ChunkRecord &e = walk.chunk_at(bi);
                if (len == 0)
                    line_source = DataSource(e.source);
                else if (tx_newline && DataSource(e.source) != line_source)
                    break;
                if (pause_s > 0.0) {
                    if (len > 0 && e.wall_clock - prev_wall >= pause_s)
                        break;
                    prev_wall = e.wall_clock;
                }
            }
            const bool is_newline = m_newline_table[walk.byte_at(bi)];
            if (is_newline && before && len > 0)
                break;
            ++len;
            ++it;
            if (is_newline && !before)
                break;
            if (interval > 0 && len >= interval)
                break;
        }
        if (len == 0)
            len = 1;
        push_line(pos, len);
        pos += len;
        if (bytes_left > 0 && (bytes_left -= len) <= 0)
            m_split_left = 0; // the rest in a catch-up, as for a full count
    }
}

// ---- refresh --------------------------------------------------------------

void DataView::set_batch_mode(bool enabled)
{
    m_batch_mode = enabled;
    if (!enabled)
        refresh_data();
}

void DataView::refresh_data()
{
    // A rebuild still to come takes the new bytes in anyway.
    if (m_batch_mode || m_paint_suppressed || m_rebuild_deferred)
        return;
    extend_lines();
    if (m_autoscroll)
        scroll_to_bottom();
    update();
}

void DataView::extend_lines()
{
    if (show_nothing_if_empty())
        return;

    // A clear followed by regrowth is invisible in the totals; the buffer's
    // clear count tells it apart. Lines, map and selection all go.
    if (buffer_was_cleared()) {
        clear_lines();
        if (m_selection_start >= 0)
            clear_selection();
        reset_strip_state();
    }

    std::optional<qint64> display_shift;
    bool map_rebuilt = false;
    if (m_strip_escapes) {
        display_shift = advance_visible_map();
        if (!display_shift) {
            reset_strip_state();
            advance_visible_map();
            clear_lines();
            map_rebuilt = true;
        }
    }

    const qint64 total = effective_total();
    const int bpr = compute_bytes_per_row();
    // Display indices dropped at the front since the last update.
    const qint64 raw_shift = m_buffer->total_trimmed() - m_last_known_total_trimmed;
    const qint64 shift = display_shift.value_or(raw_shift);

    // The front trim took more than came since (or the data shrank): the
    // lines are laid out anew from the new front and the selection goes.
    // With newline rules only the front is split anew (split_front_anew).
    bool front_anew = false;
    if (!m_lines.empty() && line_at(line_count() - 1).end() > total) {
        front_anew = shift > 0 && !map_rebuilt && bpr == m_bytes_per_row && newline_rules_apply()
                     && line_at(line_count() - 1).end() - shift <= total;
        if (!front_anew)
            clear_lines();
        if (m_selection_start >= 0)
            clear_selection();
    }

    if (m_lines.empty() || bpr != m_bytes_per_row) {
        if (!map_rebuilt)
            shift_selection(shift, true);
        else if (raw_shift > 0 && m_selection_start >= 0)
            clear_selection(); // the old map is gone: no way to tell which shown bytes left
        m_bytes_per_row = bpr;
        clear_lines();
        note_buffer_state();
        split_some_from(0);
        update_scrollbar();
        return;
    }

    m_bytes_per_row = bpr;
    note_buffer_state();

    if (shift > 0) {
        // Lines are sorted, so the dropped ones are a prefix.
        while (!m_lines.empty() && m_lines.front().end() - m_line_base <= shift)
            m_lines.pop_front();
        if (m_lines.empty()) {
            clear_lines();
            split_some_from(0);
            update_scrollbar();
            if (m_selection_start >= 0)
                m_selection_start = m_selection_end = m_selection_anchor = -1;
            end_press();
            return;
        }
        m_line_base += shift;
        const qint64 first_start = m_lines.front().start - m_line_base;
        if (first_start < 0)
            m_lines.cut_front(m_line_base);
        shift_selection(shift, false);
        if (front_anew && !split_front_anew(first_start < 0)) {
            update_scrollbar();
            return;
        }
    }

    if (line_at(line_count() - 1).end() >= total) {
        update_scrollbar();
        return;
    }
    const qint64 reopen = line_at(line_count() - 1).start;
    m_lines.pop_back();
    split_some_from(reopen);
    update_scrollbar();
}

} // namespace korvane
