/*
 * Maps each byte to one UTF-16 unit: bytes 0x80 to 0x9F go through the table, the others keep
 * their number as code point, and a zero table entry ends decoding with no result.
 */
#include "core/windows1252.h"

namespace korvane {

namespace {

// 0x80 to 0x9F; 0 marks the undefined bytes. The rest matches Latin-1.
constexpr char16_t HIGH_CONTROLS[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,      // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178, // 98-9F
};

} // namespace

std::optional<QString> decode_windows1252(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        char16_t c = b;
        if (b >= 0x80 && b <= 0x9F) {
            // 0x80 reads entry 0 and gives U+20AC; 0x81 reads entry 1, a zero.
            c = HIGH_CONTROLS[b - 0x80];
            if (c == 0)
                return std::nullopt;
        }
        *dst++ = QChar(c);
    }
    return out;
}

} // namespace korvane
