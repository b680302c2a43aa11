/*
 * Checks DataBuffer, its cursors and its snapshots by feeding them chunks and comparing what comes
 * back with values worked out by hand or by a second, slower implementation. Slots whose names end
 * in _data fill a table, and Qt Test then runs the slot of the same name once per row. The fixed
 * cases pin down trimming, clearing, indexing and error messages. The random test drives the
 * buffer and ReferenceBuffer through the same operations and compares them after each step. The
 * last test reads from a second thread while the first one appends.
 */
#include "core/data_buffer.h"
#include "core/errors.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace korvane;

// Test columns travel through Qt's metatype system, which has to know the list type used for the
// "appends" column.
Q_DECLARE_METATYPE(QList<int>)

namespace {

// Byte i is first + i % 26, so neighbouring bytes differ and a cut that is off by one shows up in
// a comparison.
QByteArray filled(int size, char first = 'a')
{
    // Leaving the array uninitialized is fine here because the loop writes each of the size bytes
    // before the array is returned.
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(first + i % 26);
    return data;
}

// The parameters are ordered by how often tests override them, not as in DataEntry, where both
// stamps come before the source.
DataEntry entry(const QByteArray &data, DataSource source = DataSource::RX, double ts = 1.0,
                double wall = 1000.0, bool error = false)
{
    return DataEntry{data, ts, wall, source, error};
}

// Sizes come out oldest chunk first, read through the buffer's own iteration, so callers check
// that path too.
QList<qsizetype> chunk_sizes(const DataBuffer &buf)
{
    QList<qsizetype> sizes;
    for (const DataEntry &e : buf)
        sizes.append(e.data.size());
    return sizes;
}

// The straightforward model of the store: a list of chunks rebuilt on every trim.
struct ReferenceBuffer {
    QList<DataEntry> entries;
    // Zero or less means no limit; trim() then returns at once.
    qint64 max_bytes;
    // Bytes lost to the cap. clear() leaves this alone, so it grows over the whole life of the
    // model.
    qint64 trimmed = 0;
    // Bytes appended per direction. Trimming does not lower them; only clear() sets them back to
    // zero.
    qint64 rx = 0, tx = 0;
    // Runs parallel to entries by index, so whatever removes an entry must remove the same index
    // here.
    QList<quint64> sequences = {}; // one per entry
    // Numbering starts at 1 and is not reset by clear(), so a number is not handed out twice.
    quint64 next_sequence = 1;

    qint64 total() const
    {
        qint64 t = 0;
        for (const auto &e : entries)
            t += e.data.size();
        return t;
    }
    void append(const DataEntry &e)
    {
        // Returning before the counters and the numbering are touched means an empty entry uses up
        // no sequence number.
        if (e.data.isEmpty())
            return;
        // The full size is counted before trim() runs, so a chunk that is cut straight away still
        // adds all its bytes to rx or tx.
        entries.append(e);
        sequences.append(next_sequence++);
        (e.source == DataSource::RX ? rx : tx) += e.data.size();
        trim();
    }
    // Drops whole chunks from the front and cuts into the newest only if that is not enough. With
    // a cap of 10 and chunks of 3 and 20 the excess is 13: the 3 goes whole, then 10 bytes are cut
    // from the 20, leaving 10.
    void trim()
    {
        // Also covers the empty list, whose total is 0, so the code below can rely on at least one
        // entry.
        if (max_bytes <= 0 || total() <= max_bytes)
            return;
        const qint64 excess = total() - max_bytes;
        qint64 dropped = 0;
        int drop = 0;
        // Stopping at size - 1 keeps the newest entry in the list. The last chunk dropped may
        // overshoot: chunks 9, 1, 2 with a cap of 10 have an excess of 2, yet all 9 bytes go.
        while (drop < entries.size() - 1 && dropped < excess)
            dropped += entries[drop++].data.size();
        // Still short of the excess means the loop stopped at the newest entry. The cut is smaller
        // than that entry, since exactly max_bytes, which is above zero here, remain. Its stamps
        // and sequence number stay.
        if (dropped < excess) {
            const qint64 cut = excess - dropped;
            entries[drop].data = entries[drop].data.mid(cut);
            dropped += cut;
        }
        trimmed += dropped;
        // The removal waits until here so that drop stays a valid index during the cut.
        entries.remove(0, drop);
        sequences.remove(0, drop);
    }
    // An empty optional clears both directions; otherwise entries of the other direction keep
    // their order and their sequence numbers, which can leave gaps.
    void clear(std::optional<DataSource> src)
    {
        // Walking backwards keeps the indexes still to be visited valid after each removeAt.
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            if (!src || entries[i].source == *src) {
                entries.removeAt(i);
                sequences.removeAt(i);
            }
        }
        if (!src || *src == DataSource::RX)
            rx = 0;
        if (!src || *src == DataSource::TX)
            tx = 0;
    }
    // Joins the chunks oldest first, giving the byte string that positions and ranges of the
    // buffer are checked against.
    QByteArray bytes() const
    {
        QByteArray all;
        for (const auto &e : entries)
            all += e.data;
        return all;
    }
};

} // namespace

