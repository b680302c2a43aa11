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
//   advance(buffer)    scans bytes not yet decided and skips entries of
//                      trimmed bytes; returns the display indices dropped at
//                      the front, or nullopt when the map is absent or no
//                      longer matches the buffer (caller resets and advances)
//   active()           the map is present
//   shown_count()      bytes shown (0 while absent)
//   buf_index(d)       buffer index of display index d; d itself while
//                      absent; IndexError at or past shown_count()
//   shown_abs()        the live map entries, for bulk reads
// A sequence cut off at the end of the data is neither shown nor dropped: the
// next advance reads it again from its ESC. One waited for longer than
// MAX_ESC_LEN bytes from its ESC is given up: only ESC and introducer hide.
// Interface thread only, like the buffer writes it follows.

#include <QByteArrayView>
#include <QtGlobal>

#include <deque>
#include <optional>

namespace korvane {

class DataBuffer;

class EscapeStripper {
public:
    static constexpr qint64 MAX_ESC_LEN = 1024;

    // Index just past the sequence whose ESC is at raw[i], or -1 while it is
    // unfinished and may still end within MAX_ESC_LEN bytes.
    static qint64 esc_end(QByteArrayView raw, qint64 i);
    // Appends base + k for every byte k of raw outside a sequence; returns how
    // many leading bytes were decided (the rest starts with an unfinished ESC).
    // The map is a deque: it grows and sheds its front in blocks, so no
    // append ever moves the millions of entries it may hold.
    using Map = std::deque<qint64>;
    static qint64 scan_escape_chunk(QByteArrayView raw, qint64 base, Map &out);

    void reset(const DataBuffer *buffer);
    std::optional<qint64> advance(const DataBuffer &buffer);

    bool active() const { return _present; }
    qint64 shown_count() const { return qint64(_visible_indices.size()) - _vis_start; }
    qint64 buf_index(qint64 display) const;
    // The live map entries of the shown bytes, oldest first.
    class ShownView {
    public:
        using iterator = Map::const_iterator;
        ShownView(iterator first, iterator last) : m_first(first), m_last(last) {}
        iterator begin() const { return m_first; }
        iterator end() const { return m_last; }
        qint64 size() const { return m_last - m_first; }
        qint64 operator[](qint64 i) const { return m_first[i]; }

    private:
        iterator m_first;
        iterator m_last;
    };
    ShownView shown_abs() const { return {_visible_indices.cbegin() + _vis_start, _visible_indices.cend()}; }

    qint64 vis_start() const { return _vis_start; }
    qint64 vis_trim_base() const { return _vis_trim_base; }
    qint64 strip_scan_abs() const { return _strip_scan_abs; }

private:
    bool _present = false;
    Map _visible_indices;
    qint64 _vis_start = 0;      // first entry whose byte the buffer still holds
    qint64 _vis_trim_base = 0;  // total_trimmed as of the last update
    qint64 _strip_scan_abs = 0; // first byte not yet decided
    quint64 _clear_generation = 0;
};

} // namespace korvane
