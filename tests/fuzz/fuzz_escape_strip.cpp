// Device output through the "strip escapes" map: bytes arrive in chunks of
// any size, under a cap that trims, and the map must stay in order, inside
// the buffer, and (with nothing trimmed) equal to the map of the same bytes
// scanned whole. Its stretches must agree with its byte-wise reading: index
// lookups, run lengths and searches by abs index.
#include "core/data_buffer.h"
#include "ui/escape_strip.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(const korvane::EscapeStripper &strip, const korvane::DataBuffer &buffer)
{
    const qint64 lo = buffer.total_trimmed();
    const qint64 hi = lo + buffer.total_bytes();
    qint64 previous = lo - 1;
    for (const qint64 abs : strip.shown_abs()) {
        if (abs <= previous || abs >= hi)
            std::abort();
        previous = abs;
    }
    if (strip.shown_count() > buffer.total_bytes())
        std::abort();

    const korvane::ShownStretches &map = strip.shown_abs();
    if (map.stretch_count() > map.size() + 1)
        std::abort();
    qint64 i = 0;
    qint64 run = 0; // shown bytes left in the current stretch
    previous = lo - 1;
    for (const qint64 abs : map) {
        if (map[i] != abs || map.lower_bound_abs(abs) != i || strip.buf_index(i) != abs - lo)
            std::abort();
        const qint64 left = map.run_left(i);
        // A stretch goes on exactly while the indices are consecutive.
        if (run > 0 ? (abs != previous + 1 || left != run) : (i > 0 && abs == previous + 1))
            std::abort();
        if (map.lower_bound_abs(abs - 1) != (i > 0 && previous == abs - 1 ? i - 1 : i))
            std::abort();
        run = left - 1;
        previous = abs;
        ++i;
    }
    if (i != map.size() || map.lower_bound_abs(hi) != map.size())
        std::abort();
}

void advance(korvane::EscapeStripper &strip, const korvane::DataBuffer &buffer)
{
    if (!strip.advance(buffer)) {
        strip.reset(&buffer);
        if (!strip.advance(buffer))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the cap (0 = none); second: the chunking pattern.
    const qint64 cap = data[0] == 0 ? 0 : 16 + qint64(data[0]) * 8;
    uint32_t pattern = data[1] | 1u;
    data += 2;
    size -= 2;

    korvane::DataBuffer buffer(cap);
    korvane::EscapeStripper strip;
    strip.reset(&buffer);
    size_t at = 0;
    while (at < size) {
        pattern = pattern * 1103515245u + 12345u;
        const size_t n = std::min(size - at, size_t(1 + (pattern >> 16) % 64));
        buffer.append(QByteArray(reinterpret_cast<const char *>(data + at), qsizetype(n)),
                      korvane::DataSource::RX);
        at += n;
        advance(strip, buffer);
        check(strip, buffer);
    }
    if (cap == 0) {
        korvane::EscapeStripper whole;
        whole.reset(&buffer);
        advance(whole, buffer);
        const auto a = strip.shown_abs();
        const auto b = whole.shown_abs();
        if (!std::equal(a.begin(), a.end(), b.begin(), b.end()))
            std::abort();
    }
    return 0;
}
