/*
 * Builds and parses relay frames: one type byte, a big-endian 32-bit payload length, then the
 * payload. The pack functions return whole frames; on the receiving side, bytes enter FrameReader
 * through write_area and commit, or through append, and next cuts them into frames that
 * viewer_request or server_event interpret. Pack and unpack functions throw RelayFrameError on
 * sizes or types that do not fit, while the reader and the interpreters report bad input in what
 * they return. A frame's payload points into the reader's buffer, so use it before writing more
 * bytes.
 */
#include "connection/relay_protocol.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvane {

namespace {

void put_header(char *out, int msg_type, qint64 payload_len)
{
    // Checked before the cast, which would wrap: type 256 would go out as 0.
    if (msg_type < 0 || msg_type > 255)
        throw RelayFrameError(QStringLiteral("message type %1 is outside 0-255").arg(msg_type));
    if (payload_len < 0 || payload_len > qint64(std::numeric_limits<quint32>::max()))
        throw RelayFrameError(QStringLiteral("payload of %1 bytes does not fit the header").arg(payload_len));
    out[0] = char(quint8(msg_type));
    qToBigEndian(quint32(payload_len), out + 1);
}

quint32 clamp32(qint64 v)
{
    // Saturates instead of wrapping: a count of 4294967301 becomes 4294967295, not 5, and a
    // negative one becomes 0.
    return quint32(std::clamp<qint64>(v, 0, std::numeric_limits<quint32>::max()));
}

} // namespace

QByteArray pack_frame(int msg_type, QByteArrayView payload)
{
    char header[HEADER_SIZE];
    put_header(header, msg_type, payload.size());
    QByteArray frame(HEADER_SIZE + payload.size(), Qt::Uninitialized);
    std::memcpy(frame.data(), header, HEADER_SIZE);
    if (!payload.isEmpty())
        std::memcpy(frame.data() + HEADER_SIZE, payload.data(), size_t(payload.size()));
    return frame;
}

QByteArray pack_data_frame(int msg_type, double wall_clock, QByteArrayView data)
{
    char header[HEADER_SIZE];
    // The announced length covers the clock as well as the data: 10 data bytes give a length of 18
    // and a frame of 23 bytes.
    put_header(header, msg_type, WALLCLOCK_SIZE + data.size());
    QByteArray frame(HEADER_SIZE + WALLCLOCK_SIZE + data.size(), Qt::Uninitialized);
    char *out = frame.data();
    std::memcpy(out, header, HEADER_SIZE);
    quint64 bits;
    static_assert(sizeof bits == sizeof wall_clock);
    // The double's bits travel as an integer so that they can be byte-swapped without ever forming
    // a swapped double.
    std::memcpy(&bits, &wall_clock, sizeof bits);
    qToBigEndian(bits, out + HEADER_SIZE);
    if (!data.isEmpty())
        std::memcpy(out + HEADER_SIZE + WALLCLOCK_SIZE, data.data(), size_t(data.size()));
    return frame;
}

QByteArray pack_progress_frame(qint64 bytes_sent, qint64 total_bytes)
{
    char payload[8];
    qToBigEndian(clamp32(bytes_sent), payload);
    qToBigEndian(clamp32(total_bytes), payload + 4);
    return pack_frame(MSG_HISTORY_PROGRESS, QByteArrayView(payload, 8));
}

std::pair<int, quint32> unpack_header(QByteArrayView header)
{
    if (header.size() != HEADER_SIZE)
        throw RelayFrameError(QStringLiteral("a header is 5 bytes, not %1").arg(header.size()));
    // The cast to quint8 keeps types above 127 positive where char is signed.
    return {int(quint8(header[0])), qFromBigEndian<quint32>(header.data() + 1)};
}

std::pair<double, QByteArray> unpack_data_payload(QByteArrayView payload)
{
    if (payload.size() < WALLCLOCK_SIZE)
        throw RelayFrameError(QStringLiteral("a data payload holds at least 8 bytes, not %1").arg(payload.size()));
    const quint64 bits = qFromBigEndian<quint64>(payload.data());
    double wall_clock;
    std::memcpy(&wall_clock, &bits, sizeof wall_clock);
    // A deep copy, so the result outlives the buffer behind the payload; it is empty when the
    // payload is just the clock.
    return {wall_clock, payload.sliced(WALLCLOCK_SIZE).toByteArray()};
}

std::pair<quint32, quint32> unpack_progress_payload(QByteArrayView payload)
{
    if (payload.size() != 8)
        throw RelayFrameError(QStringLiteral("a progress payload is 8 bytes, not %1").arg(payload.size()));
    return {qFromBigEndian<quint32>(payload.data()), qFromBigEndian<quint32>(payload.data() + 4)};
}

