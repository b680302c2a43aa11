#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <mutex>
#include <optional>

namespace korvane {

// Direction of a captured chunk. Files store it as "rx" / "tx".
enum class DataSource : quint8 { RX, TX };

QString data_source_text(DataSource source);
// "rx" / "tx" back to a member; nullopt for any other text.
std::optional<DataSource> data_source_from_text(const QString &text);

// One captured chunk. Never changed once stored, so buffers and snapshots may
// share it; QByteArray's implicit sharing makes a copy cheap and thread-safe.
struct DataEntry {
    QByteArray data;
    double timestamp = 0.0;  // monotonic_seconds() at capture
    double wall_clock = 0.0; // seconds since the epoch
    DataSource source = DataSource::RX;
    bool has_error = false;
};

// One byte read by position, with the facts of the chunk that holds it.
struct ByteInfo {
    quint8 value = 0;
    DataSource source = DataSource::RX;
    double timestamp = 0.0; // monotonic
    bool has_error = false;
};

class BufferCursor;

// The record of what passed over a link: chunks oldest first, addressed by
// byte position (0 = oldest byte held, negative counts from the end), held
// under a byte cap by dropping whole chunks from the front (only the newest
// chunk is ever cut).
//
// Threads: the interface thread makes every call except entries(), which the
// relay's accept thread may call at any time. The mutex is held by writers and
// by entries() only; readers by position run unlocked on the writer's thread.
class DataBuffer {
public:
    static constexpr qint64 DEFAULT_MAX_BYTES = 10 * 1024 * 1024;

    // No value gives DEFAULT_MAX_BYTES; 0 or less means no cap (stored as given).
    explicit DataBuffer(std::optional<qint64> max_bytes = std::nullopt);
    DataBuffer(const DataBuffer &) = delete;
    DataBuffer &operator=(const DataBuffer &) = delete;

    // Stamps and stores one chunk; empty data is ignored.
    void append(const QByteArray &data, DataSource source, bool has_error = false);
    // Stores a ready entry with its own stamps; empty data is ignored.
    void append_raw(const DataEntry &entry);
    // Removes every entry, or only those of one direction (resetting that counter).
    void clear(std::optional<DataSource> source = std::nullopt);

    qint64 total_bytes() const { return m_end - m_base; }
    qint64 size() const { return total_bytes(); }
    bool isEmpty() const { return total_bytes() == 0; }
    qsizetype chunk_count() const { return qsizetype(m_entries.size()); }

    qint64 rx_count() const { return m_rx_count; }
    qint64 tx_count() const { return m_tx_count; }
    void reset_rx_count() { m_rx_count = 0; }
    void reset_tx_count() { m_tx_count = 0; }
    // Bytes dropped from the front over the buffer's life; never lowered.
    // total_trimmed() + position is a byte's absolute index until the next clear.
    qint64 total_trimmed() const { return m_total_trimmed; }
    // Counts clears, so a reader can notice one it did not watch happen.
    quint64 clear_generation() const { return m_clear_generation; }

    qint64 max_bytes() const { return m_max_bytes; }
    // Stores max(0, value) and trims at once.
    void set_max_bytes(qint64 value);

    // Snapshot, oldest first; safe to call from another thread.
    QList<DataEntry> entries() const;

    // Reads by position; these throw IndexError outside the buffer.
    ByteInfo get_byte(qint64 index) const;
    double get_timestamp(qint64 index) const;
    double get_wall_clock(qint64 index) const;
    // Bytes of [start, end); bounds are clamped, never an error.
    QByteArray get_bytes_range(qint64 start, qint64 end) const;
    BufferCursor cursor() const;

    // Live iteration over the stored entries, no lock, writer's thread only.
    auto begin() const { return m_entries.cbegin(); }
    auto end() const { return m_entries.cend(); }

    // "DataBuffer(total=…, rx=…, tx=…, chunks=…)", for diagnostics.
    QString to_string() const;

private:
    friend class BufferCursor;
    struct Location {
        qsizetype entry_idx;
        qint64 offset;
    };

    // A negative index counts from the end; outside the buffer throws IndexError.
    qint64 resolve_position(qint64 index) const;
    Location resolve_index(qint64 index) const;
    // Position just past entry i.
    qint64 end_position(qsizetype i) const { return m_ends[size_t(i)] - m_base; }
    void store_locked(DataEntry entry);
    void trim_locked();

    // Entries and their end offsets on a running scale; position = offset - m_base.
    // Offsets never move on a trim, so appending and trimming are O(1) each.
    std::deque<DataEntry> m_entries;
    std::deque<qint64> m_ends;
    qint64 m_base = 0; // offset of the oldest byte held
    qint64 m_end = 0;  // offset just past the newest byte
    qint64 m_rx_count = 0;
    qint64 m_tx_count = 0;
    qint64 m_max_bytes;
    qint64 m_total_trimmed = 0;
    quint64 m_clear_generation = 0;
    mutable std::mutex m_lock;
};

// Reads a buffer forward cheaply by remembering the chunk of the last byte it
// read. Use it for one pass only: it does not notice a later trim or clear.
class BufferCursor {
public:
    explicit BufferCursor(const DataBuffer &buffer) : m_buf(&buffer) {}

    ByteInfo get(qint64 index);
    double wall_clock(qint64 index);

private:
    const DataEntry &seek(qint64 position);

    const DataBuffer *m_buf;
    std::optional<DataEntry> m_entry; // a shared copy, so a trim cannot leave it dangling
    qint64 m_lo = 0;
    qint64 m_hi = 0;
    qsizetype m_idx = -1;
};

} // namespace korvane
