// The byte view's model: layout maths, display indices, line building,
// incremental extension under appends and trims, selection bookkeeping, copy.

#include "data_view_probe.h"

#include "core/data_buffer.h"
#include "core/errors.h"

#include <QApplication>
#include <QClipboard>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <limits>

#include <memory>

using namespace korvane;

// QVariant can only carry a type that Qt's meta-type system knows, and the "entries" column of
// refresh_appends_and_trims_data holds this one. The macro has to stand outside any namespace and
// before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Reads a comma-separated list of hex numbers, so "0a,0d,00" gives 10, 13 and 0. Values are not
// cut to a byte: "100" stays 256, which the rows about values past a byte rely on. A part that is
// no hex number would turn into 0 and make NUL a newline byte.
QSet<int> byte_set(const QString &text)
{
    QSet<int> out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        out.insert(part.toInt(nullptr, 16));
    // An empty text yields an empty set, because empty parts are skipped; the tables use that for
    // "no newline bytes".
    return out;
}

// Builds a map for set_formats that names all four formats, the unlisted ones as false. The
// explicit false matters because set_formats leaves formats it isn't told about as they were, so a
// map of {"HEX": true} alone would keep ASCII on.
QMap<QString, bool> formats_of(const QStringList &names)
{
    QMap<QString, bool> out{{"ASCII", false}, {"HEX", false}, {"DEC", false}, {"BIN", false}};
    for (const QString &n : names)
        out[n] = true;
    return out;
}

// A view without time stamps over a buffer, with an exact row width.
struct Fixture {
    // Declared before the view so that it is destroyed after it: the view is given a pointer to
    // this buffer and must not outlive it.
    DataBuffer buffer;
    std::unique_ptr<DataView> view = std::make_unique<DataView>();
    // Refers to the view made on the line before, so the order of these two members matters as
    // well.
    DataViewProbe probe{*view};

    // A cap of 0 means no limit here: tests that use the default expect every appended byte to
    // stay. With a cap, old entries drop off the front as new ones come in.
    explicit Fixture(int bpr = 8, qint64 cap = 0) : buffer(cap)
    {
        // Comes before the row width is set, because a time stamp takes room from the row.
        // Switching it off afterwards would widen the row again and the exact width asked for
        // would be lost.
        view->set_show_timestamp(false);
        view->set_buffer(&buffer);
        probe.set_bytes_per_row(bpr);
    }
    // Appends one entry and refreshes at once, so each call runs the incremental path. Tests that
    // need several appends, or an append and a trim, within one refresh write to the buffer
    // directly and call refresh_data themselves.
    void add(const QByteArray &data, double wall = 100.0, DataSource src = DataSource::RX)
    {
        buffer.append_raw(entry(data, wall, src));
        view->refresh_data();
    }
    // Gives the layout as text of "start,count" pairs, such as "0,4 4,2" for a row of four bytes
    // followed by one of two. Starts are display indices, so hidden escape bytes don't count.
    QString lines() const { return lines_text(probe.lines()); }
};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test of its own: it fills the table for the slot of the same name, which then runs once
// per row.
class TestDataView : public QObject {
    Q_OBJECT

private slots:
    void bytes_per_row_data();
    void bytes_per_row();
    void vertical_metrics_data();
    void vertical_metrics();
    void text_padding_data();
    void text_padding();
    void ruler_labels_data();
    void ruler_labels();
    void stamp_text_data();
    void stamp_text();
    void active_formats_follow_fixed_order();
    void new_view_and_display_indices();
    void line_building_data();
    void line_building();
    void pause_and_source_breaks();
    void splitters_and_extension_agree_on_random_input();
    void trim_past_the_appends_lays_lines_out_anew();
    void stripped_split_agrees_with_split_of_shown_bytes_data();
    void stripped_split_agrees_with_split_of_shown_bytes();
    void stripped_extension_matches_full_build();
    void random_trims_keep_lines_and_selection_on_their_bytes();
    void empty_buffer_clears_selection();
    void refresh_appends_and_trims_data();
    void refresh_appends_and_trims();
    void refresh_splits_a_share_then_catches_up_data();
    void refresh_splits_a_share_then_catches_up();
    void slow_split_of_long_lines_is_bounded_in_bytes();
    void stripped_trim_moves_by_shown_bytes();
    void rebuild_paths_move_selection_with_trims_data();
    void rebuild_paths_move_selection_with_trims();
    void stripped_rebuild_keeps_selection_on_its_bytes_data();
    void stripped_rebuild_keeps_selection_on_its_bytes();
    void clear_during_batch_then_regrowth_data();
    void clear_during_batch_then_regrowth();
    void batch_mode_defers_everything();
    void row_width_change_keeps_selection();
    void settings_rebuild_and_merge();
    void deferred_scope_ends_as_setters_one_by_one();
    void copy_data();
    void copy();
    void copy_without_selection_keeps_clipboard();
    void copy_of_stale_stripped_selection_data();
    void copy_of_stale_stripped_selection();
    void copy_before_the_refresh_of_a_trim_data();
    void copy_before_the_refresh_of_a_trim();
};

// The usable width is 800 - 15 = 785 px, or 657 px after a time stamp of 128 px. The widest active
// format sets the cell: 1 character for ASCII, 3 for HEX, 4 for DEC and 9 for BIN, so DEC with a
// stamp gives 657 / 32, rounded down to 20.
void TestDataView::bytes_per_row_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("expected");
    // 800 px, scroll bar 15 px, 8 px per character.
    QTest::newRow("ascii ts") << QStringList{"ASCII"} << true << 800 << 82;
    QTest::newRow("hex ts") << QStringList{"HEX"} << true << 800 << 27;
    QTest::newRow("ascii hex ts") << QStringList{"ASCII", "HEX"} << true << 800 << 27;
    QTest::newRow("dec ts") << QStringList{"ASCII", "HEX", "DEC"} << true << 800 << 20;
    QTest::newRow("bin ts") << QStringList{"ASCII", "BIN"} << true << 800 << 9;
    QTest::newRow("ascii") << QStringList{"ASCII"} << false << 800 << 98;
    // The blank after the last cell may hang over the edge. 33 cells of 24 px are 792 px, more
    // than the 785 available, but without the last 8 px blank they take 784 and fit. A plain
    // division would give 32. The 11 of the "bin" row comes about in the same way.
    QTest::newRow("hex") << QStringList{"HEX"} << false << 800 << 33;
    QTest::newRow("dec") << QStringList{"DEC"} << false << 800 << 24;
    QTest::newRow("bin") << QStringList{"HEX", "BIN"} << false << 800 << 11;
    // With no format switched on the layout falls back to that of ASCII, so the result equals the
    // row named "ascii".
    QTest::newRow("none active") << QStringList{} << false << 800 << 98;
    // 100 px minus scroll bar and stamp is negative. The result is held at 1, so that a row always
    // takes up at least one byte.
    QTest::newRow("narrow ascii") << QStringList{"ASCII"} << true << 100 << 1;
    QTest::newRow("narrow bin") << QStringList{"BIN"} << true << 100 << 1;
}

void TestDataView::bytes_per_row()
{
    QFETCH(QStringList, formats);
    QFETCH(bool, timestamp);
    QFETCH(int, width);
    QFETCH(int, expected);
    // Metrics is a plain set of numbers filled in by hand, which keeps the results independent of
    // the fonts and styles of the machine the tests run on.
    layout::Metrics m;
    m.width = width;
    m.height = 600;
    m.scrollbar_w = 15;
    m.char_w = 8;
    m.line_h = 16;
    m.active = formats;
    m.show_timestamp = timestamp;
    QCOMPARE(m.bytes_per_row(), expected);
    // The stamp "[00:00:00.0000] " has 16 characters, with its trailing blank, and 16 times 8 px
    // is 128.
    QCOMPARE(m.timestamp_prefix_px(), timestamp ? 128 : 0);
}

void TestDataView::vertical_metrics_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<bool>("ruler");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("lines");
    // The data area is what ruler and info bar leave: 600 - 20 - 22 = 558. One data line is as
    // high as all active formats together, here 2 times 16 px, and 558 / 32 rounds down to 17.
    QTest::newRow("ruler two formats") << QStringList{"ASCII", "HEX"} << true << 600 << 20 << 558 << 17;
    QTest::newRow("no ruler ascii") << QStringList{"ASCII"} << false << 600 << 0 << 578 << 36;
    // The area itself may go negative (30 - 20 - 22 = -12) and is reported as such; only the
    // number of lines is held at 1.
    QTest::newRow("too low") << QStringList{"ASCII"} << true << 30 << 20 << -12 << 1;
}

void TestDataView::vertical_metrics()
{
    QFETCH(QStringList, formats);
    QFETCH(bool, ruler);
    QFETCH(int, height);
    layout::Metrics m;
    m.width = 800;
    m.height = height;
    m.scrollbar_w = 15;
    m.char_w = 8;
    m.line_h = 16;
    m.active = formats;
    m.ruler_visible = ruler;
    QTEST(m.data_area_top(), "top");
    QTEST(m.data_area_height(), "area");
    QTEST(m.visible_data_lines(), "lines");
    QCOMPARE(m.infobar_height(), 22);
}

