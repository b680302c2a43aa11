#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
class DataBuffer;

namespace detail {

// Chunk bytes live in fixed pages on one running offset scale (page n holds
// offsets n*PAGE_BYTES ..), chunk facts in fixed blocks of compact records on
// a running slot scale. Both are written only past what any snapshot was
// given and never changed after, so a snapshot shares them without a lock.
inline constexpr qint64 PAGE_BYTES = 64 * 1024;
inline constexpr qint64 BLOCK_RECORDS = 2048;

// 32 bytes: the direction and error flag share the sequence's word.
struct ChunkRecord {
    quint64 sequence : 62 = 0;
    quint64 source : 1 = 0; // DataSource
    quint64 has_error : 1 = 0;
    qint64 end = 0; // offset just past the chunk's last byte
    double timestamp = 0.0;
    double wall_clock = 0.0;
};
static_assert(sizeof(ChunkRecord) == 32);

struct BytePage {
    char bytes[PAGE_BYTES];
};
struct RecordBlock {
    ChunkRecord records[BLOCK_RECORDS];
};

// Pointers to the pages (or blocks) from number first_no on; null once dropped
// from the front. Copied before a change while a snapshot shares it.
template <class T>
struct Spine {
    qint64 first_no = 0; // number of items[0]
    qint64 live_no = 0;  // number of the first item not yet dropped
    std::vector<std::shared_ptr<T>> items;
};

// The chunks [first_slot, end_slot) whose bytes are [base, end) on the offset
// scale: what the buffer holds, or what a snapshot saw.
struct ChunkStore {
    std::shared_ptr<const Spine<BytePage>> pages;
    std::shared_ptr<const Spine<RecordBlock>> blocks;
    qint64 first_slot = 0;
    qint64 end_slot = 0;
    qint64 base = 0;
    qint64 end = 0;

    qsizetype count() const { return qsizetype(end_slot - first_slot); }
    const ChunkRecord &record(qint64 slot) const
    {
        const auto &b = blocks->items[size_t(slot / BLOCK_RECORDS - blocks->first_no)];
        return b->records[slot % BLOCK_RECORDS];
    }
    qint64 start_of(qint64 slot) const { return slot == first_slot ? base : record(slot - 1).end; }
    const char *page_bytes(qint64 offset) const
    {
        return pages->items[size_t(offset / PAGE_BYTES - pages->first_no)]->bytes;
    }
    // The slot whose bytes hold `offset` (inside [base, end)).
    qint64 slot_of(qint64 offset) const;
    // First slot whose sequence is >= `sequence`, end_slot if none.
    qint64 slot_of_sequence(quint64 sequence) const;
    void copy_bytes(qint64 from, qint64 to, char *out) const;
    DataEntry entry(qint64 slot) const;
};

} // namespace detail

// Immutable view of the buffer at one moment; cheap to copy, readable from any thread
// while the buffer keeps appending, trimming and clearing.
class DataSnapshot {
public:
    DataSnapshot() = default;

    qsizetype size() const { return m_store.count(); } // chunks, oldest first
    bool isEmpty() const { return size() == 0; }
    DataEntry entry(qsizetype i) const; // the chunk as stored (bytes, both clocks, source, error)
    quint64 sequence(qsizetype i) const; // that chunk's sequence number
    quint64 first_sequence() const; // sequence(0), or next_sequence() when empty
    quint64 next_sequence() const { return m_next_sequence; } // the buffer's next_sequence() when taken
    qsizetype index_of(quint64 sequence) const; // first i with sequence(i) >= sequence, size() if none
    qint64 total_bytes() const { return m_store.end - m_store.base; }
    qint64 bytes_from(qsizetype i) const; // data bytes of the chunks i.. to the end

private:
    friend class DataBuffer;
    detail::ChunkStore m_store;
    quint64 m_next_sequence = 1;
};

