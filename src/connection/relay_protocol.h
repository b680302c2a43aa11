#pragma once

// The relay's wire format: a 5-byte header (type, big-endian payload length)
// and a payload of at most MAX_PAYLOAD bytes. Server and viewer both pack and
// parse frames only through this module. Everything here is stateless except
// FrameReader, which belongs to one reading thread.

#include "core/errors.h"

#include <QByteArray>
#include <QByteArrayView>

#include <utility>

namespace korvane {

inline constexpr int HEADER_SIZE = 5;
inline constexpr int WALLCLOCK_SIZE = 8;
inline constexpr int MAX_PAYLOAD = 65536;
// Data bytes that fit one data frame beside its wall clock.
inline constexpr int MAX_DATA_CHUNK = MAX_PAYLOAD - WALLCLOCK_SIZE;

inline constexpr int MSG_DATA_RX = 1;
inline constexpr int MSG_DATA_TX = 2;
inline constexpr int MSG_VIEWER_TX = 3;
inline constexpr int MSG_HISTORY_START = 4;
inline constexpr int MSG_HISTORY_END = 5;
inline constexpr int MSG_CLEAR = 6;
inline constexpr int MSG_SET_DTR = 7;
inline constexpr int MSG_SET_RTS = 8;
inline constexpr int MSG_HISTORY_PROGRESS = 9;

// A value that does not fit its field when packing, or a wrong-sized piece
// when unpacking.
class RelayFrameError : public MessageError {
public:
    using MessageError::MessageError;
};

// Header, then payload. Checks only that the values fit their fields.
QByteArray pack_frame(int msg_type, QByteArrayView payload = {});
// A data frame: the wall clock as a big-endian double, then `data`. Does not
// split; callers keep `data` within MAX_DATA_CHUNK.
QByteArray pack_data_frame(int msg_type, double wall_clock, QByteArrayView data);
// A progress frame; counts beyond the 32-bit fields are clamped to them.
QByteArray pack_progress_frame(qint64 bytes_sent, qint64 total_bytes);

// (type, payload length) of exactly 5 header bytes.
std::pair<int, quint32> unpack_header(QByteArrayView header);
// (wall clock, data) of a data payload of at least 8 bytes.
std::pair<double, QByteArray> unpack_data_payload(QByteArrayView payload);
// (bytes sent, total bytes) of an 8-byte progress payload.
std::pair<quint32, quint32> unpack_progress_payload(QByteArrayView payload);

// Cuts complete frames out of a byte stream that arrives in pieces. Bytes are
// read straight into its buffer (`write_area`, then `commit`); frames are
// taken from a moving offset, and the consumed front is dropped only when
// the buffer is compacted for the next read. It never holds more than one
// partial frame plus one read.
class FrameReader {
public:
    enum class Status { Frame, NeedMore, TooLarge };

    struct Frame {
        int type = 0;
        QByteArrayView payload; // valid until the next write_area()
    };

    // Room for `n` more bytes at the end of the unparsed data.
    char *write_area(qsizetype n);
    // `n` bytes were written into the last write_area.
    void commit(qsizetype n);
    // Feeds a whole piece (write_area + copy + commit).
    void append(QByteArrayView bytes);

    // The next complete frame; TooLarge once a header declares more than
    // MAX_PAYLOAD bytes (then nothing further is parsed).
    Status next(Frame &frame);

    // Unparsed bytes held.
    qsizetype buffered() const { return m_end - m_pos; }

private:
    QByteArray m_buf;
    qsizetype m_pos = 0; // first unparsed byte
    qsizetype m_end = 0; // end of valid bytes
    bool m_broken = false;
};

// What the server does with one frame a viewer sent.
struct ViewerRequest {
    enum Kind { None, Transmit, SetDtr, SetRts };
    Kind kind = None;
    QByteArray data; // Transmit
    bool state = false; // SetDtr, SetRts
};
// Transmit for a non-empty MSG_VIEWER_TX; SetDtr / SetRts for a 1-byte
// payload (non-zero = on); None for anything else.
ViewerRequest viewer_request(const FrameReader::Frame &frame);

// What the viewer does with one frame the server sent.
struct ServerEvent {
    enum Kind { None, DataRx, DataTx, HistoryStart, HistoryEnd, HistoryProgress, Clear, BadData };
    Kind kind = None;
    QByteArray data;        // DataRx, DataTx
    double wall_clock = 0;  // DataRx, DataTx
    quint32 sent = 0;       // HistoryProgress
    quint32 total = 0;      // HistoryProgress
};
// BadData for a data frame shorter than its wall clock; a wall clock that is
// not finite becomes `local_clock`; a progress frame not of 8 bytes and any
// type meant for the server or unknown give None.
ServerEvent server_event(const FrameReader::Frame &frame, double local_clock);

} // namespace korvane