void TestDataView::text_padding_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<int>("char_w");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("pitch");
    QTest::addColumn<int>("pad");
    // All formats share the pitch of the widest one, 9 characters of 8 px = 72. A narrower format
    // is centred under it: its own cell is 24 px, so half of the remaining 48 goes to the left.
    QTest::newRow("hex in hex+bin") << QStringList{"HEX", "BIN"} << 8 << "HEX" << 72 << 24;
    QTest::newRow("bin in hex+bin") << QStringList{"HEX", "BIN"} << 8 << "BIN" << 72 << 0;
    QTest::newRow("ascii in ascii+hex") << QStringList{"ASCII", "HEX"} << 8 << "ASCII" << 24 << 8;
    QTest::newRow("hex in ascii+hex") << QStringList{"ASCII", "HEX"} << 8 << "HEX" << 24 << 0;
    // Half of an odd remainder is rounded down: the pitch is 4 * 7 = 28, the HEX cell 3 * 7 = 21,
    // and 7 / 2 gives 3.
    QTest::newRow("hex in hex+dec odd width") << QStringList{"HEX", "DEC"} << 7 << "HEX" << 28 << 3;
}

void TestDataView::text_padding()
{
    QFETCH(QStringList, formats);
    QFETCH(int, char_w);
    QFETCH(QString, format);
    layout::Metrics m;
    m.char_w = char_w;
    m.active = formats;
    QTEST(m.cell_px_w(), "pitch");
    QTEST(m.text_pad_px(format), "pad");
}

void TestDataView::ruler_labels_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("labels"); // column:label
    // Column 0 is labelled with the start number, and after it the columns whose number is a
    // multiple of 5. Starting at 1, number 5 stands in column 4, and 35 would need column 34, past
    // the 32 columns.
    QTest::newRow("from 1") << 1 << 32 << "0:1 4:5 9:10 14:15 19:20 24:25 29:30";
    // The start is a multiple of 5 itself and still gets a single label.
    QTest::newRow("from 0") << 0 << 32 << "0:0 5:5 10:10 15:15 20:20 25:25 30:30";
    QTest::newRow("from 3") << 3 << 32 << "0:3 2:5 7:10 12:15 17:20 22:25 27:30";
    // Multiples of 5 must be found below zero too: from -7 the next one is -5, two columns on.
    QTest::newRow("negative") << -7 << 26 << "0:-7 2:-5 7:0 12:5 17:10 22:15";
    // The start is stored as read from the settings: numbers count on past
    // the largest int instead of wrapping.
    QTest::newRow("past the int range") << 2147483640 << 12 << "0:2147483640 5:2147483645 10:2147483650";
}

void TestDataView::ruler_labels()
{
    QFETCH(int, start);
    QFETCH(int, columns);
    QStringList got;
    for (const auto &[column, label] : layout::ruler_labels(columns, start))
        got << QStringLiteral("%1:%2").arg(column).arg(label);
    QTEST(got.join(' '), "labels");
}

void TestDataView::stamp_text_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "[00:00:00.0000] ";
    QTest::newRow("fraction") << 5.25 << "[00:00:05.2500] ";
    QTest::newRow("hour minute second") << 3725.5 << "[01:02:05.5000] ";
    // Hours are padded to two digits but not limited to them, so a long session widens the stamp
    // instead of wrapping around.
    QTest::newRow("hundred hours") << 360000.0 << "[100:00:00.0000] ";
    // Only the hours carry the sign. They are rounded down to -1, and minutes and seconds count up
    // from there: -3600 + 59 * 60 + 58.5 = -1.5.
    QTest::newRow("clock set back") << -1.5 << "[-1:59:58.5000] ";
    // Rounding must carry into the minute and hour, never show 60 seconds.
    QTest::newRow("carry minute") << 59.99996 << "[00:01:00.0000] ";
    QTest::newRow("carry hour") << 3599.99999 << "[01:00:00.0000] ";
    // The counterpart of the carry rows: 59.99994 rounds down to 59.9999 at four decimals, so no
    // carry may happen.
    QTest::newRow("just below carry") << 59.99994 << "[00:00:59.9999] ";
    // Wall clocks of an imported session lie any distance apart.
    QTest::newRow("beyond 64-bit ticks") << 1e15 << "[277777777777:46:40.0000] ";
    // Rounded down like the small negative case: the hours go one further from zero, and the 800
    // seconds left over read 13:20.
    QTest::newRow("beyond 64-bit ticks, back") << -1e15 << "[-277777777778:13:20.0000] ";
    QTest::newRow("no finite distance") << std::numeric_limits<double>::infinity()
                                        << "[--:--:--.----] ";
}

void TestDataView::stamp_text()
{
    QFETCH(double, elapsed);
    QFETCH(QString, text);
    QCOMPARE(layout::line_stamp_text(elapsed), text);
}

void TestDataView::active_formats_follow_fixed_order()
{
    DataView view;
    DataViewProbe probe{view};
    QCOMPARE(probe.primary_format(), QString("ASCII"));
    // A QMap sorts its keys, so it hands over BIN before HEX. The expected list has HEX first,
    // which shows that the view uses its own fixed order and not that of the map. The unknown name
    // is dropped.
    view.set_formats(QMap<QString, bool>{{"BIN", true}, {"HEX", true}, {"ASCII", false}, {"Bogus", true}});
    QCOMPARE(probe.active_formats(), (QStringList{"HEX", "BIN"}));
    QCOMPARE(probe.primary_format(), QString("HEX"));
    // Eight binary digits and the blank that separates cells.
    QCOMPARE(probe.metrics().max_cell_char_width(), 9);
    // ASCII isn't named here and stays off from the call before, so the list of active formats
    // ends up empty.
    view.set_formats(QMap<QString, bool>{{"HEX", false}, {"BIN", false}});
    QVERIFY(probe.active_formats().isEmpty());
    QCOMPARE(probe.primary_format(), QString("ASCII"));
    // Even with nothing active there is one row of text per line, in the fallback format ASCII. A
    // count of 0 would leave data lines without height.
    QCOMPARE(probe.metrics().format_row_count(), 1);
}

void TestDataView::new_view_and_display_indices()
{
    DataView view;
    DataViewProbe probe{view};
    QCOMPARE(probe.total(), 0);
    // Without a buffer and without stripping, display index and buffer index are the same number
    // and are not checked against any size.
    QCOMPARE(probe.buf_index(5), 5);
    QVERIFY(probe.lines().empty());
    QCOMPARE(probe.bytes_per_row(), 0);
    QCOMPARE(probe.selection(), std::make_tuple(qint64(-1), qint64(-1), qint64(-1)));
    QCOMPARE(probe.press_idx(), -1);

    DataBuffer buffer;
    view.set_buffer(&buffer);
    QCOMPARE(probe.total(), 0);
    view.set_strip_escapes(true);
    QCOMPARE(probe.total(), 0);
    // With stripping on, the index goes through a map of the shown bytes. That map is empty here,
    // so even index 0 is out of range and throws.
    QVERIFY_THROWS_EXCEPTION(IndexError, probe.buf_index(0));
    view.set_strip_escapes(false);
    QCOMPARE(probe.buf_index(0), 0);

    buffer.append_raw(entry("0123456789"));
    view.refresh_data();
    QCOMPARE(probe.total(), 10);
    QCOMPARE(probe.buf_index(7), 7);

    // Hidden escape bytes: "A" ESC [31m "B" shows A and B.
    buffer.clear();
    // Seven raw bytes: 41, the five bytes of the sequence, then 42. B is therefore the second
    // shown byte and has raw index 6.
    buffer.append_raw(entry(hex("411b5b33316d42")));
    // No refresh_data after the clear and the append: the setter rebuilds by itself, and that
    // rebuild has to pick up the new contents.
    view.set_strip_escapes(true);
    QCOMPARE(probe.total(), 2);
    QCOMPARE(probe.buf_index(0), 0);
    QCOMPARE(probe.buf_index(1), 6);
    QVERIFY_THROWS_EXCEPTION(IndexError, probe.buf_index(2));
}

