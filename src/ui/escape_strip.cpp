#include "ui/escape_strip.h"

#include "core/data_buffer.h"
#include "core/errors.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

constexpr quint8 ESC = 27;
constexpr quint8 BEL = 7;

inline quint8 byte_at(QByteArrayView raw, qint64 k)
{
    return quint8(raw[k]);
}

} // namespace

// ---- ShownStretches

void ShownStretches::add_run(qint64 abs_from, qint64 abs_to)
{
    if (abs_to <= abs_from)
        return;
    if (m_runs.empty() || m_runs.back().abs + (m_end - m_runs.back().first) != abs_from)
        m_runs.push_back({abs_from, m_end});
    m_end += abs_to - abs_from;
}

qint64 ShownStretches::drop_below(qint64 limit)
{
    const qint64 before = m_front;
    while (!m_runs.empty()) {
        const Stretch &s = m_runs.front();
        const qint64 end = stretch_end(0);
        if (s.abs + (end - s.first) <= limit) {
            m_front = end;
            m_runs.pop_front();
            m_hint = 0;
            continue;
        }
        if (s.abs < limit)
            m_front = std::max(m_front, s.first + (limit - s.abs));
        break;
    }
    if (m_runs.empty()) {
        m_front = m_end;
        m_hint = 0;
    }
    return m_front - before;
}

void ShownStretches::clear()
{
    m_runs.clear();
    m_front = m_end = 0;
    m_hint = 0;
}

qint64 ShownStretches::stretch_of(qint64 n) const
{
    const qint64 count = qint64(m_runs.size());
    qint64 k = std::min(m_hint, count - 1);
    if (m_runs[size_t(k)].first <= n) {
        // Forward from the last one found: the next few stretches first.
        for (int step = 0; step < 4 && k < count; ++step) {
            if (n < stretch_end(k)) {
                m_hint = k;
                return k;
            }
            ++k;
        }
    }
    // The last stretch whose first number is not above n.
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), n,
                                     [](qint64 v, const Stretch &s) { return v < s.first; });
    k = qint64(it - m_runs.begin()) - 1;
    m_hint = k;
    return k;
}

qint64 ShownStretches::operator[](qint64 i) const
{
    const qint64 n = m_front + i;
    const Stretch &s = m_runs[size_t(stretch_of(n))];
    return s.abs + (n - s.first);
}

qint64 ShownStretches::run_left(qint64 i) const
{
    return abs_and_run(i).second;
}

std::pair<qint64, qint64> ShownStretches::abs_and_run(qint64 i) const
{
    const qint64 n = m_front + i;
    const qint64 k = stretch_of(n);
    const Stretch &s = m_runs[size_t(k)];
    return {s.abs + (n - s.first), stretch_end(k) - n};
}

qint64 ShownStretches::lower_bound_abs(qint64 abs) const
{
    // The last stretch that starts at or below abs.
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), abs,
                                     [](qint64 v, const Stretch &s) { return v < s.abs; });
    if (it == m_runs.begin())
        return 0;
    const qint64 k = qint64(it - m_runs.begin()) - 1;
    const Stretch &s = m_runs[size_t(k)];
    const qint64 n = std::min(s.first + (abs - s.abs), stretch_end(k));
    return std::clamp(n, m_front, m_end) - m_front;
}

ShownStretches::const_iterator ShownStretches::at(qint64 i) const
{
    if (i >= size())
        return end();
    const qint64 n = m_front + i;
    return {&m_runs, stretch_of(n), n};
}

qint64 EscapeStripper::esc_end(QByteArrayView raw, qint64 i)
{
    const qint64 n = raw.size();
    const qint64 cap = i + MAX_ESC_LEN;
    if (i + 1 >= n)
        return -1;
    const quint8 c = byte_at(raw, i + 1);

    if (c == '[') {
        // Everything up to the first byte in 64..126 is parameter, ESC and LF included.
        qint64 j = i + 2;
        while (j < n && j < cap && (byte_at(raw, j) < 64 || byte_at(raw, j) > 126))
            ++j;
        if (j < n && j < cap)
            return j + 1;
    } else if (c == ']') {
        for (qint64 j = i + 2; j < n && j < cap; ++j) {
            const quint8 b = byte_at(raw, j);
            if (b == BEL)
                return j + 1;
            if (b == ESC) {
                // The byte after this ESC decides; it may lie just past the cap,
                // so wait for it rather than give up on what has not arrived yet.
                if (j + 1 >= n)
                    return -1;
                if (byte_at(raw, j + 1) == '\\')
                    return j + 2;
            }
        }
    } else if (c == '(' || c == ')') {
        return i + 3 <= n ? i + 3 : -1;
    } else {
        return i + 2;
    }

    // Unfinished CSI or OSC: wait while fewer than MAX_ESC_LEN bytes are held,
    // else hide only ESC and introducer and read on as plain data.
    return n < cap ? -1 : i + 2;
}

