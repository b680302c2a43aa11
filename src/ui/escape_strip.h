#pragma once

// Hides terminal escape sequences from the byte view: decides which bytes of a
// buffer belong to an escape sequence and keeps the visible-index map, the
// absolute byte index (buffer index + total_trimmed) of every shown byte in
// ascending order. Display index d is map entry vis_start() + d.
//
// The byte view owns one and drives it:
//   reset(buffer)      new empty map based at buffer->total_trimmed();
//                      reset(nullptr) (stripping off, or no buffer) makes the
//                      map absent
//   advance(buffer)    scans bytes not yet decided, a storage page at a time
//                      until max_stretches stretches were added, and skips
//                      entries of trimmed bytes; returns the display indices
//                      dropped at the front, or nullopt when the map is
//                      absent or no longer matches the buffer (caller resets
//                      and advances)
//   behind()           the last advance stopped at max_stretches, bytes left
//   active()           the map is present
//   shown_count()      bytes shown (0 while absent)
//   buf_index(d)       buffer index of display index d; d itself while
//                      absent; IndexError at or past shown_count()
//   shown_abs()        the live map, for bulk reads
// A sequence cut off at the end of the data is neither shown nor dropped: the
// next advance reads it again from its ESC. One waited for longer than
// MAX_ESC_LEN bytes from its ESC is given up: only ESC and introducer hide.
// Interface thread only, like the buffer writes it follows.

#include <QByteArrayView>
#include <QtGlobal>

#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace korvane {

class DataBuffer;

// The shown bytes as stretches of consecutive absolute indices: one record
// per unbroken run between hidden sequences, not one per byte, so a 10 MiB
// buffer of text costs a few thousand records and a trim drops whole records
// from the front. Shown bytes are numbered from the map's start; number n is
// the abs index of the n-th shown byte. Iterating yields the abs indices.
class ShownStretches {
public:
    struct Stretch {
        qint64 abs;   // absolute index of its first byte
        qint64 first; // number of its first shown byte
    };

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = qint64;
        using difference_type = qint64;
        using pointer = const qint64 *;
        using reference = qint64;

        const_iterator() = default;
        qint64 operator*() const { return (*m_runs)[size_t(m_k)].abs + (m_n - (*m_runs)[size_t(m_k)].first); }
        const_iterator &operator++()
        {
            ++m_n;
            if (m_k + 1 < qint64(m_runs->size()) && m_n >= (*m_runs)[size_t(m_k + 1)].first)
                ++m_k;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator &o) const { return m_n == o.m_n; }

    private:
        friend class ShownStretches;
        const_iterator(const std::deque<Stretch> *runs, qint64 k, qint64 n) : m_runs(runs), m_k(k), m_n(n) {}
        const std::deque<Stretch> *m_runs = nullptr;
        qint64 m_k = 0; // stretch holding number m_n (the last one at the end)
        qint64 m_n = 0;
    };
    using iterator = const_iterator;

    // Adds the shown bytes abs_from .. abs_to - 1 (above every one held).
    void add_run(qint64 abs_from, qint64 abs_to);
    // Forgets the shown bytes below abs index `limit`; returns how many.
    qint64 drop_below(qint64 limit);
    void clear();

    qint64 size() const { return m_end - m_front; }
    bool empty() const { return m_end == m_front; }
    // Abs index of the i-th live shown byte, 0 <= i < size().
    qint64 operator[](qint64 i) const;
    // Shown bytes from the i-th on that continue its stretch, i included.
    qint64 run_left(qint64 i) const;
    // Both of the i-th live shown byte at one look-up: its abs index, and
    // run_left(i).
    std::pair<qint64, qint64> abs_and_run(qint64 i) const;
    // Index of the first live shown byte whose abs index is `abs` or above
    // (size() when there is none).
    qint64 lower_bound_abs(qint64 abs) const;
    qint64 stretch_count() const { return qint64(m_runs.size()); }

    const_iterator begin() const { return at(0); }
    const_iterator end() const { return {&m_runs, std::max<qint64>(0, qint64(m_runs.size()) - 1), m_end}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // Iterator at the i-th live shown byte.
    const_iterator at(qint64 i) const;

private:
    // Index in m_runs of the stretch holding number n (m_front <= n < m_end).
    qint64 stretch_of(qint64 n) const;
    qint64 stretch_end(qint64 k) const
    {
        return k + 1 < qint64(m_runs.size()) ? m_runs[size_t(k + 1)].first : m_end;
    }

    std::deque<Stretch> m_runs;
    qint64 m_front = 0; // number of the first live shown byte
    qint64 m_end = 0;   // number past the last one
    mutable qint64 m_hint = 0; // last stretch found: reads go forward mostly
};

class EscapeStripper {
public:
    static constexpr qint64 MAX_ESC_LEN = 1024;

    // Index just past the sequence whose ESC is at raw[i], or -1 while it is
    // unfinished and may still end within MAX_ESC_LEN bytes.
    static qint64 esc_end(QByteArrayView raw, qint64 i);
    using Map = ShownStretches;
    // Adds base + k for every byte k of raw outside a sequence; returns how
    // many leading bytes were decided (the rest starts with an unfinished ESC).
    static qint64 scan_escape_chunk(QByteArrayView raw, qint64 base, Map &out);

    void reset(const DataBuffer *buffer);
    std::optional<qint64> advance(const DataBuffer &buffer,
                                  qint64 max_stretches = std::numeric_limits<qint64>::max());
    bool behind() const { return _behind; }

    bool active() const { return _present; }
    qint64 shown_count() const { return _shown.size(); }
    qint64 buf_index(qint64 display) const;
    // The live map, oldest first: abs index of display index d is [d].
    const Map &shown_abs() const { return _shown; }

    qint64 vis_trim_base() const { return _vis_trim_base; }
    qint64 strip_scan_abs() const { return _strip_scan_abs; }

private:
    bool _present = false;
    Map _shown;
    qint64 _vis_trim_base = 0;  // total_trimmed as of the last update
    qint64 _strip_scan_abs = 0; // first byte not yet decided
    quint64 _clear_generation = 0;
    bool _behind = false;
};

} // namespace korvane