void TestDataView::line_building_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("bpr");
    QTest::addColumn<QString>("newlines");
    QTest::addColumn<bool>("before");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("lines");
    // Expected lines read "start,count". Ten bytes at four per row leave a last row of two.
    QTest::newRow("plain") << hex("00010203040506070809") << 4 << "" << false << 0 << "0,4 4,4 8,2";
    // In the "after" mode the newline byte belongs to the line it ends: a, b and 0a make up the
    // three bytes of the first line.
    QTest::newRow("after") << hex("61620a6364") << 8 << "0a" << false << 0 << "0,3 3,2";
    // In the "before" mode the newline byte opens the next line, so the final 0a stands alone at
    // index 5.
    QTest::newRow("before") << hex("61620a63640a") << 8 << "0a" << true << 0 << "0,2 2,3 5,1";
    // The row is full before the newline arrives. The newline doesn't join the full row; it makes
    // up a line of its own and ends that one, and the d begins the next.
    QTest::newRow("full row then newline alone") << hex("6162630a64") << 3 << "0a" << false << 0
                                                 << "0,3 3,1 4,1";
    // Each newline byte ends a line by itself. CR followed by LF is not taken as a pair, so the LF
    // gets its own line of one byte.
    QTest::newRow("two newline bytes") << hex("610d0a62") << 8 << "0a,0d" << false << 0 << "0,2 2,1 3,1";
    // A newline at the very start has nothing in front of it to break off. It must not produce an
    // empty line, as the rest of the code expects at least one byte per line.
    QTest::newRow("before leading newlines") << hex("0a0a") << 8 << "0a" << true << 0 << "0,1 1,1";
    // The width limit and the newline ask for a break at the same place, index 4. That must give
    // one break and no empty line between the two.
    QTest::newRow("before full row") << hex("616263640a65") << 4 << "0a" << true << 0 << "0,4 4,2";
    QTest::newRow("interval") << hex("0001020304050607") << 8 << "" << false << 3 << "0,3 3,3 6,2";
    // The interval counts from the start of the current line, not from the start of the data:
    // after the newline at index 2 the next forced break comes at 3 + 4 = 7.
    QTest::newRow("interval with newline") << hex("61620a6364656667 68") << 8 << "0a" << false << 4
                                           << "0,3 3,4 7,2";
    // The smaller of interval and row width wins, so an interval of 9 has no effect on rows of
    // four.
    QTest::newRow("interval above row width") << hex("000102030405") << 4 << "" << false << 9 << "0,4 4,2";
    // Values outside 0..255 are no byte: 256 must not end a line at 0x00.
    QTest::newRow("value past a byte") << hex("61006200") << 8 << "100" << false << 0 << "0,4";
    QTest::newRow("value past a byte beside one") << hex("61000a62") << 8 << "0a,100" << false << 0
                                                  << "0,3 3,1";
}

void TestDataView::line_building()
{
    QFETCH(QByteArray, data);
    QFETCH(int, bpr);
    QFETCH(QString, newlines);
    QFETCH(bool, before);
    QFETCH(int, interval);
    QFETCH(QString, lines);
    // Without stripping the fast split runs; with stripping (and no escape
    // bytes) the general split must give the same lines.
    for (bool strip : {false, true}) {
        Fixture f(bpr);
        f.view->set_newline_bytes(byte_set(newlines));
        f.view->set_newline_before_char(before);
        f.view->set_newline_interval(interval);
        f.view->set_strip_escapes(strip);
        // The rules are set before any data arrives, so the lines come from a refresh and not from
        // the rebuild a setter does.
        f.add(data);
        QCOMPARE(f.lines(), lines);
        // The expected lines hold for this row width only; checking it catches a setter that
        // changed the width on the way.
        QCOMPARE(f.probe.bytes_per_row(), bpr);
    }
}

void TestDataView::pause_and_source_breaks()
{
    {
        Fixture f(8);
        f.view->set_newline_pause(500);
        // The gap is measured between neighbouring entries: 500 ms to "cd" meets the threshold,
        // the 400 ms from there to "ef" don't. All that follows "cd" fits into one row of eight.
        f.add("ab", 100.0);
        f.add("cd", 100.5); // a gap equal to the threshold breaks
        f.add("ef", 100.9);
        f.add("gh", 100.8); // a clock set back never breaks
        QCOMPARE(f.lines(), QString("0,2 2,6"));
    }
    {
        Fixture f(8);
        // All three entries carry the same time, which rules out a pause as the reason for any
        // break seen below.
        f.add("ab", 100.0, DataSource::RX);
        f.add("cd", 100.0, DataSource::TX);
        f.add("e", 100.0, DataSource::RX);
        QCOMPARE(f.lines(), QString("0,5")); // not combined: the option has no effect
        // The setter relays the lines at once; no refresh is needed between it and the check.
        f.view->set_combined_view(true);
        QCOMPARE(f.lines(), QString("0,2 2,2 4,1"));
        f.view->set_tx_newline(false);
        QCOMPARE(f.lines(), QString("0,5"));
    }
}

void TestDataView::splitters_and_extension_agree_on_random_input()
{
    // A fixed seed repeats the same rounds on every run, so the round number in a failure message
    // is enough to find the case again. Adding or dropping a draw anywhere below changes all
    // rounds after it.
    QRandomGenerator rng(20261216);
    // Three of the seven values can be newline bytes, which makes breaks, runs of newlines and
    // newlines at row edges frequent. There is no ESC among them, so stripping hides nothing and
    // both splitters see the same bytes.
    const char alphabet[] = {'a', 'b', '\n', '\r', 'x', 0, '\t'};
    for (int round = 0; round < 60; ++round) {
        const int bpr = 1 + int(rng.bounded(12));
        const QString newlines = rng.bounded(3) == 0 ? "" : (rng.bounded(2) ? "0a" : "0a,0d,00");
        const bool before = rng.bounded(2);
        const int interval = rng.bounded(3) == 0 ? int(rng.bounded(6)) : 0;
        // A few rounds are long enough that the fast split reads them in
        // more than one window.
        const bool long_round = round % 20 == 19;
        QByteArray data;
        const int len = long_round ? 70000 + int(rng.bounded(1000)) : 1 + int(rng.bounded(200));
        for (int i = 0; i < len; ++i)
            data.append(alphabet[rng.bounded(int(sizeof alphabet))]);

        // In combined view some chunks are sent ones: a line never spans a
        // change of direction. Chunks come apart in time, now and then by
        // the pause (or a clock set back).
        const bool combined = rng.bounded(2);
        const int pause_ms = rng.bounded(3) == 0 ? 300 : 0;
        struct Chunk {
            QByteArray bytes;
            double wall;
            DataSource source;
        };
        QList<Chunk> chunks;
        double wall = 100.0;
        for (int pos = 0; pos < data.size();) {
            const int n = 1 + int(rng.bounded(long_round ? 5000 : 9));
            const bool sent = combined && rng.bounded(3) == 0;
            // Steps are 0, 150 or 300 ms, and one in five goes back by 200 ms. The largest step
            // lies right at the 300 ms pause, where splitters that compare times in different ways
            // would part.
            wall += rng.bounded(5) == 0 ? -0.2 : 0.15 * rng.bounded(3);
            // The last chunk may be asked for past the end; mid() cuts it to the bytes that are
            // left, and the loop then ends.
            chunks.append({data.mid(pos, n), wall, sent ? DataSource::TX : DataSource::RX});
            pos += n;
        }

        auto configure = [&](Fixture &f, bool strip) {
            f.view->set_newline_bytes(byte_set(newlines));
            f.view->set_newline_before_char(before);
            f.view->set_newline_interval(interval);
            f.view->set_combined_view(combined);
            f.view->set_newline_pause(pause_ms);
            f.view->set_strip_escapes(strip);
        };
        Fixture fast(bpr), general(bpr), chunked(bpr);
        configure(fast, false);
        configure(general, true);
        // Picks either splitter for the chunked view, so that extending lines is tried with both
        // across the rounds.
        configure(chunked, rng.bounded(2));
        // Both get all chunks before a single refresh, so the lines are laid out in one go. The
        // third view below is refreshed after every chunk and has to reach the same lines by
        // extending them.
        for (Fixture *f : {&fast, &general}) {
            for (const Chunk &c : chunks)
                f->buffer.append_raw(entry(c.bytes, c.wall, c.source));
            f->view->refresh_data();
        }
        for (const Chunk &c : chunks)
            chunked.add(c.bytes, c.wall, c.source);
        const QString ctx = QStringLiteral("round %1 bpr %2 nl '%3' before %4 interval %5 combined %6 pause %7")
                                .arg(round).arg(bpr).arg(newlines).arg(before).arg(interval).arg(combined)
                                .arg(pause_ms);
        QVERIFY2(fast.lines() == general.lines(), qPrintable(ctx));
        QVERIFY2(fast.lines() == chunked.lines(), qPrintable(ctx));
        const auto lines = fast.probe.lines();
        // Two layouts could agree and both stop short; this makes sure that the lines reach the
        // last byte.
        QCOMPARE(lines.back().end(), qint64(data.size()));
        for (const auto &l : lines)
            QVERIFY(l.count >= 1 && l.count <= bpr);
    }
}