class TestDataBuffer : public QObject {
    Q_OBJECT

private slots:
    // The buffer is already full at its cap of 4, and both ways of appending are tried, so an
    // empty chunk that was stored or counted would show in one of the figures.
    void empty_appends_change_nothing()
    {
        DataBuffer buf(4);
        buf.append("abcd", DataSource::RX);
        buf.append(QByteArray(), DataSource::RX);
        buf.append_raw(entry(QByteArray(), DataSource::TX));
        QCOMPARE(buf.chunk_count(), 1);
        QCOMPARE(buf.total_bytes(), 4);
        QCOMPARE(buf.tx_count(), 0);
        QCOMPARE(buf.total_trimmed(), 0);
    }

    // Each row gives a cap, the chunk sizes appended in order, the sizes expected to remain and
    // the number of bytes lost.
    void trimming_data()
    {
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<QList<int>>("appends");
        QTest::addColumn<QList<qsizetype>>("kept");
        QTest::addColumn<qint64>("trimmed");

        // The third append makes 12 bytes, 2 over the cap, but a whole chunk of 4 goes and 8
        // remain.
        QTest::newRow("oldest chunk goes whole") << qint64(10) << QList<int>{4, 4, 4}
                                                 << QList<qsizetype>{4, 4} << qint64(4);
        QTest::newRow("lone chunk cut to the cap") << qint64(10) << QList<int>{25}
                                                   << QList<qsizetype>{10} << qint64(15);
        QTest::newRow("small chunk dropped, newest cut")
            << qint64(10) << QList<int>{3, 20} << QList<qsizetype>{10} << qint64(13);
        QTest::newRow("overshoot below the cap")
            << qint64(10) << QList<int>{9, 1, 2} << QList<qsizetype>{1, 2} << qint64(9);
        // Trimming starts only above the cap, so a total equal to it loses nothing.
        QTest::newRow("exactly at the cap") << qint64(10) << QList<int>{5, 5}
                                            << QList<qsizetype>{5, 5} << qint64(0);
        QTest::newRow("zero cap never trims") << qint64(0) << QList<int>{50, 50}
                                              << QList<qsizetype>{50, 50} << qint64(0);
        QTest::newRow("negative cap never trims") << qint64(-5) << QList<int>{50}
                                                  << QList<qsizetype>{50} << qint64(0);
    }

