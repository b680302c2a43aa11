/*
 * Checks that EscapeStripper hides terminal escape sequences by mapping shown bytes to raw bytes
 * of a DataBuffer. One table pins where a single sequence ends; the later tests append data, call
 * advance to bring the map up to date, and compare what it shows. reset must bind the stripper to
 * the buffer before the first advance, and again after a clear. advance returns how many shown
 * bytes a trim took off the front, or nullopt when the map cannot be carried forward. Absolute
 * offsets keep counting through trims, while buf_index counts from the buffer's present front.
 */
#include "core/data_buffer.h"
#include "core/errors.h"
#include "ui/escape_strip.h"

#include <QTest>

#include <limits>

using namespace korvane;

namespace {

// The length is found by looking for a NUL, so test data passed through here cannot contain a zero
// byte.
QByteArray bytes(const char *s)
{
    return QByteArray(s);
}

// The bytes a stripper shows, read back through the map.
QByteArray shown(const EscapeStripper &s, const DataBuffer &buf)
{
    QByteArray out;
    for (qint64 d = 0; d < s.shown_count(); ++d)
        out.append(char(buf.get_byte(s.buf_index(d)).value));
    return out;
}

// Copies the absolute offsets of the shown bytes into a plain vector, so maps built by different
// strippers compare element by element.
std::vector<qint64> map_of(const EscapeStripper &s)
{
    return {s.shown_abs().begin(), s.shown_abs().end()};
}

// Feeds data as the given pieces, advancing after each, as live arrival does.
struct Fed {
    // A cap of 0 means the buffer never trims here. It is declared before strip so that it is
    // destroyed after it.
    std::unique_ptr<DataBuffer> buf = std::make_unique<DataBuffer>(0);
    EscapeStripper strip;
    explicit Fed(const QList<QByteArray> &pieces)
    {
        strip.reset(buf.get());
        for (const QByteArray &p : pieces) {
            buf->append(p, DataSource::RX);
            // A failed QCOMPARE would just return from this constructor and let the test go on
            // with a half-fed strip; qFatal ends the process instead.
            if (strip.advance(*buf) != std::optional<qint64>(0))
                qFatal("advance without a trim must drop nothing");
        }
    }
};

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// its namesake, which then runs once per row.
class TstEscapeStrip : public QObject {
    Q_OBJECT

private slots:
    void esc_end_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<qint64>("i");
        QTest::addColumn<qint64>("end");

        // The end is the index just past the sequence, and -1 means more bytes are needed to
        // decide. The LL suffixes matter: each value streamed in must have exactly its column's
        // type, qint64.
        QTest::newRow("lone ESC waits") << bytes("\x1b") << 0LL << -1LL;
        QTest::newRow("CSI") << bytes("\x1b[31mB") << 0LL << 5LL;
        QTest::newRow("CSI not at 0") << bytes("AB\x1b[mC") << 2LL << 5LL;
        QTest::newRow("CSI params only waits") << bytes("\x1b[31;1") << 0LL << -1LL;
        QTest::newRow("CSI introducer only waits") << bytes("\x1b[") << 0LL << -1LL;
        // The literal is split because a hex escape swallows every hex digit after it: unsplit,
        // "\x1b2" would read as one number.
        QTest::newRow("CSI takes ESC and LF as params") << bytes("\x1b[1\n\x1b" "2m") << 0LL << 7LL;
        // The second ESC counts as a parameter and the second [ as the final byte, so the sequence
        // covers indices 0 to 3 and the A stays plain data.
        QTest::newRow("ESC [ ESC [ ends at second [") << bytes("\x1b[\x1b[A") << 0LL << 4LL;
        QTest::newRow("OSC with BEL") << bytes("\x1b]0;title\x07x") << 0LL << 10LL;
        QTest::newRow("OSC with ESC backslash") << bytes("\x1b]0;t\x1b\\x") << 0LL << 7LL;
        QTest::newRow("OSC keeps other ESC") << bytes("\x1b]a\x1bXb\x07") << 0LL << 7LL;
        QTest::newRow("OSC unfinished waits") << bytes("\x1b]0;tit") << 0LL << -1LL;
        QTest::newRow("OSC ending in ESC waits") << bytes("\x1b]a\x1b") << 0LL << -1LL;
        QTest::newRow("designation (") << bytes("\x1b(B") << 0LL << 3LL;
        QTest::newRow("designation ) any byte") << bytes("\x1b)\xff") << 0LL << 3LL;
        QTest::newRow("designation cut waits") << bytes("\x1b(") << 0LL << -1LL;
        QTest::newRow("two-byte") << bytes("\x1b" "7x") << 0LL << 2LL;
        QTest::newRow("ESC ESC") << bytes("\x1b\x1b[m") << 0LL << 2LL;
        QTest::newRow("ESC BEL") << bytes("\x1b\x07") << 0LL << 2LL;