// A front trim larger than what came since lays the lines out anew from the
// new front, as a full build does, and clears the selection; with newline
// rules only the front is split anew, which must give the same lines.
void TestDataView::trim_past_the_appends_lays_lines_out_anew()
{
    QRandomGenerator rng(20261217);
    const char alphabet[] = {'a', 'b', '\n', '\r', 'x', 0, '\t'};
    // Counts the steps in which the case of interest really came up.
    int laid_out = 0;
    for (int round = 0; round < 40; ++round) {
        const int bpr = 1 + int(rng.bounded(12));
        const QString newlines = rng.bounded(4) == 0 ? "" : (rng.bounded(2) ? "0a" : "0a,0d,00");
        const bool before = rng.bounded(2);
        const int interval = rng.bounded(3) == 0 ? int(rng.bounded(6)) : 0;
        const bool combined = rng.bounded(2);
        const int pause_ms = rng.bounded(3) == 0 ? 300 : 0;
        Fixture f(bpr, 40 + rng.bounded(200));
        // A second view on the same buffer, declared after the fixture so that it goes away before
        // the buffer does. It is rebuilt on demand and serves as the reference for the view that
        // is refreshed.
        DataView full;
        full.set_show_timestamp(false);
        full.set_buffer(&f.buffer);
        DataViewProbe full_probe{full};
        full_probe.set_bytes_per_row(bpr);
        for (DataView *v : {f.view.get(), &full}) {
            v->set_newline_bytes(byte_set(newlines));
            v->set_newline_before_char(before);
            v->set_newline_interval(interval);
            v->set_combined_view(combined);
            v->set_newline_pause(pause_ms);
        }
        double wall = 100.0;
        for (int step = 0; step < 60; ++step) {
            // Read before the appends, since appending is what trims a capped buffer.
            const qint64 trimmed = f.buffer.total_trimmed();
            qint64 appended = 0;
            // Mostly small chunks, now and then a large one that trims much.
            for (int k = 1 + int(rng.bounded(2)); k > 0; --k) {
                QByteArray chunk;
                for (int n = rng.bounded(8) == 0 ? 30 + rng.bounded(60) : 1 + rng.bounded(8); n > 0; --n)
                    chunk.append(alphabet[rng.bounded(int(sizeof alphabet))]);
                wall += 0.15 * rng.bounded(3);
                const bool sent = combined && rng.bounded(3) == 0;
                f.buffer.append_raw(entry(chunk, wall, sent ? DataSource::TX : DataSource::RX));
                appended += chunk.size();
            }
            const bool had_lines = !f.probe.lines().empty();
            // Gives the refresh a selection to lose; the check at the end of the step expects it
            // to be gone.
            f.probe.set_selection(0, 1);
            f.view->refresh_data();
            // Only a step that lost more bytes than it gained is of interest. Entries are dropped
            // whole, so a small append can cause it: with a cap of 100 and 95 bytes held, adding
            // 10 may push out an oldest entry of 50.
            if (!had_lines || f.buffer.total_trimmed() - trimmed <= appended)
                continue;
            ++laid_out;
            full_probe.rebuild();
            QVERIFY2(f.lines() == lines_text(full_probe.lines()),
                     qPrintable(QStringLiteral("round %1 step %2").arg(round).arg(step)));
            QCOMPARE(std::get<0>(f.probe.selection()), qint64(-1));
        }
    }
    // The loop skips all other steps, so it could pass without comparing anything. This makes the
    // test fail if a changed seed, cap or chunk size made the case rare.
    QVERIFY(laid_out > 100);
}

void TestDataView::stripped_split_agrees_with_split_of_shown_bytes_data()
{
    QTest::addColumn<QString>("newlines");
    QTest::addColumn<bool>("before");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("combined");
    QTest::addColumn<int>("pause_ms");
    QTest::addColumn<bool>("long_rounds");
    QTest::newRow("newline after") << "0a" << false << 0 << false << 0 << false;
    QTest::newRow("newline before, two bytes") << "0a,0d" << true << 0 << false << 0 << false;
    QTest::newRow("interval only") << "" << false << 3 << false << 0 << false;
    QTest::newRow("combined view") << "0a" << false << 5 << true << 0 << false;
    QTest::newRow("combined view, before") << "0a" << true << 0 << true << 0 << false;
    QTest::newRow("pause") << "0a" << false << 0 << true << 300 << false;
    // Long enough for the split to read the data in several windows, whose borders then fall at
    // arbitrary places in text and sequences.
    QTest::newRow("several windows") << "0a" << false << 0 << true << 0 << true;
}

void TestDataView::stripped_split_agrees_with_split_of_shown_bytes()
{
    // With escapes hidden the lines are those of the shown bytes alone, kept
    // in their chunks: a sequence, or a whole chunk of one, ends no line.
    QFETCH(QString, newlines);
    QFETCH(bool, before);
    QFETCH(int, interval);
    QFETCH(bool, combined);
    QFETCH(int, pause_ms);
    QFETCH(bool, long_rounds);
    QRandomGenerator rng(20261217);
    // The literal for ESC 7 is split in two because a hex escape in C++ takes in all hex digits
    // that follow: written as one, the 7 would become part of the number.
    const QByteArray pieces[] = {"ab", "\n", "\r", "\x1b[31m", "\x1b]0;t\x07", "\x1b(B", "\x1b" "7", "xyz", "q"};
    for (int round = 0; round < (long_rounds ? 3 : 25); ++round) {
        const int bpr = 1 + int(rng.bounded(12));
        QByteArray data;
        // The limit is drawn anew on each pass, so short data are more common than long ones. It
        // is at least 1, which ensures that data never stays empty.
        while (data.size() < (long_rounds ? 70000 : 1 + int(rng.bounded(150))))
            data += pieces[rng.bounded(int(std::size(pieces)))];
        EscapeStripper::Map map;
        // Scanning all the data in one piece gives the indices of the shown bytes. The reference
        // takes its bytes from this map, independent of how the views under test find them in
        // chunks.
        EscapeStripper::scan_escape_chunk(data, 0, map);

        Fixture whole(bpr), chunked(bpr), reference(bpr);
        for (Fixture *f : {&whole, &chunked, &reference}) {
            f->view->set_newline_bytes(byte_set(newlines));
            f->view->set_newline_before_char(before);
            f->view->set_newline_interval(interval);
            f->view->set_combined_view(combined);
            f->view->set_newline_pause(pause_ms);
            // The reference doesn't strip: it is only ever given the bytes that are shown, so its
            // lines are what the other two must arrive at.
            f->view->set_strip_escapes(f != &reference);
        }
        double wall = 100.0;
        // Walks through the map once, side by side with the chunks. Each chunk takes the shown
        // indices below its own end and leaves the rest for the next one.
        auto shown = map.cbegin();
        for (int pos = 0; pos < data.size();) {
            const int n = 1 + int(rng.bounded(long_rounds ? 3000 : 6));
            const DataSource source = combined && rng.bounded(3) == 0 ? DataSource::TX : DataSource::RX;
            wall += rng.bounded(5) == 0 ? -0.2 : 0.15 * rng.bounded(3);
            const QByteArray bytes = data.mid(pos, n);
            whole.buffer.append_raw(entry(bytes, wall, source));
            chunked.add(bytes, wall, source);
            QByteArray kept;
            for (; shown != map.cend() && *shown < pos + bytes.size(); ++shown)
                kept.append(data[*shown]);
            // A chunk with nothing to show is not passed on. For the pause rule its neighbours
            // then stand next to each other: 200 ms before and 200 ms after a hidden chunk count
            // as one gap of 400.
            if (!kept.isEmpty())
                reference.add(kept, wall, source);
            pos += bytes.size();
        }
        whole.view->refresh_data();
        const QString ctx = QStringLiteral("round %1 bpr %2").arg(round).arg(bpr);
        QVERIFY2(whole.lines() == reference.lines(), qPrintable(ctx));
        QVERIFY2(chunked.lines() == reference.lines(), qPrintable(ctx));
        QCOMPARE(whole.probe.total(), qint64(map.size()));
    }
}

void TestDataView::stripped_extension_matches_full_build()
{
    // Escape sequences cut at random chunk borders are waited for and then
    // hidden whole: chunked refreshes give the lines of one full build.
    QRandomGenerator rng(77);
    const QByteArray pieces[] = {"ab", "\n", "\x1b[31m", "\x1b]0;title\x07", "\x1b(B", "\x1b" "7", "xyz\r\n", "q"};
    for (int round = 0; round < 40; ++round) {
        const int bpr = 1 + int(rng.bounded(10));
        QByteArray data;
        for (int i = 0, n = 1 + int(rng.bounded(60)); i < n; ++i)
            data += pieces[rng.bounded(int(std::size(pieces)))];
        // One view gets all data in a single append, the other in pieces of 1 to 7 bytes, which
        // cut most kinds of sequence somewhere in the middle.
        Fixture full(bpr), chunked(bpr);
        for (Fixture *f : {&full, &chunked}) {
            f->view->set_strip_escapes(true);
            f->view->set_newline_bytes({0x0a});
        }
        full.add(data);
        for (int pos = 0; pos < data.size();) {
            const int n = 1 + int(rng.bounded(7));
            chunked.add(data.mid(pos, n));
            pos += n;
        }
        QVERIFY2(full.lines() == chunked.lines(), qPrintable(QString::number(round)));
        // Every piece is a complete sequence, so none is still being waited for at the end and
        // both views must show the same number of bytes.
        QCOMPARE(chunked.probe.total(), full.probe.total());
        QByteArray shown;
        // Reads the bytes back through the index map. Equal lines alone would not reveal a map
        // that points at the wrong bytes.
        for (qint64 d = 0; d < full.probe.total(); ++d)
            shown.append(char(full.buffer.get_byte(full.probe.buf_index(d)).value));
        QVERIFY(!shown.contains('\x1b'));
    }
}