    void trimming()
    {
        QFETCH(qint64, cap);
        QFETCH(QList<int>, appends);
        QFETCH(QList<qsizetype>, kept);
        QFETCH(qint64, trimmed);

        DataBuffer buf(cap);
        QByteArray all;
        for (int n : appends) {
            // The first letter depends on how much was appended before, so successive chunks carry
            // the alphabet on instead of all starting with the same bytes.
            const QByteArray chunk = filled(n, char('A' + all.size() % 26));
            all += chunk;
            buf.append(chunk, DataSource::TX);
        }
        QCOMPARE(buf.max_bytes(), cap);
        QCOMPARE(chunk_sizes(buf), kept);
        QCOMPARE(buf.total_trimmed(), trimmed);
        // Nothing is cleared here, so what remains must be the tail of everything appended,
        // starting right after the trimmed bytes.
        QCOMPARE(buf.get_bytes_range(0, buf.total_bytes()), all.mid(trimmed));
        QCOMPARE(buf.tx_count(), all.size()); // counts keep trimmed bytes
        QCOMPARE(buf.size(), buf.total_bytes());
    }

    // A lone chunk of 25 bytes is cut to its last 10, "p" to "y", while both stamps, the source
    // and the error flag stay those of the whole chunk.
    void cut_chunk_keeps_its_stamps()
    {
        DataBuffer buf(10);
        buf.append_raw(entry(filled(25), DataSource::TX, 7.5, 1700000000.25, true));
        const DataEntry kept = buf.entries().at(0);
        QCOMPARE(kept.data, filled(25).right(10));
        QCOMPARE(kept.timestamp, 7.5);
        QCOMPARE(kept.wall_clock, 1700000000.25);
        QCOMPARE(kept.source, DataSource::TX);
        QVERIFY(kept.has_error);
    }

    void cap_setter()
    {
        // A cap of 0 lets 20 bytes build up, so the later cap change has something to trim.
        DataBuffer buf(0);
        for (int i = 0; i < 5; ++i)
            buf.append(filled(4), DataSource::RX);
        // A negative cap is stored as 0, meaning no limit, and so removes nothing.
        buf.set_max_bytes(-3);
        QCOMPARE(buf.max_bytes(), 0);
        QCOMPARE(buf.total_bytes(), 20);

        // The excess is 20 - 9 = 11, which takes three whole chunks of 4, so 12 bytes go and 8
        // stay.
        buf.set_max_bytes(9); // trims before returning
        QCOMPARE(chunk_sizes(buf), (QList<qsizetype>{4, 4}));
        QCOMPARE(buf.total_trimmed(), 12);

        // Raising the cap does not bring trimmed bytes back.
        buf.set_max_bytes(100);
        QCOMPARE(buf.total_bytes(), 8);
        QCOMPARE(DataBuffer().max_bytes(), DataBuffer::DEFAULT_MAX_BYTES);
    }

    // Five chunks add up to 16 bytes against a cap of 12, so the first "rrrr" is trimmed before
    // the clears begin. That lets the test tell trimmed bytes from cleared ones.
    void clear_one_direction()
    {
        DataBuffer buf(12);
        buf.append("rrrr", DataSource::RX);
        buf.append("t1", DataSource::TX);
        buf.append("rr", DataSource::RX);
        buf.append("t2t2", DataSource::TX);
        buf.append("rrrr", DataSource::RX); // trims the first chunk
        QCOMPARE(buf.total_trimmed(), 4);
        // Only the change in this number is checked, so the test does not depend on where it
        // starts.
        const quint64 generation = buf.clear_generation();

        buf.clear(DataSource::RX);
        QCOMPARE(buf.entries().size(), 2);
        // The two remaining chunks close up, so positions run over "t1t2t2" without a gap where
        // the received bytes were.
        QCOMPARE(buf.get_bytes_range(0, 100), QByteArray("t1t2t2"));
        QCOMPARE(buf.total_bytes(), 6);
        QCOMPARE(buf.rx_count(), 0);
        QCOMPARE(buf.tx_count(), 6);
        // Bytes removed by a clear do not count as trimmed.
        QCOMPARE(buf.total_trimmed(), 4);
        QCOMPARE(buf.clear_generation(), generation + 1);
        QCOMPARE(buf.get_byte(2).value, quint8('t'));
        QCOMPARE(buf.get_byte(-1).value, quint8('2'));

        buf.clear();
        QCOMPARE(buf.total_bytes(), 0);
        QVERIFY(buf.isEmpty());
        QCOMPARE(buf.tx_count(), 0);
        QCOMPARE(buf.total_trimmed(), 4);
        QCOMPARE(buf.clear_generation(), generation + 2);

        buf.append("xy", DataSource::RX); // positions start again at 0
        QCOMPARE(buf.get_byte(0).value, quint8('x'));
        QCOMPARE(buf.to_string(), QStringLiteral("DataBuffer(total=2, rx=2, tx=0, chunks=1)"));
    }

