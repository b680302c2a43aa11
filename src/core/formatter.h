#pragma once

#include <QByteArray>
#include <QAnyStringView>
#include <QLatin1StringView>
#include <QString>

#include <array>

namespace korvane {

// Display format names in their fixed order; active formats are always listed so.
inline constexpr std::array<QLatin1StringView, 4> FORMATS{
    QLatin1StringView("ASCII"), QLatin1StringView("HEX"), QLatin1StringView("DEC"),
    QLatin1StringView("BIN")};

// Per-byte cell texts, each a lookup in a table built once; the reference stays
// valid for the life of the program.
const QString &format_byte_ascii(quint8 b); // printable 32..126, else "▯"
const QString &format_byte_hex(quint8 b);   // "0A"
const QString &format_byte_dec(quint8 b);   // "  7"
const QString &format_byte_bin(quint8 b);   // "00000101"

using ByteFormatter = const QString &(*)(quint8);
// The formatter of a display format name; nullptr for an unknown name.
ByteFormatter byte_formatter(QAnyStringView fmt);
// Characters per cell: ASCII 1, HEX 2, DEC 3, BIN 8; 0 for an unknown name.
int cell_width(QAnyStringView fmt);
// The cells of every byte joined by single blanks; empty for an unknown name.
QString format_bytes(const QByteArray &data, QAnyStringView fmt);
// Input format name to display format name ("ASC" -> "ASCII"); empty if none.
QString format_shortcut(QAnyStringView input_format);

// HH:MM:SS.mmm.t of a time difference; hours grow past 24, halves round to even.
QString format_timedelta(double seconds);
// HH:MM:SS.mmm of a time of day, wrapping at 24 hours.
QString format_timestamp(double seconds);

} // namespace korvane