void TestDataView::random_trims_keep_lines_and_selection_on_their_bytes()
{
    // A capped buffer trims on almost every append. After each refresh the
    // lines tile the shown bytes, and a selection still names the bytes it
    // was made on, or is gone once they were trimmed.
    QRandomGenerator rng(4242);
    for (int round = 0; round < 24; ++round) {
        // Takes turns between plain and stripped views, since a trim moves indices by raw bytes in
        // one and by shown bytes in the other.
        const bool strip = round % 2;
        const int bpr = 2 + int(rng.bounded(8));
        Fixture f(bpr, 40 + rng.bounded(60));
        f.view->set_strip_escapes(strip);
        f.view->set_newline_bytes(rng.bounded(2) ? QSet<int>{0x0a} : QSet<int>{});
        f.view->set_newline_interval(rng.bounded(3) ? 0 : 3);
        // Buffer index plus the total trimmed so far, a number that stays with its byte: index 12
        // after 30 trimmed bytes and index 7 after 35 both mean byte 42.
        qint64 sel_abs = -1; // absolute index of the selected byte
        qint64 prev_total = 0;
        for (int step = 0; step < 80; ++step) {
            QByteArray chunk;
            for (int i = 0, n = 1 + int(rng.bounded(25)); i < n; ++i)
                chunk += rng.bounded(6) == 0 ? QByteArray("\x1b[1m") : QByteArray(1, "ab\ncd"[rng.bounded(5)]);
            f.add(chunk);
            const auto lines = f.probe.lines();
            const qint64 total = f.probe.total();
            // Each line has to start where the one before it ended, and the last one has to end at
            // the total. Together that rules out gaps, overlaps and bytes left over.
            qint64 expect = 0;
            for (const auto &l : lines) {
                QCOMPARE(l.start, expect);
                QVERIFY(l.count >= 1 && l.count <= bpr);
                expect = l.end();
            }
            QCOMPARE(expect, total);
            const auto [start, end, anchor] = f.probe.selection();
            if (sel_abs >= 0 && start >= 0) {
                QCOMPARE(f.probe.buf_index(start) + f.buffer.total_trimmed(), sel_abs);
                QCOMPARE(end, start);
            } else if (sel_abs >= 0) {
                // Gone with its byte, or with lines built anew because fewer
                // bytes are shown than before.
                QVERIFY(sel_abs < f.buffer.total_trimmed() || total < prev_total);
            }
            // Selects a single random byte whenever there is no selection, so the following trims
            // always have one to move or to drop.
            if ((sel_abs < 0 || start < 0) && total > 0) {
                const qint64 d = rng.bounded(int(total));
                f.probe.set_selection(d, d);
                sel_abs = f.probe.buf_index(d) + f.buffer.total_trimmed();
            }
            prev_total = total;
        }
    }
}

void TestDataView::empty_buffer_clears_selection()
{
    Fixture f(4);
    // Created after the fixture is set up, so it counts only what the test itself causes.
    QSignalSpy spy(f.view.get(), &DataView::selection_changed);
    f.probe.rebuild();
    QCOMPARE(spy.count(), 0); // nothing selected: nothing reported

    f.add("abcdef");
    f.probe.set_selection(1, 3);
    // Clearing the buffer alone tells the selection nothing; the refresh that follows finds the
    // buffer empty, drops the selection and reports it once.
    f.buffer.clear();
    f.view->refresh_data();
    QVERIFY(f.probe.lines().empty());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), (QVariantList{qint64(-1), qint64(-1), 0.0}));
    QCOMPARE(std::get<0>(f.probe.selection()), -1);
}

void TestDataView::refresh_appends_and_trims_data()
{
    // A buffer capped at 10 bytes holding three entries of 4, 3 and 3 bytes
    // (or 3, 3, 4, or 5, 5) is shown as 4 bytes per row: (0,4) (4,4) (8,2).
    QTest::addColumn<std::vector<int>>("entries");
    QTest::addColumn<int>("append");
    QTest::addColumn<int>("new_cap");
    QTest::addColumn<qint64>("sel_start");
    QTest::addColumn<qint64>("sel_end");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<qint64>("exp_start");
    QTest::addColumn<qint64>("exp_end");
    QTest::addColumn<int>("signals");
    // Losing three bytes leaves one byte of the first row, and the old breaks keep their bytes:
    // 0,1 1,4 5,2. The new bytes then fill the last row to four and start another, without laying
    // out everything afresh.
    QTest::newRow("3 in 3 out") << std::vector<int>{3, 3, 4} << 3 << 0 << qint64(-1) << qint64(-1)
                                << "0,1 1,4 5,4 9,1" << qint64(-1) << qint64(-1) << 0;
    // The trim takes exactly the first row, so the remaining rows stay full and the layout looks
    // unchanged.
    QTest::newRow("4 in 4 out") << std::vector<int>{4, 3, 3} << 4 << 0 << qint64(-1) << qint64(-1)
                                << "0,4 4,4 8,2" << qint64(-1) << qint64(-1) << 0;
    // The append alone exceeds the cap, so none of the old bytes survive. As many came as went,
    // and the rows start anew at 0.
    QTest::newRow("12 in 12 out") << std::vector<int>{4, 3, 3} << 12 << 0 << qint64(5) << qint64(8)
                                  << "0,4 4,4 8,2" << qint64(-1) << qint64(-1) << 0;
    // More went than came, so the lines are laid out from the new front, 0,4 4,3, rather than
    // keeping the old breaks. The selection is cleared and, unlike in the rows where it falls off
    // during an ordinary refresh, that is reported.
    QTest::newRow("2 in 5 out") << std::vector<int>{5, 5} << 2 << 0 << qint64(5) << qint64(8) << "0,4 4,3"
                                << qint64(-1) << qint64(-1) << 1;
    // Nothing is appended here; the lower cap pushes out the first entry of three bytes, which
    // again is more out than in.
    QTest::newRow("lowered cap") << std::vector<int>{3, 3, 4} << 0 << 7 << qint64(5) << qint64(8)
                                 << "0,4 4,3" << qint64(-1) << qint64(-1) << 1;
    // Three bytes left the front, so the selection 5 to 8 becomes 2 to 5 and still covers the same
    // bytes.
    QTest::newRow("selection moves") << std::vector<int>{3, 3, 4} << 3 << 0 << qint64(5) << qint64(8)
                                     << "0,1 1,4 5,4 9,1" << qint64(2) << qint64(5) << 0;
    // Only the start of the selection was trimmed, but a selection is moved whole or dropped
    // whole; it is not shortened to the bytes that remain.
    QTest::newRow("selection falls off") << std::vector<int>{3, 3, 4} << 3 << 0 << qint64(2) << qint64(5)
                                         << "0,1 1,4 5,4 9,1" << qint64(-1) << qint64(-1) << 0;
    // The anchor side may be the larger index. Both ends move by the same three and keep their
    // order.
    QTest::newRow("backward selection moves") << std::vector<int>{3, 3, 4} << 3 << 0 << qint64(8)
                                              << qint64(5) << "0,1 1,4 5,4 9,1" << qint64(5) << qint64(2)
                                              << 0;
    QTest::newRow("no change") << std::vector<int>{4, 3, 3} << 0 << 0 << qint64(1) << qint64(2)
                               << "0,4 4,4 8,2" << qint64(1) << qint64(2) << 0;
}

void TestDataView::refresh_appends_and_trims()
{
    QFETCH(std::vector<int>, entries);
    QFETCH(int, append);
    QFETCH(int, new_cap);
    QFETCH(qint64, sel_start);
    QFETCH(qint64, sel_end);
    Fixture f(4, 10);
    char c = 'a';
    for (int n : entries)
        f.add(QByteArray(n, c++));
    // Confirms the starting layout that all the expected results are worked out from.
    QCOMPARE(f.lines(), QString("0,4 4,4 8,2"));
    f.probe.set_selection(sel_start, sel_end);
    QSignalSpy spy(f.view.get(), &DataView::selection_changed);
    // The append and the new cap take effect before the one refresh, which therefore sees only
    // their sum.
    if (append > 0)
        f.buffer.append_raw(entry(QByteArray(append, 'z')));
    if (new_cap > 0)
        f.buffer.set_max_bytes(new_cap);
    f.view->refresh_data();
    QTEST(f.lines(), "lines");
    QTEST(std::get<0>(f.probe.selection()), "exp_start");
    QTEST(std::get<1>(f.probe.selection()), "exp_end");
    QTEST(int(spy.count()), "signals");
}

// A flood of short lines: a refresh splits a bounded share of the new
// bytes, and the view catches up in refreshes of its own, with events
// between, to the lines a full build gives once it has caught up too,
// trims on the way included.
void TestDataView::refresh_splits_a_share_then_catches_up_data()
{
    QTest::addColumn<QString>("newlines");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<int>("pause_ms");
    QTest::newRow("row width only") << QString() << false << 0;
    QTest::newRow("newlines") << QStringLiteral("0a") << false << 0;
    QTest::newRow("newlines, escapes stripped") << QStringLiteral("0a") << true << 0;
    QTest::newRow("newlines and pauses, escapes stripped") << QStringLiteral("0a") << true << 50;
}

