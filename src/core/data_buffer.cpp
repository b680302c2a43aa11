/*
 * Keeps captured bytes in fixed-size pages and one record per chunk in fixed-size blocks, both
 * reached through numbered pointer lists, the spines. Offsets, slots and sequences run on for the
 * buffer's whole life; trimming moves only the front, and callers' positions count from `base`. A
 * snapshot shares pages and blocks with the buffer, which copies a shared spine before changing it
 * and writes only past the end the snapshot has seen. Writers and snapshot() take the lock; the
 * other readers of the live store do not, so they must not overlap a write on another thread.
 */
#include "core/data_buffer.h"

#include "core/errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace korvane {

QString data_source_text(DataSource source)
{
    return source == DataSource::RX ? QStringLiteral("rx") : QStringLiteral("tx");
}

std::optional<DataSource> data_source_from_text(const QString &text)
{
    if (text == QLatin1String("rx"))
        return DataSource::RX;
    if (text == QLatin1String("tx"))
        return DataSource::TX;
    return std::nullopt;
}

namespace detail {

// Binary search for the first chunk that ends after `offset`: with chunks ending at 3, 5 and 9,
// offset 3 gives the second. The store must hold a chunk and `offset` must lie before its end,
// since the last slot is returned without a test.
qint64 ChunkStore::slot_of(qint64 offset) const
{
    // A byte at a chunk's end offset lies in the next chunk.
    qint64 lo = first_slot;
    qint64 hi = end_slot - 1;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (record(mid).end <= offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Finds the first slot whose sequence is not below the one asked for, or end_slot when there is
// none. Sequences rise but can have gaps after clear(source): with 4, 7 and 8 held, asking for 5
// finds 7.
qint64 ChunkStore::slot_of_sequence(quint64 sequence) const
{
    qint64 lo = first_slot;
    qint64 hi = end_slot;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (record(mid).sequence < sequence)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Goes page by page because pages are not adjacent in memory: 5 bytes that start 2 before a page's
// end take two copies, of 2 and 3. The range must be held; an empty one copies nothing.
void ChunkStore::copy_bytes(qint64 from, qint64 to, char *out) const
{
    while (from < to) {
        const qint64 in_page = from % PAGE_BYTES;
        const qint64 n = std::min(to - from, PAGE_BYTES - in_page);
        std::memcpy(out, page_bytes(from) + in_page, size_t(n));
        out += n;
        from += n;
    }
}

DataEntry ChunkStore::entry(qint64 slot) const
{
    const ChunkRecord &r = record(slot);
    const qint64 start = start_of(slot);
    QByteArray data(r.end - start, Qt::Uninitialized);
    copy_bytes(start, r.end, data.data());
    return {std::move(data), r.timestamp, r.wall_clock, DataSource(r.source), bool(r.has_error)};
}

namespace {

// The spine, copied first if a snapshot shares it, so the snapshot's stays as it was.
template <class T>
Spine<T> &own(std::shared_ptr<Spine<T>> &spine, std::shared_ptr<const Spine<T>> &published)
{
    // A third owner is a snapshot. The copy duplicates the pointers, not the pages, and both names
    // must move to it, or the store would go on reading the old list.
    if (spine.use_count() > 2) { // besides the two members that name it here
        spine = std::make_shared<Spine<T>>(*spine);
        published = spine;
    } else {
        // Pairs with the release of the last snapshot that let go of it.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *spine;
}

// Releases the items before number `keep_from`; their emptied slots are
// erased once they are half the list, so a drop costs O(1) on average.
template <class T>
void drop_before(Spine<T> &spine, qint64 keep_from)
{
    for (; spine.live_no < keep_from; ++spine.live_no)
        spine.items[size_t(spine.live_no - spine.first_no)].reset();
    // With 8 items from number 10, keeping from 13 frees three and leaves their slots; keeping
    // from 14 makes it four, half the list, so they are erased and first_no becomes 14.
    const qint64 dead = spine.live_no - spine.first_no;
    if (dead * 2 >= qint64(spine.items.size())) {
        spine.items.erase(spine.items.begin(), spine.items.begin() + dead);
        spine.first_no = spine.live_no;
    }
}

// Appends a fresh item numbered `no` (the next number, or any in an empty spine).
template <class T>
T &push(Spine<T> &spine, qint64 no, std::shared_ptr<T> item = {})
{
    // Only an empty spine takes its numbering from `no`. Otherwise the item lands right behind the
    // last one whatever `no` says, so a caller must not skip a number.
    if (spine.items.empty())
        spine.first_no = spine.live_no = no;
    spine.items.push_back(item ? std::move(item) : std::make_shared_for_overwrite<T>());
    return *spine.items.back();
}

// Spare pages kept per buffer.
constexpr size_t SPARE_PAGES = 2;

template <class T>
bool holds(const Spine<T> &spine, qint64 no)
{
    // Tests the upper end only; a dropped number would still count as held. That is enough for
    // store_locked, which asks about the last item or the one after it.
    return !spine.items.empty() && no < spine.first_no + qint64(spine.items.size());
}

} // namespace

} // namespace detail

using detail::BLOCK_RECORDS;
using detail::ChunkRecord;
using detail::PAGE_BYTES;

// No value picks the default cap; zero or less means no cap, as trim_locked then returns at once.
DataBuffer::DataBuffer(std::optional<qint64> max_bytes)
    : m_max_bytes(max_bytes.value_or(DEFAULT_MAX_BYTES))
{
    // The store names the same spines through its own pointers. own() counts on exactly these two
    // owners.
    m_pages = std::make_shared<detail::Spine<detail::BytePage>>();
    m_blocks = std::make_shared<detail::Spine<detail::RecordBlock>>();
    m_store.pages = m_pages;
    m_store.blocks = m_blocks;
}

void DataBuffer::append(const QByteArray &data, DataSource source, bool has_error)
{
    // Empty data leaves no record, so each stored chunk has at least one byte.
    if (data.isEmpty())
        return;
    // Both clocks are read before the lock, so a snapshot cannot delay them.
    ChunkRecord facts;
    facts.timestamp = monotonic_seconds();
    facts.wall_clock = wall_clock_seconds();
    facts.source = quint64(source);
    facts.has_error = has_error;
    std::lock_guard guard(m_lock);
    store_locked(data.constData(), data.size(), facts);
}

// Keeps the entry's own two times where append reads the clocks. The sequence is still this
// buffer's next one, given in store_locked.
void DataBuffer::append_raw(const DataEntry &entry)
{
    if (entry.data.isEmpty())
        return;
    ChunkRecord facts;
    facts.timestamp = entry.timestamp;
    facts.wall_clock = entry.wall_clock;
    facts.source = quint64(entry.source);
    facts.has_error = entry.has_error;
    std::lock_guard guard(m_lock);
    store_locked(entry.data.constData(), entry.data.size(), facts);
}

// The caller holds the lock. `facts` supplies times, source and error flag, while sequence and end
// are set here. Trimming comes last, once the new chunk is complete and counted in the total.
void DataBuffer::store_locked(const char *data, qint64 length, const ChunkRecord &facts)
{
    // These count what was stored since that side was last cleared; trimming takes nothing off
    // them.
    if (facts.source == quint64(DataSource::RX))
        m_rx_count += length;
    else
        m_tx_count += length;
    // Bytes into pages, a new page whenever the running offset crosses into one.
    qint64 offset = m_store.end;
    const qint64 stop = offset + length;
    while (offset < stop) {
        const qint64 page_no = offset / PAGE_BYTES;
        // A partly filled last page is written in place even when a snapshot shares it, because
        // the snapshot's own end stops short of the new bytes.
        if (!detail::holds(*m_pages, page_no)) {
            std::shared_ptr<detail::BytePage> spare;
            if (!m_spare_pages.empty()) {
                spare = std::move(m_spare_pages.back());
                m_spare_pages.pop_back();
            }
            detail::push(detail::own(m_pages, m_store.pages), page_no, std::move(spare));
        }
        const qint64 in_page = offset % PAGE_BYTES;
        const qint64 n = std::min(stop - offset, PAGE_BYTES - in_page);
        std::memcpy(m_pages->items[size_t(page_no - m_pages->first_no)]->bytes + in_page, data, size_t(n));
        data += n;
        offset += n;
    }
    const qint64 slot = m_store.end_slot;
    const qint64 block_no = slot / BLOCK_RECORDS;
    if (!detail::holds(*m_blocks, block_no))
        detail::push(detail::own(m_blocks, m_store.blocks), block_no);
    // The block may be shared as well, but this slot is not below the snapshot's end_slot, so the
    // snapshot does not read it.
    ChunkRecord &r = m_blocks->items[size_t(block_no - m_blocks->first_no)]->records[slot % BLOCK_RECORDS];
    r = facts;
    r.sequence = m_next_sequence++;
    r.end = stop;
    m_store.end = stop;
    ++m_store.end_slot;
    trim_locked();
}
void DataBuffer::trim_locked()
{
    if (m_max_bytes <= 0)
        return;
    const qint64 total = total_bytes();
    if (total <= m_max_bytes)
        return;
    const qint64 excess = total - m_max_bytes;
    // With a cap of 10 and chunks of 4, 5 and 6 the excess is 5: dropping the 4 is too little, so
    // the 5 goes too and 6 bytes remain.
    qint64 dropped = 0;
    // Whole chunks from the front; the newest one is never dropped whole.
    while (m_store.count() > 1 && dropped < excess) {
        const qint64 slot = m_store.first_slot;
        dropped += m_store.record(slot).end - m_store.start_of(slot);
        m_store.base = m_store.record(slot).end;
        ++m_store.first_slot;
    }
    if (dropped < excess) {
        // Only the newest chunk is left and it alone overflows: keep its tail.
        const qint64 cut = excess - dropped;
        // Only the front moves, the record stays as it is: a single chunk of 25 under a cap of 10
        // loses its first 15 bytes.
        m_store.base += cut;
        dropped += cut;
    }
    m_total_trimmed += dropped;
    drop_front_storage();
}

// Works in whole pages, so the page that contains `base` stays. A few freed pages are set aside,
// which lets a buffer at its cap refill them instead of allocating new ones.
void DataBuffer::drop_front_storage()
{
    // Pages and blocks no held chunk uses any more; a snapshot keeps its own.
    const qint64 first_page = m_store.base / PAGE_BYTES;
    if (!m_pages->items.empty() && m_pages->live_no < first_page) {
        // Has to come before the loop: after a copy both spines name each page, so its count is
        // above 1 and a page the snapshot reads is not reused.
        detail::Spine<detail::BytePage> &pages = detail::own(m_pages, m_store.pages);
        for (qint64 no = pages.live_no; no < first_page && m_spare_pages.size() < detail::SPARE_PAGES; ++no) {
            std::shared_ptr<detail::BytePage> &page = pages.items[size_t(no - pages.first_no)];
            if (page && page.use_count() == 1) {
                // Pairs with the release of a snapshot that let go of it last.
                std::atomic_thread_fence(std::memory_order_acquire);
                m_spare_pages.push_back(std::move(page));
            }
        }
        detail::drop_before(pages, first_page);
    }
    const qint64 first_block = m_store.first_slot / BLOCK_RECORDS;
    if (!m_blocks->items.empty() && m_blocks->live_no < first_block)
        detail::drop_before(detail::own(m_blocks, m_store.blocks), first_block);
}

void DataBuffer::clear(std::optional<DataSource> source)
{
    std::lock_guard guard(m_lock);
    ++m_clear_generation;
    // Keeps the old pages and blocks alive while the chunks to be kept are read from them.
    const detail::ChunkStore old = m_store;
    // Fresh spines: snapshots keep the old ones, this buffer starts new ones
    // on the same running scales (sequences are never reused).
    m_pages = std::make_shared<detail::Spine<detail::BytePage>>();
    m_blocks = std::make_shared<detail::Spine<detail::RecordBlock>>();
    m_store.pages = m_pages;
    m_store.blocks = m_blocks;
    // Nothing is held now, but the scales continue: if the end was at 100, the next byte gets
    // offset 100.
    m_store.first_slot = m_store.end_slot;
    m_store.base = m_store.end;
    if (!source) {
        m_rx_count = m_tx_count = 0;
        return;
    }
    // Saved because the refill goes through store_locked, which counts the kept bytes again and
    // changes m_next_sequence.
    const qint64 rx = m_rx_count;
    const qint64 tx = m_tx_count;
    const quint64 next = m_next_sequence;
    const qint64 cap = m_max_bytes;
    m_max_bytes = 0; // what stays was under the cap already
    QByteArray bytes;
    for (qint64 slot = old.first_slot; slot < old.end_slot; ++slot) {
        const ChunkRecord &r = old.record(slot);
        if (r.source == quint64(*source))
            continue;
        const qint64 start = old.start_of(slot);
        bytes.resize(r.end - start);
        old.copy_bytes(start, r.end, bytes.data());
        // Gives the chunk its old number back, so a remembered sequence still finds it.
        m_next_sequence = r.sequence;
        store_locked(bytes.constData(), bytes.size(), r);
    }
    m_max_bytes = cap;
    m_next_sequence = next;
    m_rx_count = *source == DataSource::RX ? 0 : rx;
    m_tx_count = *source == DataSource::TX ? 0 : tx;
}

void DataBuffer::set_max_bytes(qint64 value)
{
    std::lock_guard guard(m_lock);
    // A negative cap becomes 0, no limit; a lower one takes effect at once.
    m_max_bytes = std::max<qint64>(0, value);
    trim_locked();
}

quint64 DataBuffer::first_sequence() const
{
    // When empty, this is the number the next chunk will get.
    return m_store.count() > 0 ? m_store.record(m_store.first_slot).sequence : m_next_sequence;
}

quint64 DataBuffer::next_sequence() const
{
    return m_next_sequence;
}

DataSnapshot DataBuffer::snapshot() const
{
    DataSnapshot snap;
    std::lock_guard guard(m_lock);
    // Copies no bytes, but adds an owner to each spine, which is how own() knows to copy before a
    // change.
    snap.m_store = m_store;
    snap.m_next_sequence = m_next_sequence;
    return snap;
}

QList<DataEntry> DataBuffer::entries() const
{
    // The lock is free again once the snapshot exists, so copying out all the bytes does not hold
    // up append.
    const DataSnapshot snap = snapshot();
    QList<DataEntry> out;
    out.reserve(snap.size());
    for (qsizetype i = 0; i < snap.size(); ++i)
        out.append(snap.entry(i));
    return out;
}

DataEntry DataSnapshot::entry(qsizetype i) const
{
    return m_store.entry(m_store.first_slot + i);
}

quint64 DataSnapshot::sequence(qsizetype i) const
{
    return m_store.record(m_store.first_slot + i).sequence;
}

quint64 DataSnapshot::first_sequence() const
{
    return isEmpty() ? m_next_sequence : sequence(0);
}

// A sequence older than the front gives 0 and one past the newest gives size(), so reading on from
// a remembered number needs no special case after trimming.
qsizetype DataSnapshot::index_of(quint64 sequence) const
{
    return qsizetype(m_store.slot_of_sequence(sequence) - m_store.first_slot);
}

// Counts from the start of chunk `i` to the end; a negative `i` counts as 0.
qint64 DataSnapshot::bytes_from(qsizetype i) const
{
    if (i >= size())
        return 0;
    return m_store.end - m_store.start_of(m_store.first_slot + std::max<qsizetype>(i, 0));
}

// With 10 bytes held, -1 gives 9, while 10 and -11 throw; in an empty buffer every index throws.
qint64 DataBuffer::resolve_position(qint64 index) const
{
    const qint64 total = total_bytes();
    if (index < 0)
        index += total;
    if (index < 0 || index >= total)
        throw IndexError(QStringLiteral("byte index %1 out of range (buffer has %2 bytes)")
                             .arg(index)
                             .arg(total));
    return index;
}

ByteInfo DataBuffer::get_byte(qint64 index) const
{
    const qint64 offset = m_store.base + resolve_position(index);
    const ChunkRecord &r = m_store.record(m_store.slot_of(offset));
    return {quint8(m_store.page_bytes(offset)[offset % PAGE_BYTES]), DataSource(r.source),
            r.timestamp, bool(r.has_error)};
}

double DataBuffer::get_timestamp(qint64 index) const
{
    return m_store.record(slot_at(resolve_position(index))).timestamp;
}

double DataBuffer::get_wall_clock(qint64 index) const
{
    return m_store.record(slot_at(resolve_position(index))).wall_clock;
}

// Clamps instead of throwing: with 10 bytes held, (-3, 10) gives the last three, (-20, 4) the
// first four and (6, 2) nothing.
QByteArray DataBuffer::get_bytes_range(qint64 start, qint64 end) const
{
    const qint64 total = total_bytes();
    if (start < 0)
        start += total;
    if (end < 0)
        end += total;
    start = std::max<qint64>(start, 0);
    end = std::min(end, total);
    if (start >= end)
        return {};
    QByteArray out(end - start, Qt::Uninitialized);
    m_store.copy_bytes(m_store.base + start, m_store.base + end, out.data());
    return out;
}

// Stops at the page's end even if more data follows, so a caller advances by the returned length
// and asks again. The view points into the page itself, which a later append or clear may free or
// reuse.
QByteArrayView DataBuffer::contiguous_bytes(qint64 start) const
{
    if (start < 0 || start >= total_bytes())
        return {};
    const qint64 offset = m_store.base + start;
    const qint64 in_page = offset % PAGE_BYTES;
    const qint64 n = std::min(m_store.end - offset, PAGE_BYTES - in_page);
    return {m_store.page_bytes(offset) + in_page, n};
}

BufferCursor DataBuffer::cursor() const
{
    return BufferCursor(*this);
}

QString DataBuffer::to_string() const
{
    return QStringLiteral("DataBuffer(total=%1, rx=%2, tx=%3, chunks=%4)")
        .arg(total_bytes())
        .arg(m_rx_count)
        .arg(m_tx_count)
        .arg(m_store.count());
}

void BufferCursor::seek(qint64 position)
{
    if (m_lo <= position && position < m_hi)
        return;
    const detail::ChunkStore &store = m_buf->m_store;
    // Forward reading enters the next chunk, so that one is tried before the search. It begins
    // where the present one ends, which makes the old m_hi the new m_lo.
    const qint64 next = m_slot + 1;
    if (m_slot >= 0 && next >= store.first_slot && next < store.end_slot) {
        const qint64 hi = store.record(next).end - store.base;
        if (m_hi <= position && position < hi) {
            m_slot = next;
            m_lo = m_hi;
            m_hi = hi;
            m_chunk = store.record(next);
            return;
        }
    }
    m_slot = m_buf->slot_at(position);
    m_chunk = store.record(m_slot);
    m_lo = store.start_of(m_slot) - store.base;
    m_hi = m_chunk.end - store.base;
}

// Has its own window, one page wide and in running offsets, because page borders and chunk borders
// do not coincide. `position` is not checked and must be held.
quint8 BufferCursor::byte_at(qint64 position)
{
    const qint64 offset = m_buf->m_store.base + position;
    if (offset < m_page_lo || offset >= m_page_hi) {
        const detail::ChunkStore &store = m_buf->m_store;
        // Holding the pointer adds an owner, so drop_front_storage does not hand this page out for
        // new bytes.
        m_page = store.pages->items[size_t(offset / PAGE_BYTES - store.pages->first_no)];
        m_page_lo = offset - offset % PAGE_BYTES;
        m_page_hi = m_page_lo + PAGE_BYTES;
    }
    return quint8(m_page->bytes[offset - m_page_lo]);
}

// Refers to the cursor's own copy of the record, which a later seek to another chunk overwrites.
const detail::ChunkRecord &BufferCursor::chunk_at(qint64 position)
{
    seek(position);
    return m_chunk;
}

// One past the last position of the chunk, so a caller can treat everything up to it as having one
// source and time.
qint64 BufferCursor::chunk_end(qint64 position)
{
    seek(position);
    return m_hi;
}

ByteInfo BufferCursor::get(qint64 index)
{
    // Checked first: a failed read must leave the remembered window untouched.
    const qint64 position = m_buf->resolve_position(index);
    seek(position);
    return {byte_at(position), DataSource(m_chunk.source), m_chunk.timestamp, bool(m_chunk.has_error)};
}

// Takes negative indexes as get does, unlike byte_at, chunk_at and chunk_end, which expect a
// resolved position.
double BufferCursor::wall_clock(qint64 index)
{
    seek(m_buf->resolve_position(index));
    return m_chunk.wall_clock;
}

} // namespace korvane
