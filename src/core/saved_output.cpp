/*
 * Builds the text form of saved output one line at a time, appending to a buffer the caller owns.
 * append_saved_output_line takes the time text from saved_output_clock, and saved_output_is_raw
 * tells whether this form applies at all. No state is kept between calls.
 */
#include "core/saved_output.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace korvane {

bool saved_output_is_raw(const QString &save_format, bool save_timestamps)
{
    return save_format == QLatin1String("Raw") && !save_timestamps;
}

QByteArray saved_output_clock(double wall_clock)
{
    static const QByteArray UNKNOWN = QByteArrayLiteral("--:--:--.---");
    if (!std::isfinite(wall_clock))
        return UNKNOWN;
    // modf gives both parts the sign of the value: -0.25 splits into 0 and -250000 microseconds,
    // which the borrow below turns into -1 and 750000.
    double whole = 0.0;
    const double frac = std::modf(wall_clock, &whole);
    // nearbyint rounds halves to even in the default rounding mode.
    double us = std::nearbyint(frac * 1e6);
    // Without this carry a fraction rounded up to a full second would print as 1000 milliseconds.
    if (us >= 1e6) {
        whole += 1.0;
        us -= 1e6;
    } else if (us < 0.0) {
        whole -= 1.0;
        us += 1e6;
    }
    // The largest time_t rounds up to 2^63 as a double, which no longer
    // converts: the bound itself is out of range.
    if (whole < double(std::numeric_limits<time_t>::min()) ||
        whole >= double(std::numeric_limits<time_t>::max()))
        return UNKNOWN;
    const time_t seconds = time_t(whole);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return UNKNOWN;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, int(us) / 1000);
    return QByteArray(buf);
}

void append_saved_output_line(QByteArray &out, const DataEntry &entry, bool timestamps,
                              const QByteArray &separator)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    if (timestamps) {
        out.append('[');
        out.append(saved_output_clock(entry.wall_clock));
        out.append("] ");
    }
    // The reference keeps the chosen array alive until the function ends, even when it is a
    // temporary.
    const QByteArray &sep = separator.isEmpty() ? QByteArrayLiteral(" ") : separator;
    // Read as unsigned, bytes from 0x80 up still shift to an index of 0..15.
    const auto *d = reinterpret_cast<const uchar *>(entry.data.constData());
    for (qsizetype i = 0; i < entry.data.size(); ++i) {
        if (i > 0)
            out.append(sep);
        out.append(HEX[d[i] >> 4]);
        out.append(HEX[d[i] & 15]);
    }
    out.append('\n');
}

} // namespace korvane