    // Resetting a counter touches neither the other counter nor the stored bytes, which still
    // total 5.
    void counter_resets()
    {
        DataBuffer buf;
        buf.append("abc", DataSource::RX);
        buf.append("de", DataSource::TX);
        buf.reset_rx_count();
        QCOMPARE(buf.rx_count(), 0);
        QCOMPARE(buf.tx_count(), 2);
        buf.reset_tx_count();
        QCOMPARE(buf.tx_count(), 0);
        QCOMPARE(buf.total_bytes(), 5);
    }

    // The list taken at 8 bytes must survive both a trim and a clear. The 9-byte append makes 17,
    // so both old chunks go and one byte is cut from the new one.
    void snapshot_does_not_follow_the_buffer()
    {
        DataBuffer buf(8);
        buf.append("abcd", DataSource::RX);
        buf.append("efgh", DataSource::TX);
        const QList<DataEntry> snap = buf.entries();
        buf.append("ijklmnopq", DataSource::RX); // trims everything and cuts
        QCOMPARE(snap.size(), 2);
        QCOMPARE(snap[0].data, QByteArray("abcd"));
        QCOMPARE(snap[1].data, QByteArray("efgh"));
        buf.clear();
        QCOMPARE(snap[1].source, DataSource::TX);
    }

    // The clocks are read before and after the append, so the entry's own stamps must fall between
    // the readings whatever the time is.
    void stamps()
    {
        DataBuffer buf;
        const double before = monotonic_seconds();
        const double wall_before = wall_clock_seconds();
        buf.append("a", DataSource::TX);
        const DataEntry e = buf.entries().at(0);
        QVERIFY(e.timestamp >= before && e.timestamp <= monotonic_seconds());
        QVERIFY(e.wall_clock >= wall_before && e.wall_clock <= wall_clock_seconds());
        QVERIFY(!e.has_error);
        QCOMPARE(data_source_text(DataSource::RX), QStringLiteral("rx"));
        QCOMPARE(data_source_from_text(QStringLiteral("tx")), DataSource::TX);
        // Parsing is case-sensitive: only the lower-case text names a direction.
        QVERIFY(!data_source_from_text(QStringLiteral("RX")));
    }