        // The cap counts 1024 bytes from the ESC; the ESC here sits at index 3.
        const QByteArray pre("abc");
        const qint64 i = pre.size();
        auto csi = [&](int params, const char *tail) {
            return pre + "\x1b[" + QByteArray(params, '0') + tail;
        };
        auto osc = [&](int text, const char *tail) {
            return pre + "\x1b]" + QByteArray(text, 't') + tail;
        };
        // ESC, [, 1021 digits and the m make exactly 1024 bytes. With one digit more the cap is
        // hit first, and the sequence shrinks to its two-byte introducer, leaving the digits as
        // plain data.
        QTest::newRow("CSI final is 1024th byte") << csi(1021, "m") << i << i + 1024;
        QTest::newRow("CSI final is 1025th byte") << csi(1022, "m") << i << i + 2;
        QTest::newRow("CSI 1024 bytes, no final") << csi(1022, "") << i << i + 2;
        QTest::newRow("CSI 1023 bytes, no final") << csi(1021, "") << i << -1LL;
        QTest::newRow("OSC BEL is 1024th byte") << osc(1021, "\x07") << i << i + 1024;
        QTest::newRow("OSC BEL is 1025th byte") << osc(1022, "\x07") << i << i + 2;
        // An ESC inside the cap earns a look at the byte after it: here ESC is the 1024th byte and
        // the backslash the 1025th, so the end is i + 1025. In the rows below, the same ESC with
        // nothing after it waits, and an ESC at 1025 comes too late.
        QTest::newRow("OSC backslash is 1025th byte") << osc(1021, "\x1b\\") << i << i + 1025;
        QTest::newRow("OSC ESC is 1024th and last byte") << osc(1021, "\x1b") << i << -1LL;
        QTest::newRow("OSC ESC is 1025th byte") << osc(1022, "\x1b\\") << i << i + 2;
        QTest::newRow("OSC 1024 bytes, no end") << osc(1022, "") << i << i + 2;
    }

    void esc_end()
    {
        QFETCH(QByteArray, raw);
        QFETCH(qint64, i);
        QFETCH(qint64, end);
        QCOMPARE(EscapeStripper::esc_end(raw, i), end);
    }

    // Whole arrival gives the expected picture; arrival split at any point,
    // or byte by byte, gives exactly the same map.
    void stripping_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<qint64>("undecided"); // bytes left waiting at the end

        QTest::newRow("plain") << bytes("hello\r\n\x07") << bytes("hello\r\n\x07") << 0LL;
        QTest::newRow("colour") << bytes("A\x1b[31mB") << bytes("AB") << 0LL;
        // The BEL after the c stands outside any title, so it is shown like other data.
        QTest::newRow("titles")
            << bytes("a\x1b]0;one\x07" "b\x1b]2;two\x1b\\c\x07") << bytes("abc\x07") << 0LL;
        QTest::newRow("designations and two-byte")
            << bytes("\x1b(Bx\x1b" "7y\x1b\x1bz\x1b)0") << bytes("xyz") << 0LL;
        QTest::newRow("nested CSI") << bytes("\x1b[\x1b[A") << bytes("A") << 0LL;
        QTest::newRow("ends in ESC") << bytes("ab\x1b") << bytes("ab") << 1LL;
        QTest::newRow("ends in CSI params") << bytes("ab\x1b[12;3") << bytes("ab") << 6LL;
        QTest::newRow("ends in OSC ESC") << bytes("ab\x1b]x\x1b") << bytes("ab") << 4LL;

