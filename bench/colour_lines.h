#pragma once

// Short lines with two colour changes each, a listing in colour: a stripped
// view hides a sequence every few bytes. Whole lines, at least `size` bytes.

#include <QByteArray>

namespace korvane::bench {

inline QByteArray short_colour_lines(qsizetype size)
{
    QByteArray out;
    out.reserve(size + 32);
    for (int line = 0; out.size() < size; ++line)
        out += "\x1b[3" + QByteArray::number(1 + line % 7) + "m" + char('a' + line % 26) + "x\x1b[0m rest\n";
    return out;
}

} // namespace korvane::bench
