// The session-import reader on any bytes: lines split, decoded and parsed as
// an import does. A line is either refused with a message or gives a record
// with a finite time, and a record written back out reads back the same.
#include "core/errors.h"
#include "core/session_file.h"
#include "core/utf8_text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    Utf8Validator utf8;
    utf8.feed(input);
    utf8.finish();

    LineSplitter lines;
    auto take = [](QByteArrayView line) {
        try {
            const std::optional<SessionRecord> rec = parse_session_line(decode_utf8(line));
            if (!rec)
                return true;
            if (!std::isfinite(rec->wall_clock))
                std::abort();
            DataEntry entry;
            entry.data = rec->data;
            entry.wall_clock = rec->wall_clock;
            entry.source = rec->source;
            QByteArray out;
            append_session_line(out, entry);
            out.chop(1); // the line feed
            const std::optional<SessionRecord> again =
                parse_session_line(QString::fromLatin1(out));
            if (!again || again->data != rec->data || again->wall_clock != rec->wall_clock ||
                again->source != rec->source || again->has_error)
                std::abort();
        } catch (const ValueError &e) {
            if (e.message().isEmpty())
                std::abort();
        }
        return true;
    };
    // Fed in two pieces, so a line end split between blocks is met too.
    const qsizetype cut = size > 0 ? qsizetype(data[0]) % qsizetype(size + 1) : 0;
    lines.feed(input.first(cut), take);
    lines.feed(input.sliced(cut), take);
    lines.finish(take);
    return 0;
}
