#include "core/formatter.h"

#include <cmath>

namespace korvane {

namespace {

using Table = std::array<QString, 256>;

struct Tables {
    Table ascii, hex, dec, bin;

    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            ascii[i] = (i >= 32 && i <= 126) ? QString(QChar(i)) : QString(QChar(0x25AF));
            hex[i] = QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
            dec[i] = QStringLiteral("%1").arg(i, 3, 10, QLatin1Char(' '));
            bin[i] = QStringLiteral("%1").arg(i, 8, 2, QLatin1Char('0'));
        }
    }
};

// Built on first use, so no caller can see a half-made table whatever the
// order of static initialisation.
const Tables &tables()
{
    static const Tables t;
    return t;
}

QString two_digits(qint64 v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// h:mm:ss.mmm from whole milliseconds (hours at least two digits).
QString clock_text(qint64 total_ms)
{
    const qint64 ms = total_ms % 1000;
    const qint64 total_s = total_ms / 1000;
    const qint64 total_m = total_s / 60;
    return two_digits(total_m / 60) + QLatin1Char(':') + two_digits(total_m % 60)
        + QLatin1Char(':') + two_digits(total_s % 60) + QLatin1Char('.')
        + QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0'));
}

// Position of a display format name in FORMATS, or -1.
int format_index(QAnyStringView fmt)
{
    for (size_t i = 0; i < FORMATS.size(); ++i)
        if (fmt == FORMATS[i])
            return int(i);
    return -1;
}

} // namespace

const QString &format_byte_ascii(quint8 b) { return tables().ascii[b]; }
const QString &format_byte_hex(quint8 b) { return tables().hex[b]; }
const QString &format_byte_dec(quint8 b) { return tables().dec[b]; }
const QString &format_byte_bin(quint8 b) { return tables().bin[b]; }

ByteFormatter byte_formatter(QAnyStringView fmt)
{
    static constexpr ByteFormatter cells[] = {&format_byte_ascii, &format_byte_hex,
                                              &format_byte_dec, &format_byte_bin};
    const int i = format_index(fmt);
    return i < 0 ? nullptr : cells[i];
}

int cell_width(QAnyStringView fmt)
{
    static constexpr int widths[] = {1, 2, 3, 8};
    const int i = format_index(fmt);
    return i < 0 ? 0 : widths[i];
}

QString format_bytes(const QByteArray &data, QAnyStringView fmt)
{
    const ByteFormatter cell = byte_formatter(fmt);
    QString out;
    if (!cell)
        return out;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (i)
            out += QLatin1Char(' ');
        out += cell(quint8(data[i]));
    }
    return out;
}

QString format_shortcut(QAnyStringView input_format)
{
    if (input_format == QLatin1StringView("ASC"))
        return FORMATS[0];
    // The other input names are display names already; "ASCII" is none.
    const int i = format_index(input_format);
    return i > 0 ? QString(FORMATS[i]) : QString();
}

QString format_timedelta(double seconds)
{
    // Callers pass an absolute difference; anything else gets a plain marker
    // rather than an overflowing conversion.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e14)
        return QStringLiteral("--:--:--.---.-");
    // nearbyint under the default rounding mode sends exact halves to even.
    const auto tenths_total = qint64(std::nearbyint(seconds * 10000.0));
    return clock_text(tenths_total / 10) + QLatin1Char('.')
        + QString::number(tenths_total % 10);
}

QString format_timestamp(double seconds)
{
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        return QStringLiteral("--:--:--.---");
    constexpr qint64 day_ms = 86400000;
    qint64 ms = qint64(std::nearbyint(seconds * 1000.0)) % day_ms;
    if (ms < 0)
        ms += day_ms;
    return clock_text(ms);
}

} // namespace korvane
