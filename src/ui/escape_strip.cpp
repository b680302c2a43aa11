#include "ui/escape_strip.h"

#include "core/data_buffer.h"
#include "core/errors.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace korvane {

namespace {

constexpr quint8 ESC = 27;
constexpr quint8 BEL = 7;

inline quint8 byte_at(QByteArrayView raw, qint64 k)
{
    return quint8(raw[k]);
}

// Lower bound of value in v[from..], galloping from `from`: a trim usually
// passes over few entries of a map that may hold millions.
qint64 first_at_or_after(const EscapeStripper::Map &v, qint64 from, qint64 value)
{
    const qint64 n = qint64(v.size());
    qint64 lo = from; // every entry before lo is below value
    qint64 step = 1;
    while (lo + step <= n && v[size_t(lo + step - 1)] < value) {
        lo += step;
        step *= 2;
    }
    const auto hi = v.begin() + std::min(n, lo + step);
    return std::lower_bound(v.begin() + lo, hi, value) - v.begin();
}

} // namespace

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
    // Entries are gathered in a small flat batch and appended a batch at a
    // time: one push per byte into the deque costs several times the scan.
    constexpr qint64 BATCH = 16 * 1024;
    std::vector<qint64> batch;
    batch.reserve(size_t(std::min(n, BATCH)));
    auto add_run = [&](qint64 from, qint64 to) {
        while (from < to) {
            const qint64 take = std::min(to - from, BATCH - qint64(batch.size()));
            const size_t old = batch.size();
            batch.resize(old + size_t(take));
            std::iota(batch.begin() + qint64(old), batch.end(), base + from);
            from += take;
            if (qint64(batch.size()) == BATCH) {
                out.insert(out.end(), batch.begin(), batch.end());
                batch.clear();
            }
        }
    };
    qint64 i = 0;
    while (i < n) {
        const void *hit = std::memchr(data + i, ESC, size_t(n - i));
        const qint64 stop = hit ? static_cast<const char *>(hit) - data : n;
        add_run(i, stop);
        i = stop;
        if (i >= n)
            break;
        const qint64 end = esc_end(raw, i);
        if (end < 0)
            break;
        i = end;
    }
    out.insert(out.end(), batch.begin(), batch.end());
    return i;
}

void EscapeStripper::reset(const DataBuffer *buffer)
{
    _vis_start = 0;
    if (!buffer) {
        _present = false;
        _visible_indices = {};
        return;
    }
    _present = true;
    _visible_indices.clear();
    _vis_trim_base = buffer->total_trimmed();
    _strip_scan_abs = _vis_trim_base;
    _clear_generation = buffer->clear_generation();
}

std::optional<qint64> EscapeStripper::advance(const DataBuffer &buffer)
{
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
        const qint64 lo = first_at_or_after(_visible_indices, _vis_start, trim_base);
        dropped_display = lo - _vis_start;
        _vis_start = lo;
        // Dead entries are skipped, and removed in one go only once they dominate.
        if (_vis_start > 4096 && 2 * _vis_start > qint64(_visible_indices.size())) {
            _visible_indices.erase(_visible_indices.begin(), _visible_indices.begin() + _vis_start);
            _vis_start = 0;
        }
        // Bytes trimmed before they were decided are skipped, an unfinished
        // sequence whose ESC went with them included.
        _strip_scan_abs = std::max(_strip_scan_abs, trim_base);
        _vis_trim_base = trim_base;
    }

    if (_strip_scan_abs < abs_end) {
        const QByteArray raw = buffer.get_bytes_range(_strip_scan_abs - trim_base, held);
        _strip_scan_abs += scan_escape_chunk(raw, _strip_scan_abs, _visible_indices);
    }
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
    return _visible_indices[size_t(_vis_start + display)] - _vis_trim_base;
}

} // namespace korvane