    // Two entries AB and CDE: positions 0..4, end offsets 2 and 5.
    void byte_reads_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<char>("value");
        QTest::addColumn<double>("timestamp");
        QTest::newRow("first") << qint64(0) << 'A' << 1.0;
        QTest::newRow("end of first entry") << qint64(1) << 'B' << 1.0;
        // Position 2 equals the end offset of "AB" and must already belong to the second entry;
        // the timestamp column shows which entry was hit.
        QTest::newRow("at an end offset") << qint64(2) << 'C' << 2.0;
        // A negative index has the size added once: -1 + 5 is position 4, the "E".
        QTest::newRow("newest") << qint64(-1) << 'E' << 2.0;
        QTest::newRow("oldest from the end") << qint64(-5) << 'A' << 1.0;
    }

    void byte_reads()
    {
        QFETCH(qint64, index);
        QFETCH(char, value);
        QFETCH(double, timestamp);
        DataBuffer buf;
        // The entries are built so that the timestamp alone predicts the rest: the wall clock is
        // 100 more, 1.0 goes with RX and no error, 2.0 with TX and an error.
        buf.append_raw(entry("AB", DataSource::RX, 1.0, 101.0));
        buf.append_raw(entry("CDE", DataSource::TX, 2.0, 102.0, true));

        const ByteInfo b = buf.get_byte(index);
        QCOMPARE(b.value, quint8(value));
        QCOMPARE(b.timestamp, timestamp);
        QCOMPARE(b.source, timestamp == 1.0 ? DataSource::RX : DataSource::TX);
        QCOMPARE(b.has_error, timestamp == 2.0);
        QCOMPARE(buf.get_timestamp(index), timestamp);
        QCOMPARE(buf.get_wall_clock(index), timestamp + 100.0);

        // A cursor must give the same answers as the direct reads, for negative indexes too.
        BufferCursor cur = buf.cursor();
        QCOMPARE(cur.get(index).value, quint8(value));
        QCOMPARE(cur.wall_clock(index), timestamp + 100.0);
    }

    void out_of_range_data()
    {
        QTest::addColumn<int>("chunks"); // 0: empty buffer, else AB + CDE
        QTest::addColumn<qint64>("index");
        QTest::addColumn<QString>("message");
        // The message shows the index after the size was added: -6 + 5 gives -1.
        QTest::newRow("too far back") << 2 << qint64(-6)
                                      << "byte index -1 out of range (buffer has 5 bytes)";
        QTest::newRow("one past the end") << 2 << qint64(5)
                                          << "byte index 5 out of range (buffer has 5 bytes)";
        QTest::newRow("empty buffer") << 0 << qint64(0)
                                      << "byte index 0 out of range (buffer has 0 bytes)";
        QTest::newRow("empty buffer from the end")
            << 0 << qint64(-1) << "byte index -1 out of range (buffer has 0 bytes)";
    }

    void out_of_range()
    {
        QFETCH(int, chunks);
        QFETCH(qint64, index);
        QFETCH(QString, message);
        DataBuffer buf;
        if (chunks) {
            buf.append("AB", DataSource::RX);
            buf.append("CDE", DataSource::RX);
        }
        // The Qt Test macros return from this lambda only, so a failed check is recorded and the
        // remaining reads still run. An exception of another type escapes it.
        const auto expect_error = [&](auto read) {
            try {
                read();
                QFAIL("no IndexError");
            } catch (const IndexError &e) {
                QCOMPARE(e.message(), message);
            }
        };
        expect_error([&] { buf.get_byte(index); });
        expect_error([&] { buf.get_timestamp(index); });
        expect_error([&] { buf.get_wall_clock(index); });
        // Making a cursor on an empty buffer is allowed; the error comes with the read.
        BufferCursor cur = buf.cursor();
        expect_error([&] { cur.get(index); });
        expect_error([&] { cur.wall_clock(index); });
    }

    // Ranges are half-open. A negative bound has the size added, then both are clamped: -2 becomes
    // 3, and -100 becomes -95 and then 0.
    void ranges_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("across entries") << qint64(1) << qint64(4) << QByteArray("BCD");
        QTest::newRow("negative start") << qint64(-2) << qint64(5) << QByteArray("DE");
        QTest::newRow("end clamped") << qint64(3) << qint64(100) << QByteArray("DE");
        QTest::newRow("start clamped") << qint64(-100) << qint64(2) << QByteArray("AB");
        QTest::newRow("negative end") << qint64(0) << qint64(-1) << QByteArray("ABCD");
        QTest::newRow("reversed") << qint64(4) << qint64(2) << QByteArray();
        QTest::newRow("inside one entry") << qint64(3) << qint64(4) << QByteArray("D");
        QTest::newRow("three entries") << qint64(0) << qint64(9) << QByteArray("ABCDEFGH");
    }

    void ranges()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QByteArray, bytes);
        DataBuffer buf;
        buf.append("AB", DataSource::RX);
        buf.append("CDE", DataSource::RX);
        // The extra entry goes in for this row alone, because the others expect 5 bytes; with 8, a
        // start of -2 would mean position 6 instead of 3.
        if (QByteArray(QTest::currentDataTag()) == "three entries")
            buf.append("FGH", DataSource::TX);
        QCOMPARE(buf.get_bytes_range(start, end), bytes);
        // On an empty buffer a range yields no bytes, whereas a single-byte read there throws.
        QCOMPARE(DataBuffer().get_bytes_range(start, end), QByteArray());
    }

    // Goes through one cursor in order, then jumps both ways, so a position it may remember from
    // the previous read must not affect the next.
    void cursor_reads()
    {
        DataBuffer buf;
        buf.append("AB", DataSource::RX);
        buf.append("CDE", DataSource::TX);
        BufferCursor cur = buf.cursor();
        QByteArray forward;
        for (int i = 0; i < 5; ++i)
            forward += char(cur.get(i).value);
        QCOMPARE(forward, QByteArray("ABCDE"));
        QCOMPARE(cur.get(0).value, quint8('A')); // a jump back
        QCOMPARE(cur.get(-1).value, quint8('E'));
        QCOMPARE(cur.get(0).value, quint8('A'));

        QVERIFY_THROWS_EXCEPTION(IndexError, cur.get(5));
        QCOMPARE(cur.get(4).value, quint8('E')); // still usable after a failed read

        buf.append("FG", DataSource::RX); // appends after creation are found
        QCOMPARE(cur.get(5).value, quint8('F'));
        QCOMPARE(cur.get(6).source, DataSource::RX);
    }

    // Position 0 is the oldest byte still held, not the first ever appended: after 2 and then 3
    // bytes are trimmed, it reads "F".
    void cursor_after_trim()
    {
        DataBuffer buf(4);
        buf.append("AB", DataSource::RX);
        buf.append("CDE", DataSource::RX);
        buf.append("FGH", DataSource::RX); // AB and CDE go
        BufferCursor cur = buf.cursor();
        QCOMPARE(cur.get(0).value, quint8('F'));
        QCOMPARE(cur.get(2).value, quint8('H'));
        QCOMPARE(buf.total_trimmed(), 5);
    }

    // Random appends, clears and cap changes against the plain list model; the
    // larger rows cross byte pages and record blocks, and a snapshot taken
    // along the way must keep showing what it saw.
    void matches_the_plain_model_data()
    {
        QTest::addColumn<int>("max_chunk");
        QTest::addColumn<int>("max_cap");
        QTest::addColumn<int>("steps");
        QTest::newRow("small") << 40 << 120 << 3000;
        QTest::newRow("across pages") << 40000 << 300000 << 600;
        QTest::newRow("across record blocks") << 4 << 20000 << 12000;
    }

    void matches_the_plain_model()
    {
        QFETCH(int, max_chunk);
        QFETCH(int, max_cap);
        QFETCH(int, steps);
        // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
        QRandomGenerator rng(20261216);
        const qint64 start_cap = max_cap / 2 + 4;
        DataBuffer buf(start_cap);
        ReferenceBuffer ref{{}, start_cap};
        // Snapshot and model copy are taken together, here while both are empty, and replaced
        // together later; otherwise the comparisons below would mix two moments.
        DataSnapshot kept = buf.snapshot();
        ReferenceBuffer kept_ref = ref;
        for (int step = 0; step < steps; ++step) {
            // Out of 100 values, 85 append, 7 change the cap, 4 clear one direction, 2 clear
            // everything and 2 renew the kept snapshot.
            const int op = rng.bounded(100);
            if (op < 85) {
                // The upper bound is excluded but 0 is included, so empty appends turn up as well.
                const int n = rng.bounded(0, max_chunk);
                const DataSource src = rng.bounded(2) ? DataSource::RX : DataSource::TX;
                const DataEntry e = entry(filled(n, char('a' + step % 26)), src, step, step, n % 3 == 0);
                buf.append_raw(e);
                ref.append(e);
            } else if (op < 92) {
                const qint64 cap = rng.bounded(-5, max_cap);
                buf.set_max_bytes(cap);
                // The model has no setter, so the clamp to 0 and the trim that set_max_bytes does
                // are carried out by hand.
                ref.max_bytes = std::max<qint64>(cap, 0);
                ref.trim();
            } else if (op < 96) {
                const DataSource src = rng.bounded(2) ? DataSource::RX : DataSource::TX;
                buf.clear(src);
                ref.clear(src);
            } else if (op < 98) {
                buf.clear();
                ref.clear(std::nullopt);
            } else {
                kept = buf.snapshot();
                kept_ref = ref;
            }
            QCOMPARE(buf.total_bytes(), ref.total());
            QCOMPARE(buf.total_trimmed(), ref.trimmed);
            QCOMPARE(buf.rx_count(), ref.rx);
            QCOMPARE(buf.tx_count(), ref.tx);
            QCOMPARE(buf.chunk_count(), ref.entries.size());
            QCOMPARE(buf.next_sequence(), ref.next_sequence);
            // With nothing stored, the first sequence is the number the next entry will get.
            QCOMPARE(buf.first_sequence(),
                     ref.sequences.isEmpty() ? ref.next_sequence : ref.sequences.first());
            const QByteArray all = ref.bytes();
            QCOMPARE(buf.get_bytes_range(0, all.size()), all);
            if (!all.isEmpty()) {
                const qint64 pos = rng.bounded(qint64(all.size()));
                QCOMPARE(buf.get_byte(pos).value, quint8(all[pos]));
                // The same byte is read again by its negative index, pos - size.
                QCOMPARE(buf.get_byte(pos - all.size()).value, quint8(all[pos]));
                const qint64 a = rng.bounded(qint64(all.size()));
                const qint64 b = rng.bounded(qint64(all.size()) + 1);
                // b may lie before a, which must give no bytes. The length is held at 0 because
                // mid() takes -1 to mean everything up to the end.
                QCOMPARE(buf.get_bytes_range(a, b), all.mid(a, std::max<qint64>(0, b - a)));
            }
            // Comparing entry by entry is slow, so it runs on every 50th step and on the last one.
            if (step % 50 == 0 || step == steps - 1) {
                QCOMPARE(buf.entries().size(), ref.entries.size());
                // The fresh snapshot must match the model as it is now, the kept one the model
                // copied when it was taken.
                for (const auto &[snap, model] :
                     {std::pair{buf.snapshot(), &ref}, std::pair{kept, &kept_ref}}) {
                    QCOMPARE(snap.size(), model->entries.size());
                    QCOMPARE(snap.total_bytes(), model->total());
                    QCOMPARE(snap.next_sequence(), model->next_sequence);
                    for (qsizetype i = 0; i < snap.size(); ++i) {
                        QCOMPARE(snap.sequence(i), model->sequences[i]);
                        const DataEntry got = snap.entry(i);
                        const DataEntry &want = model->entries[i];
                        QCOMPARE(got.data, want.data);
                        QCOMPARE(got.timestamp, want.timestamp);
                        QCOMPARE(got.source, want.source);
                        QCOMPARE(got.has_error, want.has_error);
                    }
                }
            }
        }
    }

    // With a cap of 6 the fourth two-byte chunk pushes out the first. The test then follows the
    // numbers through a one-way clear, a full clear and another append.
    void sequences_and_snapshot_lookup()
    {
        DataBuffer buf(6);
        QCOMPARE(buf.first_sequence(), quint64(1));
        QCOMPARE(buf.next_sequence(), quint64(1));
        QVERIFY(buf.snapshot().isEmpty());
        QCOMPARE(buf.snapshot().first_sequence(), quint64(1));

        buf.append("aa", DataSource::RX);   // 1
        buf.append("bb", DataSource::TX);   // 2
        buf.append(QByteArray(), DataSource::TX); // ignored: takes no number
        buf.append("cc", DataSource::RX);   // 3
        buf.append("dd", DataSource::TX);   // 4, trims 1
        QCOMPARE(buf.first_sequence(), quint64(2));
        QCOMPARE(buf.next_sequence(), quint64(5));

        buf.clear(DataSource::TX); // 3 stays: a gap at 2 and 4
        const DataSnapshot snap = buf.snapshot();
        QCOMPARE(snap.size(), 1);
        QCOMPARE(snap.sequence(0), quint64(3));
        QCOMPARE(snap.first_sequence(), quint64(3));
        QCOMPARE(snap.entry(0).data, QByteArray("cc"));
        // The lookup gives the index of the first entry whose number is not below the one asked
        // for: 1 and 3 lead to index 0, while 4 lies past the last entry and gives the size, 1.
        QCOMPARE(snap.index_of(1), 0);
        QCOMPARE(snap.index_of(3), 0);
        QCOMPARE(snap.index_of(4), 1);

        buf.clear(); // numbers go on after a clear
        QCOMPARE(buf.first_sequence(), quint64(5));
        buf.append("ee", DataSource::RX);
        QCOMPARE(buf.first_sequence(), quint64(5));
        QCOMPARE(buf.next_sequence(), quint64(6));
        QCOMPARE(snap.next_sequence(), quint64(5)); // as taken
        QCOMPARE(snap.entry(0).data, QByteArray("cc"));
    }

    // The relay takes snapshots from its own thread while the interface thread appends.
    void snapshots_from_another_thread()
    {
        DataBuffer buf(4096);
        // The thread captures these locals by reference, so it has to be joined before the slot
        // returns.
        std::atomic<bool> done{false};
        // The reader only counts problems; the verdict is given on the test's own thread after the
        // join.
        std::atomic<int> bad{0};
        std::thread reader([&] {
            quint64 last_first = 0;
            while (!done.load()) {
                qint64 total = 0;
                for (const DataEntry &e : buf.entries()) {
                    total += e.data.size();
                    // Each chunk is filled with one repeated byte, so differing ends would mean a
                    // chunk mixed from two.
                    if (e.data.isEmpty() || e.data.front() != e.data.back())
                        ++bad;
                }
                // A reader must not see the moment between an append and its trim, when the total
                // could exceed the cap.
                if (total > 4096)
                    ++bad;
                // Sequences of one snapshot rise by one; a later one never starts earlier.
                const DataSnapshot snap = buf.snapshot();
                qint64 snap_total = 0;
                for (qsizetype i = 0; i < snap.size(); ++i) {
                    snap_total += snap.entry(i).data.size();
                    // Numbers have no gaps here because nothing is cleared; trimming removes from
                    // the front only.
                    if (snap.sequence(i) != snap.first_sequence() + quint64(i))
                        ++bad;
                }
                if (snap_total != snap.total_bytes() || snap.first_sequence() < last_first
                    || snap.next_sequence() != snap.first_sequence() + quint64(snap.size()))
                    ++bad;
                last_first = snap.first_sequence();
            }
        });
        // Lengths cycle from 1 to 300, far below the cap, so trimming drops whole chunks and does
        // not cut one.
        for (int i = 0; i < 20000; ++i)
            buf.append(QByteArray(1 + i % 300, char(i)), DataSource::RX);
        done = true;
        reader.join();
        QCOMPARE(bad.load(), 0);
    }
};

// Supplies a main() with a core application, which needs no display. The class is declared in a
// .cpp file, so its moc output has to be included below it.
QTEST_GUILESS_MAIN(TestDataBuffer)
#include "tst_data_buffer.moc"