qint64 EscapeStripper::scan_escape_chunk(QByteArrayView raw, qint64 base, Map &out)
{
    const char *data = raw.data();
    const qint64 n = raw.size();
    qint64 i = 0;
    while (i < n) {
        const void *hit = std::memchr(data + i, ESC, size_t(n - i));
        const qint64 stop = hit ? static_cast<const char *>(hit) - data : n;
        out.add_run(base + i, base + stop);
        i = stop;
        if (i >= n)
            break;
        const qint64 end = esc_end(raw, i);
        if (end < 0)
            break;
        i = end;
    }
    return i;
}

void EscapeStripper::reset(const DataBuffer *buffer)
{
    _shown.clear();
    if (!buffer) {
        _present = false;
        return;
    }
    _present = true;
    _vis_trim_base = buffer->total_trimmed();
    _strip_scan_abs = _vis_trim_base;
    _clear_generation = buffer->clear_generation();
}

std::optional<qint64> EscapeStripper::advance(const DataBuffer &buffer, qint64 max_stretches)
{
    _behind = false;
    const qint64 trim_base = buffer.total_trimmed();
    const qint64 held = buffer.total_bytes();
    const qint64 abs_end = trim_base + held;

    // A clear keeps total_trimmed, so absolute indices repeat after one: the
    // map must be rebuilt even when the buffer has grown back past the scan.
    if (!_present || _strip_scan_abs > abs_end || _vis_trim_base > trim_base
        || _clear_generation != buffer.clear_generation())
        return std::nullopt;

    qint64 dropped_display = 0;
    if (trim_base > _vis_trim_base) {
        dropped_display = _shown.drop_below(trim_base);
        // Bytes trimmed before they were decided are skipped, an unfinished
        // sequence whose ESC went with them included.
        _strip_scan_abs = std::max(_strip_scan_abs, trim_base);
        _vis_trim_base = trim_base;
    }

    // The new bytes are scanned where the buffer keeps them, a storage page
    // at a time; a sequence that runs on into the next page is decided on a
    // copy of at most its first MAX_ESC_LEN + 1 bytes, all its ending needs.
    // The cost is in the stretches: a page of text is one, a page of
    // coloured short lines thousands.
    const qint64 stretches_before = _shown.stretch_count();
    qint64 at = _strip_scan_abs - trim_base; // buffer index
    while (at < held) {
        if (_shown.stretch_count() - stretches_before >= max_stretches) {
            _behind = true;
            break;
        }
        const QByteArrayView span = buffer.contiguous_bytes(at);
        const qint64 used = scan_escape_chunk(span, trim_base + at, _shown);
        const qint64 span_end = at + span.size();
        at += used;
        if (at == span_end)
            continue;
        if (span_end >= held)
            break; // unfinished at the end of the data: wait for more
        const QByteArray bridge = buffer.get_bytes_range(at, std::min(held, at + MAX_ESC_LEN + 1));
        const qint64 decided = scan_escape_chunk(bridge, trim_base + at, _shown);
        if (decided == 0)
            break;
        at += decided;
    }
    _strip_scan_abs = trim_base + at;
    return dropped_display;
}

qint64 EscapeStripper::buf_index(qint64 display) const
{
    if (!_present)
        return display;
    if (display < 0 || display >= shown_count())
        throw IndexError(QStringLiteral("display index %1 out of range (%2 bytes shown)")
                             .arg(display)
                             .arg(shown_count()));
    return _shown[display] - _vis_trim_base;
}

} // namespace korvane
