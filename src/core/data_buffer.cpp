#include "core/data_buffer.h"

#include "core/errors.h"

#include <algorithm>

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

DataBuffer::DataBuffer(std::optional<qint64> max_bytes)
    : m_max_bytes(max_bytes.value_or(DEFAULT_MAX_BYTES))
{
}

void DataBuffer::append(const QByteArray &data, DataSource source, bool has_error)
{
    if (data.isEmpty())
        return;
    // Both clocks are read before the lock, so a snapshot cannot delay them.
    const double timestamp = monotonic_seconds();
    const double wall_clock = wall_clock_seconds();
    DataEntry entry{data, timestamp, wall_clock, source, has_error};
    std::lock_guard guard(m_lock);
    store_locked(std::move(entry));
}

void DataBuffer::append_raw(const DataEntry &entry)
{
    if (entry.data.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    store_locked(entry);
}

void DataBuffer::store_locked(DataEntry entry)
{
    const qint64 length = entry.data.size();
    if (entry.source == DataSource::RX)
        m_rx_count += length;
    else
        m_tx_count += length;
    m_entries.push_back(std::move(entry));
    m_end += length;
    m_ends.push_back(m_end);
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
    qint64 dropped = 0;
    // Whole chunks from the front; the newest one is never dropped whole.
    while (m_entries.size() > 1 && dropped < excess) {
        dropped += m_entries.front().data.size();
        m_entries.pop_front();
        m_ends.pop_front();
    }
    if (dropped < excess) {
        // Only the newest chunk is left and it alone overflows: keep its tail.
        const qint64 cut = excess - dropped;
        QByteArray &newest = m_entries.front().data;
        newest = newest.sliced(cut);
        dropped += cut;
    }
    m_base += dropped;
    m_total_trimmed += dropped;
}

void DataBuffer::clear(std::optional<DataSource> source)
{
    std::lock_guard guard(m_lock);
    ++m_clear_generation;
    if (!source) {
        m_entries.clear();
        m_ends.clear();
        m_base = m_end = 0;
        m_rx_count = m_tx_count = 0;
        return;
    }
    std::erase_if(m_entries, [&](const DataEntry &e) { return e.source == *source; });
    m_ends.clear();
    m_base = m_end = 0;
    for (const DataEntry &e : m_entries) {
        m_end += e.data.size();
        m_ends.push_back(m_end);
    }
    if (*source == DataSource::RX)
        m_rx_count = 0;
    else
        m_tx_count = 0;
}

void DataBuffer::set_max_bytes(qint64 value)
{
    m_max_bytes = std::max<qint64>(0, value);
    std::lock_guard guard(m_lock);
    trim_locked();
}

QList<DataEntry> DataBuffer::entries() const
{
    std::lock_guard guard(m_lock);
    return QList<DataEntry>(m_entries.begin(), m_entries.end());
}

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

DataBuffer::Location DataBuffer::resolve_index(qint64 index) const
{
    index = resolve_position(index);
    // A position equal to an entry's end offset lies in the next entry.
    const auto it = std::upper_bound(m_ends.begin(), m_ends.end(), index + m_base);
    const qsizetype entry_idx = it - m_ends.begin();
    const qint64 entry_start = entry_idx > 0 ? end_position(entry_idx - 1) : 0;
    return {entry_idx, index - entry_start};
}

ByteInfo DataBuffer::get_byte(qint64 index) const
{
    const Location at = resolve_index(index);
    const DataEntry &e = m_entries[size_t(at.entry_idx)];
    return {quint8(e.data[at.offset]), e.source, e.timestamp, e.has_error};
}

double DataBuffer::get_timestamp(qint64 index) const
{
    return m_entries[size_t(resolve_index(index).entry_idx)].timestamp;
}

double DataBuffer::get_wall_clock(qint64 index) const
{
    return m_entries[size_t(resolve_index(index).entry_idx)].wall_clock;
}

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
    const Location first = resolve_index(start);
    const Location last = resolve_index(end - 1);
    if (first.entry_idx == last.entry_idx)
        return m_entries[size_t(first.entry_idx)].data.sliced(first.offset,
                                                              last.offset - first.offset + 1);
    QByteArray out;
    out.reserve(end - start);
    out.append(m_entries[size_t(first.entry_idx)].data.sliced(first.offset));
    for (qsizetype i = first.entry_idx + 1; i < last.entry_idx; ++i)
        out.append(m_entries[size_t(i)].data);
    out.append(m_entries[size_t(last.entry_idx)].data.first(last.offset + 1));
    return out;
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
        .arg(m_entries.size());
}

const DataEntry &BufferCursor::seek(qint64 position)
{
    if (m_lo <= position && position < m_hi)
        return *m_entry;
    const qsizetype next = m_idx + 1;
    if (m_entry && next < m_buf->chunk_count()) {
        const qint64 hi = m_buf->end_position(next);
        if (m_hi <= position && position < hi) {
            m_idx = next;
            m_lo = m_hi;
            m_hi = hi;
            m_entry = m_buf->m_entries[size_t(next)];
            return *m_entry;
        }
    }
    const DataBuffer::Location at = m_buf->resolve_index(position);
    m_idx = at.entry_idx;
    m_lo = position - at.offset;
    m_hi = m_buf->end_position(at.entry_idx);
    m_entry = m_buf->m_entries[size_t(at.entry_idx)];
    return *m_entry;
}

ByteInfo BufferCursor::get(qint64 index)
{
    // Checked first: a failed read must leave the remembered window untouched.
    const qint64 position = m_buf->resolve_position(index);
    const DataEntry &e = seek(position);
    return {quint8(e.data[position - m_lo]), e.source, e.timestamp, e.has_error};
}

double BufferCursor::wall_clock(qint64 index)
{
    return seek(m_buf->resolve_position(index)).wall_clock;
}

} // namespace korvane