// The record of what passed over a link: chunks oldest first, addressed by
// byte position (0 = oldest byte held, negative counts from the end), held
// under a byte cap by dropping whole chunks from the front (only the newest
// chunk is ever cut). Every stored chunk gets a sequence number, from 1 up,
// never reused over the buffer's life.
//
// Threads: the interface thread makes every call except snapshot() and
// entries(), which another thread (the relay, an export) may call at any time.
// The mutex is held by writers and, for O(1) work, by snapshot(); readers by
// position run unlocked on the writer's thread.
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

    qint64 total_bytes() const { return m_store.end - m_store.base; }
    qint64 size() const { return total_bytes(); }
    bool isEmpty() const { return total_bytes() == 0; }
    qsizetype chunk_count() const { return m_store.count(); }

    qint64 rx_count() const { return m_rx_count; }
    qint64 tx_count() const { return m_tx_count; }
    void reset_rx_count() { m_rx_count = 0; }
    void reset_tx_count() { m_tx_count = 0; }
    // Bytes dropped from the front over the buffer's life; never lowered.
    // total_trimmed() + position is a byte's absolute index until the next clear.
    qint64 total_trimmed() const { return m_total_trimmed; }
    // Counts clears, so a reader can notice one it did not watch happen.
    quint64 clear_generation() const { return m_clear_generation; }

    // Oldest held chunk's sequence (next_sequence() when empty).
    quint64 first_sequence() const;
    // The sequence the next stored chunk gets.
    quint64 next_sequence() const;

    qint64 max_bytes() const { return m_max_bytes; }
    // Stores max(0, value) and trims at once.
    void set_max_bytes(qint64 value);

    // Safe from any thread; the lock is held for O(1) work.
    DataSnapshot snapshot() const;
    // Snapshot as a list, oldest first; safe to call from another thread.
    QList<DataEntry> entries() const;

    // Reads by position; these throw IndexError outside the buffer.
    ByteInfo get_byte(qint64 index) const;
    double get_timestamp(qint64 index) const;
    double get_wall_clock(qint64 index) const;
    // Bytes of [start, end); bounds are clamped, never an error.
    QByteArray get_bytes_range(qint64 start, qint64 end) const;
    // The bytes from position `start` (0 <= start < total_bytes()) to the
    // end of their storage page or of the buffer, without a copy; valid until
    // the next append, trim or clear.
    QByteArrayView contiguous_bytes(qint64 start) const;
    BufferCursor cursor() const;

    // Live iteration over the stored entries (built on demand), no lock,
    // writer's thread only.
    class const_iterator {
    public:
        using value_type = DataEntry;
        using difference_type = qint64;
        const_iterator(const detail::ChunkStore *store, qint64 slot) : m_store(store), m_slot(slot) {}
        DataEntry operator*() const { return m_store->entry(m_slot); }
        const_iterator &operator++()
        {
            ++m_slot;
            return *this;
        }
        bool operator==(const const_iterator &o) const { return m_slot == o.m_slot; }

    private:
        const detail::ChunkStore *m_store;
        qint64 m_slot;
    };
    const_iterator begin() const { return {&m_store, m_store.first_slot}; }
    const_iterator end() const { return {&m_store, m_store.end_slot}; }

    // "DataBuffer(total=…, rx=…, tx=…, chunks=…)", for diagnostics.
    QString to_string() const;

private:
    friend class BufferCursor;

    // A negative index counts from the end; outside the buffer throws IndexError.
    qint64 resolve_position(qint64 index) const;
    // The slot holding the byte at a checked position.
    qint64 slot_at(qint64 position) const { return m_store.slot_of(m_store.base + position); }
    void store_locked(const char *data, qint64 length, const detail::ChunkRecord &facts);
    void trim_locked();
    void drop_front_storage();

    detail::ChunkStore m_store;
    // Writable views of m_store's spines (the same objects).
    std::shared_ptr<detail::Spine<detail::BytePage>> m_pages;
    std::shared_ptr<detail::Spine<detail::RecordBlock>> m_blocks;
    // Pages dropped from the front that nobody else held, for the next ones:
    // a fresh page costs its page faults on every 64 KiB of a flood.
    std::vector<std::shared_ptr<detail::BytePage>> m_spare_pages;
    quint64 m_next_sequence = 1;
    qint64 m_rx_count = 0;
    qint64 m_tx_count = 0;
    qint64 m_max_bytes;
    qint64 m_total_trimmed = 0;
    quint64 m_clear_generation = 0;
    mutable std::mutex m_lock;
};

// Reads a buffer forward cheaply by remembering the chunk and page of the
// last byte it read. Use it for one pass only: it does not notice a later trim
// or clear (it holds its page, so neither can leave it dangling).
class BufferCursor {
public:
    explicit BufferCursor(const DataBuffer &buffer) : m_buf(&buffer) {}

    ByteInfo get(qint64 index);
    double wall_clock(qint64 index);
    // The byte at a checked position with its chunk's facts; for passes that
    // check their own bounds.
    quint8 byte_at(qint64 position);
    const detail::ChunkRecord &chunk_at(qint64 position);
    // The position just past the chunk that holds a checked position.
    qint64 chunk_end(qint64 position);

private:
    void seek(qint64 position);

    const DataBuffer *m_buf;
    detail::ChunkRecord m_chunk; // copied, so a trim cannot leave it dangling
    std::shared_ptr<detail::BytePage> m_page;
    qint64 m_lo = 0; // chunk window, positions
    qint64 m_hi = 0;
    qint64 m_slot = -1;
    qint64 m_page_lo = 0; // page window, offsets
    qint64 m_page_hi = 0;
};

} // namespace korvane