void TestDataView::refresh_splits_a_share_then_catches_up()
{
    QFETCH(QString, newlines);
    QFETCH(bool, strip);
    QFETCH(int, pause_ms);
    // Taken from the view itself, so the sizes below follow if the bound is changed.
    const qint64 share = DataView::LINES_PER_REFRESH;
    // Three bytes a line, and a colour for stripping to hide.
    const QByteArray line = strip ? QByteArray("ab\x1b[1m\n") : QByteArray("ab\n");
    const QByteArray head = line.repeated(100);
    const QByteArray first = line.repeated(int(share * 3 / 2));
    const QByteArray second = line.repeated(int(share));
    // The last append trims the head while the view is still behind.
    Fixture f(3, first.size() + second.size()), reference(3, first.size() + second.size());
    for (Fixture *x : {&f, &reference}) {
        x->view->set_newline_bytes(byte_set(newlines));
        x->view->set_strip_escapes(strip);
        x->view->set_newline_pause(pause_ms);
    }

    f.add(head, 100.0);
    f.add(first, 100.1);
    const qint64 after_first = qint64(f.probe.lines().size());
    // The 100 lines of the head were split by the first refresh; of the lines in the second append
    // at most one share may be added.
    QVERIFY(after_first <= 100 + share);
    f.add(second, 100.2);
    // The third append pushes out the head, so 100 lines leave while at most one share is added.
    // That is why the bound is strict.
    QVERIFY(qint64(f.probe.lines().size()) < after_first + share);

    // Appended without a refresh, so that the rebuild below meets all the data at once. The 100 ms
    // between entries exceed the 50 ms pause, but those breaks coincide with the ends of lines.
    for (const auto &[data, wall] : {std::pair{head, 100.0}, {first, 100.1}, {second, 100.2}})
        reference.buffer.append_raw(entry(data, wall));
    // A full build is bounded the same way.
    reference.probe.rebuild();
    QVERIFY(qint64(reference.probe.lines().size()) <= share);
    // What is left after the head is gone: one and a half shares from the second append and one
    // from the third. The macro runs the event loop while it waits, which is what lets the
    // catch-up refreshes happen.
    QTRY_COMPARE_WITH_TIMEOUT(qint64(reference.probe.lines().size()), 2 * share + share / 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.probe.lines().size(), reference.probe.lines().size(), 10000);
    QCOMPARE(f.lines(), reference.lines());
}

// Escapes stripped and a newline after a pause: the split reads byte by
// byte, and over long lines a count of lines is no bound. A refresh and a
// full build each read at most an allowance of bytes, and catch-ups bring
// the lines to those of one unhurried build.
void TestDataView::slow_split_of_long_lines_is_bounded_in_bytes()
{
    const qint64 allowance = DataView::SLOW_SPLIT_BYTES_PER_REFRESH;
    const int bpr = 200;
    // Contains no newline byte, so each line is a full row of 200. Counted in lines this is little
    // work, while the slow split still has to read each byte.
    QByteArray data(int(3 * allowance), 'a');
    // One short sequence per 1000 bytes, the first at the very start, gives the stripping
    // something to hide throughout the data.
    for (qsizetype i = 0; i + 4 <= data.size(); i += 1000)
        data.replace(i, 4, "\x1b[1m");
    Fixture f(bpr), reference(bpr);
    for (Fixture *x : {&f, &reference}) {
        x->view->set_newline_bytes({0x0a});
        x->view->set_strip_escapes(true);
        x->view->set_newline_pause(50);
    }
    f.add(data);
    // Reading stops at a line's end, not in the middle of one, so the lines may reach past the
    // allowance by less than one row.
    QVERIFY(f.probe.lines_end() >= allowance && f.probe.lines_end() < allowance + bpr);
    reference.buffer.append_raw(entry(data));
    reference.probe.rebuild();
    QVERIFY(reference.probe.lines_end() >= allowance && reference.probe.lines_end() < allowance + bpr);
    // Catching up is complete once the lines cover all shown bytes; only then can the two layouts
    // be compared.
    for (Fixture *x : {&f, &reference})
        QTRY_COMPARE_WITH_TIMEOUT(x->probe.lines_end(), x->probe.total(), 10000);
    QCOMPARE(f.lines(), reference.lines());
}

void TestDataView::stripped_trim_moves_by_shown_bytes()
{
    Fixture f(4, 10);
    f.view->set_strip_escapes(true);
    f.add(hex("61621b3763"));  // a b ESC 7 c: three shown
    f.add("defgh");
    QCOMPARE(f.probe.total(), 8);
    QCOMPARE(f.lines(), QString("0,4 4,4"));
    // Selects e, f and g: with the sequence hidden the shown text is abcdefgh.
    f.probe.set_selection(4, 6);
    f.add("xyz"); // trims the first entry: 5 raw bytes, 3 shown
    QCOMPARE(f.probe.total(), 8);
    // The old rows move by the three shown bytes that left, not by the five raw ones, and xyz
    // starts a new row because the one before it is full.
    QCOMPARE(f.lines(), QString("0,1 1,4 5,3"));
    // e was at 4 and is now at 1. Moved by raw bytes it would have gone to -1 and the selection
    // would have been lost.
    QCOMPARE(std::get<0>(f.probe.selection()), 1);
    QCOMPARE(std::get<1>(f.probe.selection()), 3);
    QCOMPARE(f.buffer.get_byte(f.probe.buf_index(1)).value, quint8('e'));
}

void TestDataView::rebuild_paths_move_selection_with_trims_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<qint64>("sel_start");
    QTest::addColumn<qint64>("exp_start");
    QTest::addColumn<int>("signals");
    // 0: a setter's full rebuild, 1: batch mode ended after the row width
    // changed, 2: the resize debounce.
    for (int path = 0; path < 3; ++path) {
        for (bool strip : {false, true}) {
            const QByteArray tag = QByteArray::number(path) + (strip ? " strip" : "");
            QTest::newRow(tag + " moves") << path << strip << qint64(5) << qint64(2) << 0;
            // One signal, unlike an ordinary refresh, which drops a selection without reporting
            // it: on these rebuild paths the loss is announced.
            QTest::newRow(tag + " falls off") << path << strip << qint64(1) << qint64(-1) << 1;
        }
    }
}

void TestDataView::rebuild_paths_move_selection_with_trims()
{
    QFETCH(int, path);
    QFETCH(bool, strip);
    QFETCH(qint64, sel_start);
    Fixture f(4, 10);
    f.view->set_strip_escapes(strip);
    // The debounce needs a window that is really on screen. The waits let the rebuilds that
    // showing it causes run out, so that the one watched later is the test's own.
    if (path == 2) {
        f.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
        QTRY_VERIFY(!f.probe.paint_suppressed());
        QTest::qWait(200);
    }
    f.add("abc");
    f.add("defg");
    f.add("hij");
    f.probe.set_selection(sel_start, sel_start + 2);
    QSignalSpy spy(f.view.get(), &DataView::selection_changed);
    // Fetched now, as the append below shifts the indices. For a start of 5 these are "fgh"; a
    // start inside the first entry has nothing to compare later.
    const QByteArray expected = sel_start >= 3 ? f.buffer.get_bytes_range(sel_start, sel_start + 3) : "";

    if (path == 1)
        f.view->set_batch_mode(true);
    // The resize comes before the append, so the trim arrives while the debounced rebuild is still
    // waiting.
    if (path == 2)
        f.view->resize(f.probe.width_for(3), f.view->height());
    f.buffer.append_raw(entry("klm")); // trims "abc"
    if (path != 0)
        f.view->refresh_data(); // ignored: batch mode, or a resize rebuild pending
    switch (path) {
    case 0:
        // Changes nothing about the lines of this data. No refresh has run since the trim, so it
        // is the setter's rebuild that has to notice the three lost bytes and move the selection.
        f.view->set_tx_newline(true);
        break;
    case 1:
        // The row width changes while batch mode holds everything back, so leaving it has to deal
        // with a new width and a trim in one rebuild.
        f.view->resize(f.probe.width_for(3), f.view->height());
        f.view->set_batch_mode(false);
        break;
    case 2:
        QTRY_VERIFY(!f.probe.paint_suppressed());
        break;
    }
    QTEST(std::get<0>(f.probe.selection()), "exp_start");
    QTEST(int(spy.count()), "signals");
    if (!expected.isEmpty()) {
        QByteArray now;
        for (qint64 d = std::get<0>(f.probe.selection()); d <= std::get<1>(f.probe.selection()); ++d)
            now.append(char(f.buffer.get_byte(f.probe.buf_index(d)).value));
        QCOMPARE(now, expected);
    }
}

