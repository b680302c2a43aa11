// The relay's frame parsing on any byte stream, on both sides: the server
// reading a viewer's frames and the viewer reading the server's. The first
// input byte picks the side and how the stream is cut into reads.
// Invariants: the frames found do not depend on how the stream was cut, the
// repacked frames give back the bytes they came from, the reader never holds
// more than one partial frame plus one read, a length over the bound stops
// parsing for good, and every data event is whole with a finite clock.
#include "connection/relay_protocol.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace korvane;

namespace {

struct Parsed {
    std::vector<std::pair<int, QByteArray>> frames;
    bool too_large = false;
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

Parsed parse(QByteArrayView stream, const std::vector<qsizetype> &cuts)
{
    Parsed out;
    FrameReader reader;
    qsizetype at = 0;
    size_t cut = 0;
    while (at < stream.size() && !out.too_large) {
        const qsizetype read = cuts.empty() ? stream.size() : std::max<qsizetype>(1, cuts[cut++ % cuts.size()]);
        const QByteArrayView piece = stream.sliced(at, std::min(read, stream.size() - at));
        at += piece.size();
        reader.append(piece);
        check(reader.buffered() <= HEADER_SIZE + MAX_PAYLOAD + piece.size());
        FrameReader::Frame f;
        for (;;) {
            const FrameReader::Status s = reader.next(f);
            if (s == FrameReader::Status::NeedMore)
                break;
            if (s == FrameReader::Status::TooLarge) {
                out.too_large = true;
                FrameReader::Frame again;
                check(reader.next(again) == FrameReader::Status::TooLarge);
                break;
            }
            check(f.payload.size() <= MAX_PAYLOAD);
            out.frames.emplace_back(f.type, f.payload.toByteArray());
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool server_side = data[0] & 1;
    // Read sizes from the second byte: 1 to 255 bytes, or everything at once.
    std::vector<qsizetype> cuts;
    if (data[1] != 0)
        cuts = {qsizetype(data[1]), qsizetype(data[1] / 3 + 1), qsizetype(1)};
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const Parsed whole = parse(stream, {});
    const Parsed cut = parse(stream, cuts);
    check(whole.too_large == cut.too_large);
    check(whole.frames == cut.frames);

    QByteArray repacked;
    for (const auto &[type, payload] : whole.frames) {
        repacked += pack_frame(type, payload);
        const FrameReader::Frame f{type, QByteArrayView(payload)};
        if (server_side) {
            const ViewerRequest r = viewer_request(f);
            if (r.kind == ViewerRequest::Transmit)
                check(type == MSG_VIEWER_TX && r.data == payload && !payload.isEmpty());
            if (r.kind == ViewerRequest::SetDtr || r.kind == ViewerRequest::SetRts)
                check(payload.size() == 1 && r.state == (payload[0] != 0));
        } else {
            const ServerEvent e = server_event(f, 1.0);
            if (e.kind == ServerEvent::DataRx || e.kind == ServerEvent::DataTx) {
                check(std::isfinite(e.wall_clock));
                check(e.data.size() == payload.size() - WALLCLOCK_SIZE);
                check(pack_data_frame(type, e.wall_clock, e.data).mid(HEADER_SIZE + WALLCLOCK_SIZE) == e.data);
            }
            if (e.kind == ServerEvent::BadData)
                check(payload.size() < WALLCLOCK_SIZE);
        }
    }
    check(stream.startsWith(repacked));
    return 0;
}
