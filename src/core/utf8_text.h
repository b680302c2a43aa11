#pragma once

// Strict UTF-8 for files read as text: validation, decoding with one U+FFFD
// per invalid sequence (the maximal-subpart rule; a byte-order mark is text
// like any other) and the text-mode file send's line-end conversion. Qt's
// own decoder drops a leading byte-order mark and replaces byte by byte, so
// these paths do not use it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvane {

// Length of the sequence at `p` (avail > 0 bytes). `valid` false: the bytes
// given are an ill-formed maximal subpart (at least one byte), or, with
// `truncated` set, a valid start cut off by the end of the data.
qsizetype utf8_sequence(const uchar *p, qsizetype avail, bool &valid, bool &truncated,
                        char32_t &code_point);

// Decodes, replacing each invalid sequence by U+FFFD.
QString decode_utf8(QByteArrayView bytes);

// A text file as the text-mode send takes it: decoded as above, every line
// end (CR LF, lone CR, lone LF) made CR LF, encoded as UTF-8. No line end is
// added.
QByteArray text_file_to_crlf(QByteArrayView bytes);

// Checks a stream of blocks for well-formed UTF-8; a sequence may straddle
// two blocks.
class Utf8Validator {
public:
    // False once anything invalid was seen.
    bool feed(QByteArrayView block);
    // False when the data ended inside a sequence (or was invalid before).
    bool finish();
    // Byte offset of the first invalid sequence, when there is one.
    qint64 error_offset() const { return m_error_offset; }

private:
    uchar m_carry[4] = {};
    int m_carry_len = 0;
    qint64 m_total = 0;       // bytes fed so far
    qint64 m_carry_start = 0; // stream offset of the carried bytes
    qint64 m_error_offset = -1;
};

} // namespace korvane