        const QByteArray long_params(2000, '5');
        QTest::newRow("CSI never ends") << (bytes("x\x1b[") + long_params)
                                        << (bytes("x") + long_params) << 0LL;
        const QByteArray text(1021, 't');
        QTest::newRow("OSC backslash as 1025th byte")
            << (bytes("\x1b]") + text + "\x1b\\z") << bytes("z") << 0LL;
        // With 1022 letters the ESC is the 1025th byte, so just the introducer is hidden and the
        // letters show. The ESC and backslash are then scanned afresh as a two-byte sequence and
        // vanish, leaving the z.
        QTest::newRow("OSC ESC 1025th gives up")
            << (bytes("\x1b]") + text + "t\x1b\\z") << (text + "tz") << 0LL;
    }

    void stripping()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(qint64, undecided);

        Fed whole({input});
        QCOMPARE(shown(whole.strip, *whole.buf), expected);
        // The scan point must rest on the first byte of the undecided sequence, not at the end of
        // the input, so that later bytes can complete it.
        QCOMPARE(whole.strip.strip_scan_abs(), input.size() - undecided);
        const std::vector<qint64> map = map_of(whole.strip);

        // QFAIL is used so the message names the cut that broke the map.
        for (qsizetype cut = 1; cut < input.size(); ++cut) {
            Fed split({input.left(cut), input.mid(cut)});
            if (map_of(split.strip) != map)
                QFAIL(qPrintable(QStringLiteral("differs when split at %1").arg(cut)));
        }
        if (input.size() <= 64) {
            QList<QByteArray> singles;
            for (char c : input)
                singles.append(QByteArray(1, c));
            QCOMPARE(map_of(Fed(singles).strip), map);
        }
    }

    // The buffer keeps bytes in 64 KiB pages and the map is scanned a page
    // at a time: sequences that run across a page border, long ones and
    // unfinished ones included, give the map of one scan of all the bytes.
    void sequences_across_pages()
    {
        const qint64 page = 64 * 1024;
        QByteArray data;
        auto pad_to = [&](qint64 offset) {
            while (data.size() < offset)
                data += char('a' + data.size() % 26);
        };
        const QByteArray long_csi = "\x1b[" + QByteArray(1000, '1') + "m";
        // Longer than the 1024-byte cap on purpose: with fewer digits, the first filler letter
        // after them would act as the final byte and end the sequence.
        const QByteArray never_ends = "\x1b[" + QByteArray(1100, '2');
        const QList<QByteArray> sequences = {"\x1b[31m", "\x1b]0;title\x07", "\x1b(B", "\x1b" "7", long_csi,
                                             never_ends, "\x1b]" + QByteArray(600, 't') + "\x1b\\"};
        qint64 border = page;
        for (const QByteArray &seq : sequences) {
            for (qint64 before : {1, 2, 3, 500}) {
                // A sequence no longer than this lead would finish at or before the border and
                // cross nothing; skipping it leaves the border for the next one.
                if (before >= seq.size())
                    continue;
                pad_to(border - before);
                data += seq;
                border += page;
            }
        }
        pad_to(border + 10);

        EscapeStripper::Map expected;
        // The reference map comes from one scan over all the bytes at base 0, with no buffer,
        // pages or resuming involved.
        EscapeStripper::scan_escape_chunk(data, 0, expected);
        const std::vector<qint64> want(expected.begin(), expected.end());
        // Also a few stretches an advance, resumed until caught up.
        const qint64 all = std::numeric_limits<qint64>::max();
        for (const qint64 piece : {qint64(4096), qint64(70000), qint64(data.size())}) {
            for (const qint64 most : {qint64(1), qint64(3), all}) {
                DataBuffer buf(0);
                EscapeStripper s;
                s.reset(&buf);
                bool stopped = false;
                for (qint64 at = 0; at < data.size(); at += piece) {
                    buf.append(data.mid(at, piece), DataSource::RX);
                    QCOMPARE(s.advance(buf, most), std::optional<qint64>(0));
                    // The loop's first clause records whether advance ever stopped short; the loop
                    // then resumes it until nothing is left to scan.
                    for (stopped |= s.behind(); s.behind();)
                        QCOMPARE(s.advance(buf, most), std::optional<qint64>(0));
                }
                QCOMPARE(map_of(s), want);
                QCOMPARE(s.strip_scan_abs(), data.size());
                // An unlimited advance must never stop, and one stretch at a time over all the
                // data must. For the other pairs it depends on how the pieces fall, so nothing is
                // claimed.
                if (most == all || (most == 1 && piece == data.size()))
                    QCOMPARE(stopped, most == 1);
            }
        }
    }

    void absent_and_empty_map()
    {
        EscapeStripper s;
        QVERIFY(!s.active());
        // Without a buffer, indices pass through unchanged; once bound, an index outside the map
        // throws, even while the map is still empty.
        QCOMPARE(s.buf_index(5), 5);
        QCOMPARE(s.shown_count(), 0);

        DataBuffer buf(0);
        buf.append("abc", DataSource::RX);
        QCOMPARE(s.advance(buf), std::nullopt);
        s.reset(&buf);
        QVERIFY(s.active());
        // reset scans nothing: the three bytes already in the buffer appear only after the next
        // advance.
        QCOMPARE(s.shown_count(), 0);
        QVERIFY_THROWS_EXCEPTION(IndexError, s.buf_index(0));
        QCOMPARE(s.advance(buf), std::optional<qint64>(0));
        QCOMPARE(s.shown_count(), 3);
        QVERIFY_THROWS_EXCEPTION(IndexError, s.buf_index(3));

        s.reset(nullptr);
        QVERIFY(!s.active());
        QCOMPARE(s.advance(buf), std::nullopt);
        QCOMPARE(s.buf_index(0), 0);
    }

    // Entries: "AB" | ESC c | "C" | "D" then more; the cap drops the oldest.
    void trims_move_display_indices()
    {
        DataBuffer buf(8);
        EscapeStripper s;
        s.reset(&buf);
        for (const char *p : {"AB", "\x1b" "c", "C", "D"})
            buf.append(p, DataSource::RX);
        QCOMPARE(s.advance(buf), std::optional<qint64>(0));
        QCOMPARE(shown(s, buf), bytes("ABCD"));

        // 5 raw bytes go, two of them hidden: three shown bytes dropped.
        buf.append("EFGHIJK", DataSource::RX);
        QCOMPARE(buf.total_trimmed(), 5);
        QCOMPARE(s.advance(buf), std::optional<qint64>(3));
        QCOMPARE(s.vis_trim_base(), 5);
        QCOMPARE(shown(s, buf), bytes("DEFGHIJK"));
        QCOMPARE(s.buf_index(0), 0);
        QCOMPARE(s.buf_index(7), 7);
    }

    void trim_takes_unfinished_sequence()
    {
        DataBuffer buf(6);
        EscapeStripper s;
        s.reset(&buf);
        buf.append("X", DataSource::RX);
        buf.append("\x1b[12", DataSource::RX);
        QCOMPARE(s.advance(buf), std::optional<qint64>(0));
        QCOMPARE(shown(s, buf), bytes("X"));
        QCOMPARE(s.strip_scan_abs(), 1);

        // The ESC is trimmed before the sequence ended: the rest is plain data.
        buf.append("3mYZ", DataSource::RX);
        QCOMPARE(buf.total_trimmed(), 5);
        // Five raw bytes went but just the X had been shown, so the result is 1. The scan must
        // jump from offset 1 to the new front at 5.
        QCOMPARE(s.advance(buf), std::optional<qint64>(1));
        QCOMPARE(shown(s, buf), bytes("3mYZ"));
    }

    void trim_cuts_into_sequence()
    {
        DataBuffer buf(4);
        EscapeStripper s;
        s.reset(&buf);
        buf.append("\x1b[1mAB", DataSource::RX); // the cap cuts "\x1b[" off
        // Two bytes were trimmed, yet the result is 0: they left before any advance had mapped
        // them.
        QCOMPARE(s.advance(buf), std::optional<qint64>(0));
        QCOMPARE(shown(s, buf), bytes("1mAB"));
    }

    // The map holds one record per unbroken run of shown bytes; a trim drops
    // whole records and cuts into the first, and indices stay right.
    void trim_drops_stretches_data()
    {
        QTest::addColumn<int>("old");
        QTest::newRow("4000 trimmed") << 4000;
        QTest::newRow("5000 trimmed") << 5000;
    }

    void trim_drops_stretches()
    {
        QFETCH(int, old);
        DataBuffer buf(old + 1000);
        EscapeStripper s;
        s.reset(&buf);
        buf.append(QByteArray(old, 'o'), DataSource::RX);
        QByteArray tail;
        for (int k = 0; k < 250; ++k)
            tail += "ab\x1b[mc"; // 1500 bytes, 750 shown
        // 1000 is 166 groups of 6 plus 4, so this piece ends right after an ESC and [, and the
        // sequence is completed by the next append.
        buf.append(tail.left(1000), DataSource::RX);
        QCOMPARE(s.advance(buf), std::optional<qint64>(0));

        buf.append(tail.mid(1000), DataSource::RX);
        QCOMPARE(buf.total_trimmed(), old);
        QCOMPARE(s.advance(buf), std::optional<qint64>(old));
        // The leading "ab" is one stretch, each of the 249 inner "c" and "ab" pairs joins into
        // one, and the final "c" is the last: 1 + 249 + 1.
        QCOMPARE(s.shown_abs().stretch_count(), 251);
        QCOMPARE(s.vis_trim_base(), old);
        QByteArray expected;
        for (int k = 0; k < 250; ++k)
            expected += "abc";
        QCOMPARE(shown(s, buf), expected);
        QCOMPARE(s.buf_index(2), 5);
    }

    void clear_needs_rebuild()
    {
        DataBuffer buf(3);
        EscapeStripper s;
        s.reset(&buf);
        buf.append("abcd", DataSource::RX);
        QCOMPARE(s.advance(buf), std::optional<qint64>(0));
        QCOMPARE(buf.total_trimmed(), 1);

        buf.clear();
        QCOMPARE(s.advance(buf), std::nullopt);
        s.reset(&buf);
        // Offsets do not return to 0 after a clear: both start from the one byte trimmed earlier.
        QCOMPARE(s.vis_trim_base(), 1);
        QCOMPARE(s.strip_scan_abs(), 1);
        QCOMPARE(s.shown_count(), 0);

        // Cleared and grown back past the old scan point before any advance.
        DataBuffer big(0);
        s.reset(&big);
        big.append("x\x1b[m", DataSource::RX);
        QCOMPARE(s.advance(big), std::optional<qint64>(0));
        big.clear();
        big.append("\x1b[mxy", DataSource::RX);
        // The buffer now holds 5 bytes and the old scan point was 4, so size alone would not
        // reveal the clear; carrying on would keep offset 0, now an ESC, as shown.
        QCOMPARE(s.advance(big), std::nullopt);
        s.reset(&big);
        QCOMPARE(s.advance(big), std::optional<qint64>(0));
        QCOMPARE(shown(s, big), bytes("xy"));
    }
};

// Runs under QCoreApplication, so no display is needed. The .moc include must follow because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstEscapeStrip)
#include "tst_escape_strip.moc"