// ---- FrameReader

char *FrameReader::write_area(qsizetype n)
{
    // Move the unparsed tail to the front before growing: the consumed front
    // is dropped once per read, not once per frame.
    if (m_pos > 0) {
        const qsizetype left = m_end - m_pos;
        if (left > 0)
            std::memmove(m_buf.data(), m_buf.constData() + m_pos, size_t(left));
        m_end = left;
        m_pos = 0;
    }
    // With m_pos 100, m_end 130 and n 50, the 30 unparsed bytes now sit at the front and 80 are
    // needed. The buffer never shrinks here, and growing may reallocate it, which ends earlier
    // pointers and payload views.
    if (m_buf.size() < m_end + n)
        m_buf.resize(m_end + n);
    return m_buf.data() + m_end;
}

void FrameReader::commit(qsizetype n)
{
    // A negative count, such as a failed read's result, adds nothing, and an excessive one stops
    // at the buffer's end.
    m_end += std::clamp<qsizetype>(n, 0, m_buf.size() - m_end);
}

void FrameReader::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    std::memcpy(write_area(bytes.size()), bytes.data(), size_t(bytes.size()));
    commit(bytes.size());
}

FrameReader::Status FrameReader::next(Frame &frame)
{
    // An oversized frame is not skipped, so no later frame boundary is known and every further
    // call gives the same answer.
    if (m_broken)
        return Status::TooLarge;
    if (m_end - m_pos < HEADER_SIZE)
        return Status::NeedMore;
    const char *p = m_buf.constData() + m_pos;
    const auto [type, length] = unpack_header(QByteArrayView(p, HEADER_SIZE));
    // Judged on the header alone, before any payload is awaited.
    if (length > quint32(MAX_PAYLOAD)) {
        m_broken = true;
        return Status::TooLarge;
    }
    // m_pos has not moved, so the header is read again next time: a length of 10 waits until 15
    // bytes are buffered.
    if (m_end - m_pos < HEADER_SIZE + qsizetype(length))
        return Status::NeedMore;
    frame.type = type;
    frame.payload = QByteArrayView(p + HEADER_SIZE, qsizetype(length));
    m_pos += HEADER_SIZE + qsizetype(length);
    return Status::Frame;
}

// ---- frame meanings

ViewerRequest viewer_request(const FrameReader::Frame &frame)
{
    ViewerRequest r;
    switch (frame.type) {
    case MSG_VIEWER_TX:
        if (!frame.payload.isEmpty()) {
            r.kind = ViewerRequest::Transmit;
            r.data = frame.payload.toByteArray();
        }
        break;
    case MSG_SET_DTR:
    case MSG_SET_RTS:
        // A payload of any other size leaves the request at its default kind; any nonzero byte
        // means on.
        if (frame.payload.size() == 1) {
            r.kind = frame.type == MSG_SET_DTR ? ViewerRequest::SetDtr : ViewerRequest::SetRts;
            r.state = frame.payload[0] != 0;
        }
        break;
    default:
        break;
    }
    return r;
}

ServerEvent server_event(const FrameReader::Frame &frame, double local_clock)
{
    ServerEvent e;
    switch (frame.type) {
    case MSG_DATA_RX:
    case MSG_DATA_TX:
        // Tested first so that unpack_data_payload cannot throw on a short payload.
        if (frame.payload.size() < WALLCLOCK_SIZE) {
            e.kind = ServerEvent::BadData;
            break;
        }
        e.kind = frame.type == MSG_DATA_RX ? ServerEvent::DataRx : ServerEvent::DataTx;
        std::tie(e.wall_clock, e.data) = unpack_data_payload(frame.payload);
        // The peer's bits may spell NaN or infinity, which would spoil later time arithmetic.
        if (!std::isfinite(e.wall_clock))
            e.wall_clock = local_clock;
        break;
    case MSG_HISTORY_START:
        e.kind = ServerEvent::HistoryStart;
        break;
    case MSG_HISTORY_END:
        e.kind = ServerEvent::HistoryEnd;
        break;
    case MSG_CLEAR:
        e.kind = ServerEvent::Clear;
        break;
    case MSG_HISTORY_PROGRESS:
        if (frame.payload.size() == 8) {
            e.kind = ServerEvent::HistoryProgress;
            std::tie(e.sent, e.total) = unpack_progress_payload(frame.payload);
        }
        break;
    default:
        break;
    }
    return e;
}

} // namespace korvane
