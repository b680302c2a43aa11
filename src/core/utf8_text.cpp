/*
 * Reads UTF-8 strictly through one function that measures a single sequence; the others build on
 * it. The two converters walk a whole buffer, advancing by the length it returns and writing
 * U+FFFD where the sequence is invalid or cut off. The validator runs the same check block by
 * block and keeps a cut-off tail in its carry buffer until the next block. Its first error is
 * final, so one object serves one stream.
 */
#include "core/utf8_text.h"

#include <algorithm>

namespace korvane {

namespace {

inline bool in(uchar b, uchar lo, uchar hi) { return b >= lo && b <= hi; }

} // namespace

// The first byte fixes how many bytes must follow and the range of the second; later ones may be
// 80 to BF. E2 82 AC builds 2, 82, then 20AC. `p[0]` is read unconditionally, and `code_point` is
// left unwritten on failure.
qsizetype utf8_sequence(const uchar *p, qsizetype avail, bool &valid, bool &truncated,
                        char32_t &code_point)
{
    truncated = false;
    const uchar b0 = p[0];
    if (b0 < 0x80) {
        valid = true;
        code_point = b0;
        return 1;
    }
    int need = 0;
    uchar lo = 0x80, hi = 0xBF; // range of the second byte
    char32_t cp = 0;
    if (in(b0, 0xC2, 0xDF)) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (in(b0, 0xE0, 0xEF)) {
        need = 2;
        cp = b0 & 0x0F;
        // The narrowed range bars three-byte forms of anything below U+0800 (E0 80 80) and the
        // surrogates D800 to DFFF (ED A0 80).
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (in(b0, 0xF0, 0xF4)) {
        need = 3;
        cp = b0 & 0x07;
        // Same idea: F0 80 would be overlong, F4 90 would pass U+10FFFF.
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        valid = false;
        return 1;
    }
    qsizetype i = 1;
    for (int k = 0; k < need; ++k, ++i) {
        if (i >= avail) {
            valid = false;
            truncated = true;
            return i;
        }
        const uchar b = p[i];
        // The misfit is not counted, so the caller reads it again as a first byte: E2 82 41
        // returns 2 and the A survives.
        if (!(k == 0 ? in(b, lo, hi) : in(b, 0x80, 0xBF))) {
            valid = false;
            return i;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    valid = true;
    code_point = cp;
    return i;
}

QString decode_utf8(QByteArrayView bytes)
{
    QString out;
    // Enough for any input: a sequence never yields more UTF-16 units than it has bytes.
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // ASCII runs go across whole.
        qsizetype j = i;
        while (j < n && p[j] < 0x80)
            ++j;
        if (j > i) {
            out.append(QLatin1StringView(bytes.data() + i, j - i));
            i = j;
            continue;
        }
        bool valid = false, truncated = false;
        char32_t cp = 0;
        i += utf8_sequence(p + i, n - i, valid, truncated, cp);
        if (!valid)
            cp = 0xFFFD;
        if (cp > 0xFFFF) {
            out.append(QChar::highSurrogate(cp));
            out.append(QChar::lowSurrogate(cp));
        } else {
            out.append(QChar(char16_t(cp)));
        }
    }
    return out;
}

QByteArray text_file_to_crlf(QByteArrayView bytes)
{
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 16 + 16);
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar b = p[i];
        if (b == '\r' || b == '\n') {
            out.append("\r\n", 2);
            i += (b == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (b < 0x80) {
            out.append(char(b));
            ++i;
            continue;
        }
        bool valid = false, truncated = false;
        char32_t cp = 0;
        const qsizetype len = utf8_sequence(p + i, n - i, valid, truncated, cp);
        if (valid)
            out.append(bytes.data() + i, len);
        else
            out.append(REPLACEMENT, 3);
        i += len;
    }
    return out;
}

bool Utf8Validator::feed(QByteArrayView block)
{
    if (m_error_offset >= 0)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(block.data());
    const qsizetype n = block.size();
    const qint64 block_start = m_total;
    m_total += n;
    qsizetype i = 0;
    // Complete a sequence left over from the previous block.
    while (m_carry_len > 0 && i < n) {
        // Bytes are added one at a time and the whole carry is rechecked; a fourth byte settles
        // any sequence, so four places suffice.
        m_carry[m_carry_len++] = p[i++];
        bool valid = false, truncated = false;
        char32_t cp = 0;
        utf8_sequence(m_carry, m_carry_len, valid, truncated, cp);
        if (valid) {
            m_carry_len = 0;
        } else if (!truncated) {
            // The error lies where the sequence began, possibly in an earlier block.
            m_error_offset = m_carry_start;
            return false;
        }
    }
    if (m_carry_len > 0)
        return true;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        bool valid = false, truncated = false;
        char32_t cp = 0;
        const qsizetype len = utf8_sequence(p + i, n - i, valid, truncated, cp);
        if (!valid) {
            if (!truncated) {
                m_error_offset = block_start + i;
                return false;
            }
            // Truncated means the sequence runs to the end of the block, so this tail is at most
            // three bytes.
            std::copy(p + i, p + n, m_carry);
            m_carry_len = int(n - i);
            m_carry_start = block_start + i;
            return true;
        }
        i += len;
    }
    return true;
}

bool Utf8Validator::finish()
{
    if (m_error_offset < 0 && m_carry_len > 0)
        m_error_offset = m_carry_start;
    return m_error_offset < 0;
}

} // namespace korvane
