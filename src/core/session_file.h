#pragma once

// Session files: JSON Lines text, one object per captured chunk, in the
// combined buffer's order. The writer puts out exactly
//   {"ts": 1700000000.25, "src": "rx", "hex": "0d0a"}
// and a line feed; "ts" is the shortest text that reads back to the same
// double, in plain decimal with ".0" when whole. The reader takes more: "ts"
// as a number, numeric text or a boolean; "hex" in either case with blanks
// between pairs; an optional "err"; CR LF, CR or LF line ends; blank lines.
// Pure functions and one small line splitter; no files, no widgets.

#include "core/data_buffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace korvane {

// The "ts" text of a wall clock (non-finite values as JSON writers spell
// them: NaN, Infinity, -Infinity).
QByteArray format_session_ts(double value);

// Appends the entry's line, line feed included.
void append_session_line(QByteArray &out, const DataEntry &entry);

// One line of a session file as read; `timestamp` is left to the caller.
struct SessionRecord {
    double wall_clock = 0.0;
    DataSource source = DataSource::RX;
    QByteArray data; // may be empty
    bool has_error = false;
};

// Parses one line (without its line end). Blank after trimming white space:
// nullopt. A bad line throws ValueError with the reason; a missing member
// gives its name in single quotes ('hex').
std::optional<SessionRecord> parse_session_line(QStringView line);

// Splits a byte stream fed in blocks into lines ended by LF, CR LF or a lone
// CR; a CR at the end of one block and an LF at the start of the next are
// one line end.
class LineSplitter {
public:
    // Calls `on_line(QByteArrayView)` for each complete line; stops early and
    // gives false when the callback does.
    template <class F>
    bool feed(QByteArrayView block, F &&on_line);
    // The last line when the data did not end with a line end.
    template <class F>
    bool finish(F &&on_line);

private:
    QByteArray m_partial;
    bool m_after_cr = false; // the previous block ended with CR
};

template <class F>
bool LineSplitter::feed(QByteArrayView block, F &&on_line)
{
    qsizetype i = 0;
    const qsizetype n = block.size();
    if (m_after_cr && n > 0) {
        m_after_cr = false;
        if (block[0] == '\n')
            i = 1;
    }
    while (i < n) {
        qsizetype j = i;
        while (j < n && block[j] != '\n' && block[j] != '\r')
            ++j;
        if (j == n) {
            m_partial.append(block.data() + i, j - i);
            return true;
        }
        bool go_on;
        if (m_partial.isEmpty()) {
            go_on = on_line(block.sliced(i, j - i));
        } else {
            m_partial.append(block.data() + i, j - i);
            go_on = on_line(QByteArrayView(m_partial));
            m_partial.clear();
        }
        if (block[j] == '\r') {
            if (j + 1 < n) {
                if (block[j + 1] == '\n')
                    ++j;
            } else {
                m_after_cr = true;
            }
        }
        i = j + 1;
        if (!go_on)
            return false;
    }
    return true;
}

template <class F>
bool LineSplitter::finish(F &&on_line)
{
    if (m_partial.isEmpty())
        return true;
    const QByteArray last = std::exchange(m_partial, QByteArray());
    return on_line(QByteArrayView(last));
}

} // namespace korvane