void TestDataView::stripped_rebuild_keeps_selection_on_its_bytes_data()
{
    // A capped buffer (10 bytes) whose oldest chunk ended inside an escape
    // sequence and was then dropped: a rebuild reads the rest of that
    // sequence without its start.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<QList<QByteArray>>("later");
    QTest::addColumn<QByteArray>("copied"); // empty: the selection is gone
    // Once "ab\x1b[" is dropped the buffer starts with "1mcd". A rebuild can't tell that "1m"
    // ended a sequence and shows it, so "cd" moves two places to the right and the selection has
    // to follow.
    QTest::newRow("tail shown") << QList<QByteArray>{"ab\x1b[", "1mcd"} << QByteArray("cd")
                                << QList<QByteArray>{"ef", "gh"} << QByteArray("cd");
    // "\x1b[\x1b[" was one sequence; without its first ESC, "\x1b[A" is one.
    QTest::newRow("selected byte hidden") << QList<QByteArray>{"zz\x1b", "[\x1b[Ax"} << QByteArray("Ax")
                                          << QList<QByteArray>{"yy", "wvu"} << QByteArray();
}

void TestDataView::stripped_rebuild_keeps_selection_on_its_bytes()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, selected);
    QFETCH(QList<QByteArray>, later);
    QFETCH(QByteArray, copied);
    Fixture f(4, 10);
    f.view->set_strip_escapes(true);
    for (const QByteArray &c : chunks)
        f.add(c);
    // The position of the selected text is looked up among the shown bytes, so the tables need
    // only name the text and no indices.
    QByteArray shown;
    for (qint64 d = 0; d < f.probe.total(); ++d)
        shown.append(char(f.buffer.get_byte(f.probe.buf_index(d)).value));
    const qint64 at = shown.indexOf(selected);
    QVERIFY(at >= 0);
    f.probe.set_selection(at, at + selected.size() - 1);
    for (const QByteArray &c : later)
        f.add(c);
    f.view->copy_selection();
    // Ordinary refreshes keep the earlier reading of the cut sequence, so before the rebuild the
    // selection is intact in both rows.
    QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1(selected));

    QSignalSpy spy(f.view.get(), &DataView::selection_changed);
    // A known text on the clipboard makes it visible if the copy below writes nothing at all.
    QApplication::clipboard()->setText("before");
    f.view->set_newline_interval(3); // a full rebuild
    f.view->copy_selection();
    if (copied.isEmpty()) {
        // One of the selected bytes is hidden now, so the range no longer stands for what was
        // selected; it is dropped and reported instead of naming other bytes.
        QCOMPARE(std::get<0>(f.probe.selection()), -1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    } else {
        QCOMPARE(QApplication::clipboard()->text(), QString::fromLatin1(copied));
        QCOMPARE(spy.count(), 0);
    }
}

void TestDataView::clear_during_batch_then_regrowth_data()
{
    QTest::addColumn<bool>("strip");
    QTest::newRow("plain") << false;
    QTest::newRow("strip") << true;
}

void TestDataView::clear_during_batch_then_regrowth()
{
    QFETCH(bool, strip);
    Fixture f(8);
    f.view->set_strip_escapes(strip);
    f.view->set_newline_bytes({0x0a});
    f.add("ab\n\x1b[1mcd\n");
    f.probe.set_selection(0, 1);
    QSignalSpy spy(f.view.get(), &DataView::selection_changed);
    f.view->set_batch_mode(true);
    f.buffer.clear();
    // Now 19 bytes long, more than the 10 there were before. The view can't recognise the clear by
    // a smaller size, and anything kept from the old contents would mix with the new.
    f.buffer.append_raw(entry("0123456789\nABCDEFGH"));
    f.view->set_batch_mode(false);

    // A view that never saw the old contents shows what the lines must be.
    Fixture fresh(8);
    fresh.view->set_strip_escapes(strip);
    fresh.view->set_newline_bytes({0x0a});
    fresh.add("0123456789\nABCDEFGH");
    QCOMPARE(f.lines(), fresh.lines());
    QCOMPARE(f.probe.total(), 19);
    QCOMPARE(f.probe.buf_index(18), 18);
    // Indices 0 and 1 exist again, but they name different bytes, so the selection must go and its
    // loss be reported once.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(std::get<0>(f.probe.selection()), -1);
}

void TestDataView::batch_mode_defers_everything()
{
    Fixture f(4);
    // A low view, so that 21 rows don't fit and the scroll bar gets a range at the end.
    f.view->resize(f.view->width(), 100);
    f.add("abcd");
    f.view->set_batch_mode(true);
    for (int i = 0; i < 20; ++i) {
        f.buffer.append_raw(entry("efgh"));
        f.view->refresh_data();
    }
    QCOMPARE(f.lines(), QString("0,4"));
    // The scroll range is held back together with the lines; changing it alone would allow
    // scrolling to rows that don't exist yet.
    QCOMPARE(f.probe.scrollbar()->maximum(), 0);
    f.view->set_batch_mode(false);
    QCOMPARE(int(f.probe.lines().size()), 21);
    QVERIFY(f.probe.scrollbar()->maximum() > 0);
    // Autoscroll is on, so the view catches up to the end and not just to the new range.
    QCOMPARE(f.probe.scrollbar()->value(), f.probe.scrollbar()->maximum());
    // Switching off again still refreshes once.
    f.buffer.append_raw(entry("ijkl"));
    f.view->set_batch_mode(false);
    QCOMPARE(int(f.probe.lines().size()), 22);
}

void TestDataView::row_width_change_keeps_selection()
{
    Fixture f(4);
    f.add("abcdefghij");
    f.probe.set_selection(3, 7);
    QSignalSpy spy(f.view.get(), &DataView::selection_changed);
    // Qt holds back the resize event of a widget that isn't visible until it is shown. So
    // refresh_data itself has to notice the new width and rebuild.
    f.view->resize(f.probe.width_for(3), f.view->height());
    f.view->refresh_data();
    QCOMPARE(f.lines(), QString("0,3 3,3 6,3 9,1"));
    // The selection is kept in byte indices, not in rows and columns, so relaying the same bytes
    // at another width leaves it as it is.
    QCOMPARE(std::get<0>(f.probe.selection()), 3);
    QCOMPARE(std::get<1>(f.probe.selection()), 7);
    QCOMPARE(spy.count(), 0);
}

void TestDataView::settings_rebuild_and_merge()
{
    Fixture f(4);
    f.add("abcdefghij");
    // A format set naming none of the four changes nothing but still works.
    f.view->set_formats(QMap<QString, bool>{{"Other", true}});
    QCOMPARE(f.probe.active_formats(), QStringList{"ASCII"});
    // Negative interval and pause switch the rule off.
    f.view->set_newline_interval(-5);
    f.view->set_newline_pause(-5);
    QCOMPARE(f.lines(), QString("0,4 4,4 8,2"));
    // Time stamps take room: switching them off widens the row at once.
    {
        Fixture wide(40);
        wide.view->set_show_timestamp(true);
        // The stamp takes 16 character cells, and an ASCII byte takes one: 40 - 16 = 24.
        QCOMPARE(wide.probe.bytes_per_row(), 24);
        wide.view->set_show_timestamp(false);
        QCOMPARE(wide.probe.bytes_per_row(), 40);
    }

    QSignalSpy sel(f.view.get(), &DataView::selection_changed);
    QSignalSpy auto_spy(f.view.get(), &DataView::autoscroll_state_changed);
    f.view->set_buffer(&f.buffer);
    QCOMPARE(sel.count(), 0);
    f.probe.set_selection(1, 2);
    // Setting a buffer drops the selection even when it is the same buffer as before, and it is
    // reported only if there was one.
    f.view->set_buffer(&f.buffer);
    QCOMPARE(sel.count(), 1);
    f.view->set_autoscroll(false);
    f.view->set_autoscroll(true);
    // The signal stays silent when the state is set from code; whoever calls the setter knows the
    // state already.
    QCOMPARE(auto_spy.count(), 0);
}

