#pragma once

// Line noise, as a wrong baud rate or a binary stream gives: the same
// pseudo-random bytes in every run.

#include <QByteArray>

namespace korvane::bench {

inline QByteArray line_noise(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    return out;
}

} // namespace korvane::bench