// Random runs of settings, with trims and a selection pending: inside one
// scope they must leave the view exactly as applied one by one.
void TestDataView::deferred_scope_ends_as_setters_one_by_one()
{
    QRandomGenerator rng(1111);
    for (int round = 0; round < 30; ++round) {
        Fixture direct(6, 80), scoped(6, 80);
        QByteArray data;
        for (int i = 0; i < 100; ++i)
            data += "ab\n\x1b[1mc\r"[rng.bounded(10)];
        for (Fixture *f : {&direct, &scoped}) {
            f->add(data.left(60), 100.0);
            f->probe.set_selection(20, 30);
        }
        // The steps are drawn once and kept as functions, so that both views get exactly the same
        // calls. They capture by value because the drawn number is gone when they run.
        QList<std::function<void(DataView &)>> steps;
        for (int i = 0, n = 1 + int(rng.bounded(8)); i < n; ++i) {
            const int value = int(rng.bounded(4));
            switch (rng.bounded(9)) {
            case 0: steps << [=](DataView &v) { v.set_newline_bytes(value ? QSet<int>{0x0a} : QSet<int>{}); }; break;
            case 1: steps << [=](DataView &v) { v.set_newline_before_char(value & 1); }; break;
            case 2: steps << [=](DataView &v) { v.set_newline_interval(value * 2); }; break;
            // The entries lie 700 ms apart: 300 and 600 break between them, 900 does not and 0
            // switches the rule off.
            case 3: steps << [=](DataView &v) { v.set_newline_pause(value * 300); }; break;
            case 4: steps << [=](DataView &v) { v.set_combined_view(value & 1); }; break;
            case 5: steps << [=](DataView &v) { v.set_tx_newline(value & 2); }; break;
            case 6: steps << [=](DataView &v) { v.set_strip_escapes(value & 1); }; break;
            case 7: steps << [=](DataView &v) { v.set_formats(formats_of(value ? QStringList{"HEX"} : QStringList{"ASCII"})); }; break;
            default: steps << [=](DataView &v) { v.set_show_timestamp(value & 1); }; break;
            }
        }
        // Appends that trim arrive between the settings, refreshed or not.
        for (Fixture *f : {&direct, &scoped})
            f->buffer.append_raw(entry(data.mid(60), 100.7, DataSource::TX));
        for (const auto &step : steps)
            step(*direct.view);
        {
            // The scope rebuilds when it is destroyed. The braces end both before the comparison;
            // the inner one goes first and must leave the rebuild to the outer.
            DataView::DeferredRebuildScope outer(*scoped.view);
            DataView::DeferredRebuildScope inner(*scoped.view); // nesting: only the outermost rebuilds
            for (const auto &step : steps)
                step(*scoped.view);
            // A refresh asked for inside the scope must neither run early nor be lost in the
            // result.
            scoped.view->refresh_data();
        }
        direct.view->refresh_data();
        const QString ctx = QString::number(round);
        QVERIFY2(direct.lines() == scoped.lines(), qPrintable(ctx));
        QCOMPARE(scoped.probe.total(), direct.probe.total());
        QCOMPARE(scoped.probe.bytes_per_row(), direct.probe.bytes_per_row());
        QCOMPARE(scoped.probe.selection(), direct.probe.selection());
        QCOMPARE(scoped.probe.scroll_offset(), direct.probe.scroll_offset());
        // Comparing the painted image catches state that the probe values don't cover.
        QCOMPARE(scoped.view->grab().toImage(), direct.view->grab().toImage());
    }
}

void TestDataView::copy_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<int>("bits");
    QTest::addColumn<qint64>("sel_start");
    QTest::addColumn<qint64>("sel_end");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("text");
    const QByteArray abcr = hex("41420d");
    QTest::newRow("hex") << abcr << QStringList{"HEX"} << 8 << qint64(0) << qint64(2) << false << "41 42 0D";
    // The selection runs backwards, yet the text comes out in buffer order. Only the first active
    // format is copied, and CR, which has no glyph, becomes a hollow box.
    QTest::newRow("ascii") << abcr << QStringList{"ASCII", "HEX"} << 8 << qint64(2) << qint64(0) << false
                           << QString("AB") + QChar(0x25AF);
    // Numbers are padded to three places and joined by a blank, so columns stay aligned in the
    // pasted text.
    QTest::newRow("dec") << hex("07ff") << QStringList{"DEC", "BIN"} << 8 << qint64(0) << qint64(1) << false
                         << "  7 255";
    QTest::newRow("bin") << hex("05") << QStringList{"BIN"} << 8 << qint64(0) << qint64(0) << false
                         << "00000101";
    // Seven bits keep 0x7f of each byte: c1 becomes 41. The mask applies to the copied text as
    // well, not only to the display.
    QTest::newRow("mask hex") << hex("c1") << QStringList{"HEX"} << 7 << qint64(0) << qint64(0) << false << "41";
    QTest::newRow("mask ascii") << hex("c1") << QStringList{"ASCII"} << 7 << qint64(0) << qint64(0) << false
                                << "A";
    // Four bits leave a single hex digit, but the text keeps its two places.
    QTest::newRow("mask 4 bits") << hex("ff") << QStringList{"HEX"} << 4 << qint64(0) << qint64(0) << false
                                 << "0F";
    QTest::newRow("mask 12 bits is all") << hex("ff") << QStringList{"HEX"} << 12 << qint64(0) << qint64(0)
                                         << false << "FF";
    // A selection that reaches past the last byte is cut to what exists instead of failing.
    QTest::newRow("past the end") << abcr << QStringList{"HEX"} << 8 << qint64(1) << qint64(9) << false
                                  << "42 0D";
    // The selection counts shown bytes: 0 and 1 are A and B, and the sequence between them is left
    // out of the copy.
    QTest::newRow("stripped") << hex("411b5b316d42") << QStringList{"ASCII"} << 8 << qint64(0) << qint64(1)
                              << true << "AB";
}

void TestDataView::copy()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, formats);
    QFETCH(int, bits);
    QFETCH(qint64, sel_start);
    QFETCH(qint64, sel_end);
    QFETCH(bool, strip);
    Fixture f(8);
    f.view->set_formats(formats_of(formats));
    f.view->set_bitmask(bits);
    f.view->set_strip_escapes(strip);
    f.add(data);
    f.probe.set_selection(sel_start, sel_end);
    f.view->copy_selection();
    QTEST(QApplication::clipboard()->text(), "text");
}

void TestDataView::copy_without_selection_keeps_clipboard()
{
    Fixture f(8);
    f.add("abc");
    QApplication::clipboard()->setText("untouched");
    // With nothing selected the clipboard must stay as it is; writing an empty text would destroy
    // what the user copied before.
    f.view->copy_selection();
    QCOMPARE(QApplication::clipboard()->text(), QString("untouched"));
}

// While refreshing is held back the visible-index map still names bytes the
// buffer has dropped: the copy must not fail on them.
void TestDataView::copy_of_stale_stripped_selection_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("cleared") << true;
    QTest::newRow("trimmed past the map") << false;
}

void TestDataView::copy_of_stale_stripped_selection()
{
    QFETCH(bool, clear);
    Fixture f(8, 8);
    f.view->set_strip_escapes(true);
    f.add("abcdefgh");
    f.probe.set_selection(0, 7);
    // From here on the index map isn't updated any more, so it still holds the eight bytes that
    // the next step removes.
    f.view->set_batch_mode(true);
    if (clear)
        f.buffer.clear();
    else
        f.buffer.append_raw(entry("ij")); // drops the whole first entry
    QApplication::clipboard()->setText("untouched");
    QVERIFY_THROWS_NO_EXCEPTION(f.view->copy_selection());
    QCOMPARE(QApplication::clipboard()->text(), QString("untouched"));
}

void TestDataView::copy_before_the_refresh_of_a_trim_data()
{
    QTest::addColumn<bool>("strip");
    QTest::addColumn<qint64>("sel_start");
    QTest::addColumn<QString>("copied"); // empty: the selected bytes are gone
    QTest::addColumn<QByteArray>("appended");
    // The entry "i\x1b[0mjklmnop" starts at raw index 8. Unstripped, the three selected bytes are
    // i, ESC and "[", and ESC is copied as a hollow box.
    QTest::newRow("plain") << false << qint64(8) << QString::fromUtf8("i\u25AF[") << QByteArray("qrstuvwx");
    QTest::newRow("strip") << true << qint64(8) << "ijk" << QByteArray("qrstuvwx");
    // g and h are dropped, but the i they were selected with is still held. Nothing is copied
    // then, rather than a part of the selection.
    QTest::newRow("plain, dropped") << false << qint64(6) << "" << QByteArray("qrstuvwx");
    QTest::newRow("strip, dropped") << true << qint64(6) << "" << QByteArray("qrstuvwx");
    // Fewer bytes held than before: the selection lies past the new count.
    QTest::newRow("plain, at the end") << false << qint64(17) << "nop" << QByteArray("qr");
    QTest::newRow("strip, at the end") << true << qint64(13) << "nop" << QByteArray("qr");
}

void TestDataView::copy_before_the_refresh_of_a_trim()
{
    // The window refreshes its views once per frame: a copy in between must
    // still give the selected bytes after the cap dropped the oldest chunk.
    QFETCH(bool, strip);
    QFETCH(qint64, sel_start);
    QFETCH(QString, copied);
    QFETCH(QByteArray, appended);
    Fixture f(8, 20);
    f.view->set_strip_escapes(strip);
    f.add("abcdefgh");
    f.add("i\x1b[0mjklmnop");
    // Both entries together fill the cap of 20 exactly, so any further append pushes out the first
    // one.
    f.probe.set_selection(sel_start, sel_start + 2);
    f.buffer.append_raw(entry(appended)); // "abcdefgh" goes, no refresh yet
    QApplication::clipboard()->setText("untouched");
    f.view->copy_selection();
    QCOMPARE(QApplication::clipboard()->text(), copied.isEmpty() ? QString("untouched") : copied);
}

// Creates the QApplication that widgets and the clipboard need before it runs the slots.
QTEST_MAIN(TestDataView)
#include "tst_data_view.moc"
