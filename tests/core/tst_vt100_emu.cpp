/*
 * Drives a terminal emulator with byte streams and checks the resulting screen. Most tests build
 * an emulator of a few columns and rows, feed it escape sequences, and read back row text, single
 * cells, the cursor or the two scroll-back histories. Table-driven tests pair a _data slot, which
 * lists inputs and expected results, with the slot that fetches each row. The randomised tests
 * instead compare two routes to the same result: whole against split feeding, runs against single
 * characters, a range fill against single puts. They use fixed seeds, so a failure repeats on the
 * next run. Some tests go below the emulator and connect the parser to a screen or to a recording
 * listener.
 */
#include "core/vt100_emu.h"
#include "core/vt100_parser.h"
#include "core/vt100_screen.h"
#include "vt100_one_at_a_time.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using korvane::TerminalCell;
using korvane::VT100Emulator;

namespace {

// Keeps the ESC byte in a literal of its own. A hex escape swallows following hex digits, so
// writing a device reset as one literal would turn ESC and the letter c into a single escape. The
// argument is read up to its NUL, so a sequence with an embedded zero byte can't be built this
// way.
QByteArray esc(const char *rest)
{
    return QByteArray("\x1b") + rest;
}

// The text can hold fewer characters than the screen has columns, because a wide character fills
// two columns but appears once. Column checks therefore go through cell() instead of indexing this
// string.
QString row_text(const VT100Emulator &emu, int y)
{
    return emu.display().at(y);
}

// Takes x before y, the order of QPoint, while the buffer is indexed by row first.
TerminalCell cell(const VT100Emulator &emu, int x, int y)
{
    return emu.buffer()[y][x];
}

// Everything a reader can see, for comparing two emulators.
struct Snapshot {
    QStringList display;
    QPoint cursor;
    QList<QList<TerminalCell>> cells;
    QStringList history;
    qint64 bottom = 0;

    // Copies everything out through the public accessors, so the result stays comparable after the
    // emulator has moved on. Of the upper history it keeps text and foreground, of the lower one
    // just the number of lines.
    static Snapshot of(const VT100Emulator &emu)
    {
        Snapshot s;
        s.display = emu.display();
        s.cursor = emu.cursor();
        for (int y = 0; y < emu.rows(); ++y) {
            QList<TerminalCell> row;
            // Reads all columns, including ones never written, so a difference in default cells
            // shows as well.
            for (int x = 0; x < emu.cols(); ++x)
                row.append(emu.buffer()[y][x]);
            s.cells.append(row);
        }
        for (qint64 i = 0; i < emu.history_top().size(); ++i) {
            QString text;
            // A history line is read up to its own span, since it may be shorter or, after a
            // resize, longer than the screen is wide.
            for (int x = 0; x < emu.history_top()[i].span(); ++x)
                text += emu.history_top()[i][x].data + emu.history_top()[i][x].fg;
            s.history.append(text);
        }
        s.bottom = emu.history_bottom().size();
        return s;
    }
    // The defaulted comparison covers the fields member by member, so a field added here takes
    // part without further work, provided its type can be compared.
    bool operator==(const Snapshot &) const = default;
};

// Pieces drawn at random until the stream holds at least `size` bytes.
QByteArray random_stream(const QList<QByteArray> &pieces, QRandomGenerator &rng, qsizetype size)
{
    // The last piece is appended whole, so the stream may exceed the size by up to one piece less
    // a byte. The list must hold at least one non-empty piece, or the loop would not end.
    QByteArray stream;
    while (stream.size() < size)
        stream += pieces[rng.bounded(int(pieces.size()))];
    return stream;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending, so the two have to be renamed together.
class TstVt100Emu : public QObject {
    Q_OBJECT

private slots:
    void decoding_data();
    void decoding();
    void line_feed_and_resets();
    void scrollback_capture();
    void scrollback_region_and_reverse_index();
    void scrollback_clearing();
    void sgr_data();
    void sgr();
    void sgr_under_reverse_video();
    void direct_colours_churning_data();
    void direct_colours_churning();
    void wide_characters();
    void wide_halves_never_orphaned_data();
    void wide_halves_never_orphaned();
    void wide_character_at_the_edge_of_a_resize_data();
    void wide_character_at_the_edge_of_a_resize();
    void combining_marks();
    void autowrap();
    void control_functions_data();
    void control_functions();
    void deccolm_and_origin();
    void resize_moves_rows_and_clamps();
    void dirty_rows();
    void chunking_gives_same_screen();
    void runs_agree_with_one_character_at_a_time();
    void erase_fill_agrees_with_cell_by_cell();
    void hostile_streams_stay_bounded();
    void feed_some_stops_after_the_limit();
    void parser_parameters();
};

// Bytes (fed in the given chunks) against the text of row 0.
void TstVt100Emu::decoding_data()
{
    // Each list element becomes one feed() call, so the places where a row splits its bytes are
    // part of what it tests.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("row0");

    const QString rep(QChar(0xFFFD));
    QTest::newRow("utf-8 split across feeds") << QList<QByteArray>{"\xc3", "\xa9"} << QStringLiteral("é");
    QTest::newRow("lone FF") << QList<QByteArray>{"\xff"} << rep;
    // E2 82 is a valid start of a three-byte character and A can't continue it. The two bytes
    // together give one replacement character, and A is then read as itself.
    QTest::newRow("maximal subpart once") << QList<QByteArray>{"\xe2\x82" "A"} << rep + "A";
    // After ED, A0 is not an allowed second byte, so no two of these bytes form a valid beginning.
    // Each of the three is replaced alone, unlike the row above.
    QTest::newRow("surrogate encoding") << QList<QByteArray>{"\xed\xa0\x80"} << rep + rep + rep;
    QTest::newRow("four bytes split") << QList<QByteArray>{"\xf0\x9f", "\x98", "\x80"}
                                      << QString::fromUcs4(U"\U0001F600");
    // The carriage return cuts the character short and sends X to column 0, so X covers whatever
    // was drawn there for the incomplete bytes.
    QTest::newRow("control inside a character") << QList<QByteArray>{"\xe4\xb8", "\rX"} << QStringLiteral("X");
    QTest::newRow("ESC inside a character")
        << QList<QByteArray>{"\xe4" "\x1b[1mB"} << rep + "B";
    QTest::newRow("single-byte mode") << QList<QByteArray>{esc("%@") + "\xe9"} << QStringLiteral("é");
    QTest::newRow("back to utf-8")
        << QList<QByteArray>{esc("%@") + "\xe9" + esc("%G"), "\xc3\xa9"} << QStringLiteral("éé");
    // Selecting the line-drawing set and shifting with 0E has no effect while decoding UTF-8, so
    // both letters stay q. The row below shows the same set taking effect in single-byte mode.
    QTest::newRow("charsets ignored under utf-8") << QList<QByteArray>{esc("(0") + "q\x0eq"} << QStringLiteral("qq");
    QTest::newRow("line drawing in single-byte mode")
        << QList<QByteArray>{esc("%@") + esc("(0") + "lq" + esc("(B") + "q"} << QStringLiteral("┌─q");
    // C2 9B decodes to U+009B, which as a control would open a CSI sequence and take the b as its
    // final byte. That b must show up as text instead.
    QTest::newRow("C1 as utf-8 never placed") << QList<QByteArray>{"a\xc2\x9b" "b\xc2\x85"} << QStringLiteral("ab");
    // The length is given because the data contains a NUL, at which the plain constructor would
    // stop after the first letter.
    QTest::newRow("NUL and DEL ignored") << QList<QByteArray>{QByteArray("a\0b\x7f" "c", 5)} << QStringLiteral("abc");
    QTest::newRow("zero-width dropped") << QList<QByteArray>{"a\xe2\x80\x8b" "b"} << QStringLiteral("ab");
}

void TstVt100Emu::decoding()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, row0);
    VT100Emulator emu(10, 3);
    // One emulator takes all the chunks in turn, so an unfinished character has to survive from
    // one call to the next.
    for (const QByteArray &chunk : chunks)
        emu.feed(chunk);
    QCOMPARE(row_text(emu, 0).trimmed(), row0);
}

void TstVt100Emu::line_feed_and_resets()
{
    // A fresh emulator starts with new-line mode on: a bare line feed also returns to column 0, so
    // B lands under A.
    VT100Emulator emu;
    emu.feed("A\nB");
    QCOMPARE(cell(emu, 0, 1).data, QStringLiteral("B"));

    // With the mode off, a line feed keeps the column. A leaves the cursor in column 1, so B is
    // written at column 1 of the next row.
    emu.feed(esc("c") + "A\nB"); // a device reset turns the new-line mode off
    QCOMPARE(cell(emu, 1, 1).data, QStringLiteral("B"));
    QCOMPARE(cell(emu, 0, 1).data, QStringLiteral(" "));

    // A reset by the host differs from one sent by the device: it brings new-line mode back, and B
    // is in column 0 again.
    emu.reset();
    emu.feed("A\nB");
    QCOMPARE(cell(emu, 0, 1).data, QStringLiteral("B"));

    emu.feed(esc("c") + esc("[20h") + "\nC"); // the device may set it again
    QCOMPARE(cell(emu, 0, 1).data, QStringLiteral("C"));
}

void TstVt100Emu::scrollback_capture()
{
    VT100Emulator emu(80, 24);
    // Thirty line feeds on 24 rows: the first 23 move the cursor to the bottom row and the other 7
    // scroll, so line0 to line6 end in the history and line7 is on top.
    for (int i = 0; i < 30; ++i)
        emu.feed(QByteArray("line") + QByteArray::number(i) + "\n");
    QCOMPARE(emu.history_top().size(), 7);
    for (int i = 0; i < 7; ++i)
        QCOMPARE(emu.history_top()[i][4].data, QString::number(i).left(1));
    // Reading beyond what a line holds gives a default blank, so the value alone can't tell a gap
    // from a written space. contains() can.
    QCOMPARE(emu.history_top()[6][5].data, QStringLiteral(" ")); // "line6" has no column 5
    QVERIFY(!emu.history_top()[6].contains(5));
    QCOMPARE(row_text(emu, 0).trimmed(), QStringLiteral("line7"));

    // The third argument bounds the history. Ten lines on two rows scroll nine times, pushing out
    // 0 to 8, and a bound of 3 leaves 6, 7 and 8 with the oldest at index 0.
    VT100Emulator small(10, 2, 3);
    for (int i = 0; i < 10; ++i)
        small.feed(QByteArray::number(i) + "\n");
    QCOMPARE(small.history_top().size(), 3);
    QCOMPARE(small.history_top()[0][0].data, QStringLiteral("6"));
    QCOMPARE(small.history_top()[2][0].data, QStringLiteral("8"));

    // Lines that follow a reset reuse the cleared lines' storage: nothing of
    // the old text, colours or reverse video carries over, and the bound holds.
    small.feed(esc("[41m") + "wide-text\n" + esc("[?5h") + "x\n");
    // The device reset empties the history first. Of the two line feeds after it, the first moves
    // down to the bottom row and the second scrolls, so a is the one line captured.
    small.feed(esc("c") + "a\nb\n");
    QCOMPARE(small.history_top().size(), 1);
    QCOMPARE(small.history_top()[0][0].data, QStringLiteral("a"));
    QVERIFY(!small.history_top()[0].contains(1));
    QVERIFY(!small.history_top()[0].default_reverse());
    QCOMPARE(small.history_top()[0][0].bg, QStringLiteral("default"));
    // New-line mode is still off, so each digit lands one column further right. 0 goes to column 2
    // and 7 to column 9, which leaves the cursor at 10. The line feed keeps that column, so 8
    // wraps to column 0 of a fresh line. That line is the newest in the history after the 9, with
    // a span of 1.
    for (int i = 0; i < 10; ++i)
        small.feed(QByteArray::number(i) + "\n");
    QCOMPARE(small.history_top().size(), 3);
    QCOMPARE(small.history_top()[2][0].data, QStringLiteral("8"));
    QCOMPARE(small.history_top()[2].span(), 1);
}

void TstVt100Emu::scrollback_region_and_reverse_index()
{
    VT100Emulator emu(10, 6);
    // The region is rows 1 to 3 counted from 0. r1, r2 and r3 fill it, and the line feed after r3
    // at its bottom margin pushes out r1, leaving r2, r3 and r4 with the row above untouched.
    emu.feed("top\n" + esc("[2;4r") + esc("[2;1H") + "r1\nr2\nr3\nr4");
    // The region scrolled once; its top line left into the scroll-back.
    QCOMPARE(emu.history_top().size(), 1);
    QCOMPARE(emu.history_top()[0][1].data, QStringLiteral("1"));
    QCOMPARE(row_text(emu, 0).trimmed(), QStringLiteral("top"));
    QCOMPARE(row_text(emu, 3).trimmed(), QStringLiteral("r4"));

    // A reverse index on the region's top row scrolls the region down. The line falling off its
    // bottom, r4, goes to the lower history, and the upper one keeps its size.
    emu.feed(esc("[2;1H") + esc("M"));
    QCOMPARE(emu.history_bottom().size(), 1);
    QCOMPARE(emu.history_bottom()[0][1].data, QStringLiteral("4"));
    QCOMPARE(emu.history_top().size(), 1);

    // Erasing, deleting lines and scrolling by SU or SD never add to it.
    emu.feed(esc("[2J") + esc("[3M") + esc("[K") + esc("[r") + esc("[3S") + esc("[2T"));
    QCOMPARE(emu.history_bottom().size(), 1);
    QCOMPARE(emu.history_top().size(), 1);
}

void TstVt100Emu::scrollback_clearing()
{
    VT100Emulator emu(10, 2);
    emu.feed("a\nb\nc\n");
    QVERIFY(emu.history_top().size() > 0);
    emu.feed(esc("[3J"));
    QCOMPARE(emu.history_top().size(), 0);
    QCOMPARE(row_text(emu, 0), QString(10, ' ')); // erased like CSI 2 J

    // The cursor stands on row 1 after the last line feed. The first ESC M just moves it to row 0
    // and the next two scroll down, so both histories have been fed before the reset.
    emu.feed("a\nb\nc\n" + esc("M") + esc("M") + esc("M"));
    emu.reset();
    QCOMPARE(emu.history_top().size(), 0);
    QCOMPARE(emu.history_bottom().size(), 0);

    emu.feed("a\nb\nc\n" + esc("c"));
    QCOMPARE(emu.history_top().size(), 0);
}

void TstVt100Emu::sgr_data()
{
    // Expected colours are text, either a name or hex digits. Where a row expects red, blue or
    // bold to remain, the sequence must have left that attribute alone.
    QTest::addColumn<QByteArray>("sgr");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<bool>("bold");

    // Every row starts from bold on, fg red, bg blue.
    QTest::newRow("93 bright fg, bold kept") << QByteArray("93") << "brightyellow" << "blue" << true;
    QTest::newRow("105 bright bg") << QByteArray("105") << "red" << "brightmagenta" << true;
    QTest::newRow("30..37") << QByteArray("33") << "brown" << "blue" << true;
    QTest::newRow("40..47") << QByteArray("47") << "red" << "white" << true;
    QTest::newRow("39 / 49") << QByteArray("39;49") << "default" << "default" << true;
    // 196 - 16 = 180 = 5*36 + 0*6 + 0, so red is at its highest level and the others are zero:
    // ff0000.
    QTest::newRow("256 colours") << QByteArray("38;5;196") << "ff0000" << "blue" << true;
    // 76 - 16 = 60 = 1*36 + 4*6 + 0. Levels 1, 4 and 0 are 5f, d7 and 00.
    QTest::newRow("256 colours, cube") << QByteArray("48;5;76") << "red" << "5fd700" << true;
    // An index below 16 reads back as hex digits, whereas the direct code 33 gives the name brown.
    QTest::newRow("256 colours, named entry") << QByteArray("38;5;3") << "cdcd00" << "blue" << true;
    QTest::newRow("256 above 255") << QByteArray("38;5;300") << "red" << "blue" << true;
    QTest::newRow("256 n missing") << QByteArray("38;5") << "red" << "blue" << true;
    QTest::newRow("direct") << QByteArray("48;2;1;2;3") << "red" << "010203" << true;
    // Components aren't cut to 255; each is written with as many hex digits as it needs and at
    // least two. 256, 0 and 4095 give 100, 00 and fff, joined to 10000fff.
    QTest::newRow("direct above 255") << QByteArray("38;2;256;0;4095") << "10000fff" << "blue" << true;
    QTest::newRow("direct, two components") << QByteArray("38;2;1;2") << "red" << "blue" << true;
    // The 22 before it still takes effect. A 38 with nothing behind it is dropped without undoing
    // the codes already read.
    QTest::newRow("38 last") << QByteArray("22;38") << "red" << "blue" << false;
    // An unknown selector doesn't discard the rest of the list: 32 is still read as a code of its
    // own and gives green.
    QTest::newRow("unknown selector read on") << QByteArray("38;9;32") << "green" << "blue" << true;
    QTest::newRow("0 alone") << QByteArray("0") << "default" << "default" << false;
    QTest::newRow("no parameters") << QByteArray("") << "default" << "default" << false;
    // A zero resets at its place in the list. The 32 before it is lost, while the 44 after it
    // applies.
    QTest::newRow("0 inside a list") << QByteArray("32;0;44") << "default" << "blue" << false;
    QTest::newRow("unknown codes ignored") << QByteArray("2;8;66;999") << "red" << "blue" << true;
    QTest::newRow("22 bold off") << QByteArray("22") << "red" << "blue" << false;
}

void TstVt100Emu::sgr()
{
    QFETCH(QByteArray, sgr);
    QFETCH(QString, fg);
    QFETCH(QString, bg);
    QFETCH(bool, bold);
    VT100Emulator emu(10, 2);
    // Sets the common starting attributes, then the row's codes, and prints X so that the result
    // can be read from a cell.
    emu.feed(esc("[1;31;44m") + esc("[") + sgr + "mX");
    const TerminalCell c = cell(emu, 0, 0);
    QCOMPARE(c.fg, fg);
    QCOMPARE(c.bg, bg);
    QCOMPARE(c.bold, bold);

    // The flag pairs on and off.
    emu.feed(esc("[0;3;4;5;7;9mY") + esc("[23;24;25;27;29mZ"));
    const TerminalCell on = cell(emu, 1, 0);
    QVERIFY(on.italics && on.underscore && on.blink && on.reverse && on.strikethrough);
    const TerminalCell off = cell(emu, 2, 0);
    QVERIFY(!off.italics && !off.underscore && !off.blink && !off.reverse && !off.strikethrough);

    // Erased cells take the current attributes.
    emu.feed(esc("[42m") + esc("[2;1H") + esc("[K"));
    QCOMPARE(cell(emu, 5, 1).bg, QStringLiteral("green"));
    QCOMPARE(cell(emu, 5, 1).data, QStringLiteral(" "));
    // Erased cells are stored with their colours. If they were left as gaps, the green background
    // would be lost.
    QVERIFY(emu.buffer()[1].contains(5));
}

void TstVt100Emu::direct_colours_churning_data()
{
    QTest::addColumn<int>("run");     // characters a colour pair covers
    QTest::addColumn<QString>("text"); // what each character is
    QTest::addColumn<bool>("wide");   // components above 255 in every other colour

    // With a run of 1, each of the 20 cells has its own pair of colours, the most a line of this
    // width can need at once.
    QTest::newRow("a colour a cell") << 1 << QStringLiteral("x") << false;
    QTest::newRow("runs of one colour") << 5 << QStringLiteral("x") << false;
    QTest::newRow("wide characters") << 2 << QStringLiteral("漢") << false;
    // 20 columns in runs of 3 make seven groups, the last cut to two cells. The second, fourth and
    // sixth use a red component above 255.
    QTest::newRow("above 255 mixed in") << 3 << QStringLiteral("x") << true;
}

// A line rewritten again and again with colours it has not held keeps
// every cell's colours exact while it makes room for new ones.
void TstVt100Emu::direct_colours_churning()
{
    QFETCH(int, run);
    QFETCH(QString, text);
    QFETCH(bool, wide);
    const int cols = 20;
    const int width = text == QLatin1String("x") ? 1 : 2;
    VT100Emulator emu(cols, 2);
    // Pads to the given number of digits but doesn't shorten, so a value above 255 keeps its third
    // digit.
    auto hex = [](quint32 v, int digits) { return QString::number(v, 16).rightJustified(digits, u'0'); };
    for (int pass = 0; pass < 40; ++pass) {
        // Returns to the top left, so each pass overwrites row 0. The line then fills exactly 20
        // columns and the cursor waits at the edge, so nothing scrolls.
        QByteArray line = esc("[H");
        QStringList fgs, bgs;
        for (int x = 0; x < cols; x += run * width) {
            // n differs for each pass and column, and b carries the pass number, so no foreground
            // returns from an earlier pass. The line has to make room for new colours without
            // disturbing those still in use.
            const quint32 n = quint32(pass * cols + x);
            const bool big = wide && (x / (run * width)) % 2 == 1;
            // In the row with large components, pass 2 and column 3 give n = 43: r = 256 + 43 =
            // 299, g = 301 & 255 = 45, b = 2. The foreground reads 12b2d02 and the background
            // 2d022b.
            const quint32 r = big ? 256 + n : n & 0xFF, g = (n * 7) & 0xFF, b = pass & 0xFF;
            line += esc("[38;2;" + QByteArray::number(r) + ";" + QByteArray::number(g) + ";" +
                        QByteArray::number(b) + ";48;2;" + QByteArray::number(g) + ";" + QByteArray::number(b) +
                        ";" + QByteArray::number(n % 251) + "m");
            const QString fg = hex(r, 2) + hex(g, 2) + hex(b, 2);
            const QString bg = hex(g, 2) + hex(b, 2) + hex(n % 251, 2);
            // Stops at the right edge. A character more would wrap to row 1, and row 0 would no
            // longer be the only row to check.
            for (int k = 0; k < run && x + k * width < cols; ++k) {
                line += text.toUtf8();
                // Both halves of a wide character report its colours, so the expected lists get
                // one entry per column, not per character.
                for (int h = 0; h < width; ++h) {
                    fgs << fg;
                    bgs << bg;
                }
            }
        }
        emu.feed(line);
        for (int x = 0; x < cols; ++x) {
            const TerminalCell c = cell(emu, x, 0);
            QCOMPARE(c.fg, fgs.at(x));
            QCOMPARE(c.bg, bgs.at(x));
        }
        // The same colours read back through the line's pen.
        const korvane::ScreenLine &l = emu.buffer()[0];
        for (int x = 0; x < cols; ++x) {
            const korvane::Pen pen = l.pen_of(x);
            // A pen can't hold a colour with large components in fg itself. The kind then says
            // Wide and the components are taken from fg_wide, so a reader has to test the kind
            // first.
            const QString fg = pen.fg.kind() == korvane::TermColor::Kind::Wide ? korvane::wide_color_text(pen.fg_wide)
                                                                                : korvane::color_text(pen.fg);
            QCOMPARE(fg, fgs.at(x));
        }
    }
}

void TstVt100Emu::sgr_under_reverse_video()
{
    VT100Emulator emu(10, 2);
    emu.feed("a" + esc("[?5h"));
    QVERIFY(cell(emu, 5, 1).reverse); // the default cell
    QVERIFY(cell(emu, 0, 0).reverse);
    // Resetting the attributes while the whole screen is reversed must not make new text plain: b
    // has to be reversed like its neighbours.
    emu.feed(esc("[0mb"));
    QVERIFY(cell(emu, 1, 0).reverse);
    // Turning the mode off changes cells already written as well as untouched ones, without any of
    // them being printed again.
    emu.feed(esc("[?5l"));
    QVERIFY(!cell(emu, 5, 1).reverse);
    QVERIFY(!cell(emu, 0, 0).reverse);
}

void TstVt100Emu::wide_characters()
{
    VT100Emulator emu(10, 3);
    emu.feed("漢");
    QCOMPARE(cell(emu, 0, 0).data, QStringLiteral("漢"));
    // The right half is a cell with empty text. Display skips it, which is why the row below
    // counts one character and eight blanks for ten columns.
    QCOMPARE(cell(emu, 1, 0).data, QString());
    QCOMPARE(emu.cursor(), QPoint(2, 0));
    QCOMPARE(row_text(emu, 0), QStringLiteral("漢") + QString(8, ' '));

    // A wide character addressed to the last column is placed there without a right half, and the
    // cursor waits at column 10. The next character then wraps, so x ends on row 1.
    emu.feed(esc("[1;10H") + "字");
    QCOMPARE(cell(emu, 9, 0).data, QStringLiteral("字"));
    QCOMPARE(emu.cursor(), QPoint(10, 0));
    QCOMPARE(row_text(emu, 0).size(), 9); // the last column's wide character stands alone
    emu.feed("x");
    QCOMPARE(emu.cursor(), QPoint(1, 1));

    // Without auto-wrap a wide character on a 1-column screen stays in column 0.
    VT100Emulator narrow(1, 2);
    narrow.feed(esc("[?7l") + "漢字");
    QCOMPARE(cell(narrow, 0, 0).data, QStringLiteral("字"));
    QCOMPARE(narrow.cursor(), QPoint(1, 0));
    VT100Emulator nowrap(4, 2);
    // Without wrapping, a wide character at the edge steps back to the last two columns. It
    // replaces c and d instead of being cut.
    nowrap.feed(esc("[?7l") + "abcd漢");
    QCOMPARE(row_text(nowrap, 0), QStringLiteral("ab漢"));
}

// A write over either half blanks the other, so display never loses a row
// and no half hides text.
void TstVt100Emu::wide_halves_never_orphaned_data()
{
    // The two characters fill columns 0 to 3. The sequences count columns from 1, so [2G is column
    // 1, the right half of the first.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("row0");
    QTest::newRow("narrow over left half") << QByteArray("漢字" "\x1b[1Gx") << QStringLiteral("x 字  ");
    QTest::newRow("narrow over right half") << QByteArray("漢字" "\x1b[2Gx") << QStringLiteral(" x字  ");
    // Writing at column 1 covers the first character's right half and the second one's left half,
    // so columns 0 and 3 both turn blank.
    QTest::newRow("wide across two") << QByteArray("漢字" "\x1b[2G仮") << QStringLiteral(" 仮   ");
    QTest::newRow("erase right half") << QByteArray("漢字" "\x1b[4G\x1b[1X") << QStringLiteral("漢    ");
    // Erasing to the line start includes the cursor's cell, column 2. That takes the second
    // character's left half, and its right half in column 3 has to go too.
    QTest::newRow("erase to line start") << QByteArray("漢字" "\x1b[3G\x1b[1K") << QStringLiteral("    ");
    QTest::newRow("delete a left half") << QByteArray("漢字" "\x1b[1G\x1b[P") << QStringLiteral("  字   ");
    QTest::newRow("insert inside") << QByteArray("漢字" "\x1b[2G\x1b[@") << QStringLiteral("  字  ");
    // Inserting at column 1 splits the first character, and both its halves become blank. The
    // second moves right undamaged to columns 3 and 4.
    QTest::newRow("insert mode inside") << QByteArray("漢字" "\x1b[2G\x1b[4hx") << QStringLiteral(" x 字  ");
}

void TstVt100Emu::wide_halves_never_orphaned()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, row0);
    VT100Emulator emu(8, 2);
    emu.feed(input);
    QCOMPARE(emu.display().size(), 2);
    QCOMPARE(row_text(emu, 0).trimmed(), row0.trimmed());
    for (int x = 0; x < emu.cols(); ++x) {
        // Empty text is legal just for a right half, so the cell to its left must be marked wide.
        // Column 0 can't be one.
        if (cell(emu, x, 0).data.isEmpty())
            QVERIFY2(x > 0 && emu.buffer()[0].raw(x - 1).wide, qPrintable(QString::number(x)));
    }
}

// A wide character whose right half a narrower pane cut off, or that stood
// alone in the last column, gains room when the pane widens again: what is
// later written beside it must show, not hide behind its left half.
void TstVt100Emu::wide_character_at_the_edge_of_a_resize_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("narrow_to");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("row0");
    // The character fills columns 6 and 7. Narrowing to 7 removes column 7, widening gives it
    // back, and x is written there: the left half in column 6 must turn blank so that x is seen.
    QTest::newRow("right half cut, text beside") << QByteArray("\x1b[1;7H漢") << 7 << QByteArray("\x1b[1;8Hx")
                                                 << QStringLiteral("       x");
    QTest::newRow("right half cut, accent beside") << QByteArray("\x1b[1;7H漢") << 7 << QByteArray("\x1b[1;8Hé")
                                                   << QStringLiteral("       é");
    // The narrowing removes the second character. The new one starts at column 5, the right half
    // of the first, so column 4 is blanked and the row reads ab, three blanks, then the new
    // character.
    QTest::newRow("right half cut, wide beside") << QByteArray("ab\x1b[1;5H漢字") << 6 << QByteArray("\x1b[1;6H仮")
                                                 << QStringLiteral("ab   仮");
    QTest::newRow("alone in the last column") << QByteArray("\x1b[1;6H漢") << 6 << QByteArray("\x1b[1;7Hyz")
                                              << QStringLiteral("      yz");
    QTest::newRow("wide still whole when nothing follows") << QByteArray("\x1b[1;7H漢") << 7 << QByteArray()
                                                           << QStringLiteral("      漢");
}

void TstVt100Emu::wide_character_at_the_edge_of_a_resize()
{
    QFETCH(QByteArray, before);
    QFETCH(int, narrow_to);
    QFETCH(QByteArray, after);
    QFETCH(QString, row0);
    VT100Emulator emu(8, 2);
    emu.feed(before);
    // The narrowing may cut a right half off, and the widening back to 8 makes the column
    // available again. Both must happen before the later text is fed.
    emu.resize(narrow_to, 2);
    emu.resize(8, 2);
    emu.feed(after);
    QCOMPARE(row_text(emu, 0).trimmed(), row0.trimmed());
    // A left half is followed by its right half and by nothing else.
    for (int x = 1; x < emu.cols(); ++x) {
        // Looks at the stored flag, not the text: beside a left half, the next column is either
        // not held at all or a right half with empty text.
        if (emu.buffer()[0].raw(x - 1).wide)
            QVERIFY2(!emu.buffer()[0].contains(x) || cell(emu, x, 0).data.isEmpty(), qPrintable(QString::number(x)));
    }
}

void TstVt100Emu::combining_marks()
{
    VT100Emulator emu(4, 3);
    // The mark joins the cell before the cursor, and the two compose into a single character. The
    // cursor doesn't move.
    emu.feed("e\xcc\x81");
    QCOMPARE(cell(emu, 0, 0).data, QStringLiteral("é"));
    QCOMPARE(emu.cursor(), QPoint(1, 0));

    emu.feed("q\xcc\x81\xcc\xa3"); // no precomposed form: several code points, NFC order
    QCOMPARE(cell(emu, 1, 0).data, QStringLiteral("q\u0323\u0301"));

    emu.feed("漢\xcc\x81"); // joins the wide character, not its right half
    QCOMPARE(cell(emu, 2, 0).data, QStringLiteral("漢\u0301"));
    QCOMPARE(cell(emu, 3, 0).data, QString());
    QCOMPARE(emu.cursor(), QPoint(4, 0));

    emu.feed("\r\n\xcc\x88"); // column 0: the last cell of the line above
    QCOMPARE(cell(emu, 2, 0).data, QStringLiteral("漢\u0301\u0308"));

    VT100Emulator top(4, 2);
    // In the top left corner there is neither a cell to the left nor a line above, so the mark is
    // dropped and the screen stays blank.
    top.feed("\xcc\x81");
    QCOMPARE(row_text(top, 0), QStringLiteral("    "));

    // At most 16 marks per cell.
    VT100Emulator many(4, 2);
    QByteArray marks = "q";
    for (int i = 0; i < 40; ++i)
        marks += "\xcc\x81";
    many.feed(marks);
    // One base letter and 16 marks make 17. The letter q has no composed form with this accent, so
    // no mark is absorbed into it.
    QCOMPARE(cell(many, 0, 0).data.size(), 17);
}

void TstVt100Emu::autowrap()
{
    VT100Emulator emu(80, 3);
    emu.feed(QByteArray(80, 'a'));
    // A full row leaves the cursor at 80, one past the last column. The wrap happens when the next
    // character arrives, not before, so a row that is exactly filled doesn't scroll.
    QCOMPARE(emu.cursor(), QPoint(80, 0));
    emu.feed("b");
    QCOMPARE(cell(emu, 0, 1).data, QStringLiteral("b"));
    QCOMPARE(emu.cursor(), QPoint(1, 1));

    // Without wrapping, the characters from the 80th on overwrite the last column one after
    // another, so d replaces the last c.
    emu.feed(esc("[?7l") + esc("[3;1H") + QByteArray(85, 'c') + "d");
    QCOMPARE(row_text(emu, 2), QString(79, 'c') + "d");
    QCOMPARE(emu.cursor(), QPoint(80, 2));
    emu.feed("漢");
    QCOMPARE(row_text(emu, 2), QString(78, 'c') + "漢");
}

void TstVt100Emu::control_functions_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QPoint>("cursor");

    // There is no line feed after the fourth row, so nothing scrolls, and a test that doesn't move
    // the cursor finds it at column 6 of row 3.
    const QByteArray fill = "abcdef\r\nghijkl\r\nmnopqr\r\nstuvwx";
    auto rows = [](std::initializer_list<const char *> r) {
        QStringList out;
        for (const char *s : r)
            out << QString::fromUtf8(s);
        return out;
    };
    QTest::newRow("CUP and text") << QByteArray("\x1b[2;3HX") << rows({"      ", "  X   ", "      ", "      "}) << QPoint(3, 1);
    QTest::newRow("CUP clamps") << QByteArray("\x1b[99;99H") << rows({"      ", "      ", "      ", "      "}) << QPoint(5, 3);
    // From (1,1): nine up stops at row 0, three right gives column 4, nine left stops at 0 and two
    // down gives row 2.
    QTest::newRow("relative moves clamp")
        << QByteArray("\x1b[2;2H\x1b[9A\x1b[3C\x1b[9D\x1b[2B") << rows({"      ", "      ", "      ", "      "}) << QPoint(0, 2);
    QTest::newRow("ED 0") << fill + "\x1b[2;3H\x1b[J" << rows({"abcdef", "gh    ", "      ", "      "}) << QPoint(2, 1);
    // The erased part includes the cursor's own cell, so three columns go blank with the cursor at
    // column 2. Erasing to the end includes it as well.
    QTest::newRow("ED 1") << fill + "\x1b[2;3H\x1b[1J" << rows({"      ", "   jkl", "mnopqr", "stuvwx"}) << QPoint(2, 1);
    QTest::newRow("EL 2") << fill + "\x1b[2;3H\x1b[2K" << rows({"abcdef", "      ", "mnopqr", "stuvwx"}) << QPoint(2, 1);
    QTest::newRow("ICH") << fill + "\x1b[1;2H\x1b[2@" << rows({"a  bcd", "ghijkl", "mnopqr", "stuvwx"}) << QPoint(1, 0);
    QTest::newRow("DCH") << fill + "\x1b[1;2H\x1b[2P" << rows({"adef  ", "ghijkl", "mnopqr", "stuvwx"}) << QPoint(1, 0);
    QTest::newRow("ECH") << fill + "\x1b[1;2H\x1b[2X" << rows({"a  def", "ghijkl", "mnopqr", "stuvwx"}) << QPoint(1, 0);
    // Inserting and deleting lines moves the cursor to column 0, while the scrolling rows further
    // down leave it where it was.
    QTest::newRow("IL") << fill + "\x1b[2;3H\x1b[L" << rows({"abcdef", "      ", "ghijkl", "mnopqr"}) << QPoint(0, 1);
    QTest::newRow("DL") << fill + "\x1b[2;3H\x1b[2M" << rows({"abcdef", "stuvwx", "      ", "      "}) << QPoint(0, 1);
    // ncurses sends these for xterm (indn, rin) to scroll a list by several lines.
    QTest::newRow("SU") << fill + "\x1b[2;3H\x1b[2S" << rows({"mnopqr", "stuvwx", "      ", "      "}) << QPoint(2, 1);
    QTest::newRow("SD") << fill + "\x1b[2;3H\x1b[T" << rows({"      ", "abcdef", "ghijkl", "mnopqr"}) << QPoint(2, 1);
    // Scrolling works on the region even with the cursor below it, and neither the cursor nor the
    // rows outside the region change.
    QTest::newRow("SU inside region")
        << fill + "\x1b[2;3r\x1b[4;5H\x1b[S" << rows({"abcdef", "mnopqr", "      ", "stuvwx"}) << QPoint(4, 3);
    // A count larger than the region, here 9 for two rows, just empties the region.
    QTest::newRow("SD inside region")
        << fill + "\x1b[2;3r\x1b[4;5H\x1b[9T" << rows({"abcdef", "      ", "      ", "stuvwx"}) << QPoint(4, 3);
    // With a region of rows 0 to 2, the line inserted at row 1 pushes out the region's last row,
    // and the row below stays.
    QTest::newRow("IL inside region") << fill + "\x1b[1;3r\x1b[2;1H\x1b[L" << rows({"abcdef", "      ", "ghijkl", "stuvwx"}) << QPoint(0, 1);
    QTest::newRow("insert mode") << QByteArray("abc\x1b[1G\x1b[4hXY\x1b[4lZ") << rows({"XYZbc ", "      ", "      ", "      "}) << QPoint(3, 0);
    // Without a stop ahead, a tab goes to the last column, so A lands in column 5. The stop then
    // set at column 1 catches the second tab for B. After all stops are cleared, the third tab
    // reaches column 5 again and C replaces A.
    QTest::newRow("tabs") << QByteArray("\tA\x1b[1;2H\x1bH\x1b[1G\tB\x1b[3g\x1b[1G\tC") << rows({" B   C", "      ", "      ", "      "}) << QPoint(6, 0);
    QTest::newRow("BS and CR") << QByteArray("abc\b\bX\rY") << rows({"YXc   ", "      ", "      ", "      "}) << QPoint(1, 0);
    QTest::newRow("save and restore cursor") << QByteArray("\x1b[2;2H\x1b[31m\x1b" "7\x1b[4;4H\x1b[0m\x1b" "8X") << rows({"      ", " X    ", "      ", "      "}) << QPoint(2, 1);
    QTest::newRow("alignment test") << QByteArray("\x1b#8") << rows({"EEEEEE", "EEEEEE", "EEEEEE", "EEEEEE"}) << QPoint(0, 0);
    // Two index moves take the cursor from row 1 to row 3 and keep column 1. X advances it to
    // column 2, and two reverse moves bring it back to row 1, where Y is written.
    QTest::newRow("index and reverse index") << QByteArray("\x1b[2;2H\x1b" "D\x1b" "DX\x1b" "M\x1b" "MY") << rows({"      ", "  Y   ", "      ", " X    "}) << QPoint(3, 1);
    // The carriage return runs at once, in the middle of the sequence, and the sequence then goes
    // on to collect its 2. From column 0 that moves right to column 2.
    QTest::newRow("C0 inside CSI executes") << QByteArray("ab\x1b[\r2CX") << rows({"abX   ", "      ", "      ", "      "}) << QPoint(3, 0);
    // The 18 byte ends the sequence without running it, so the C after it is ordinary text.
    QTest::newRow("CAN aborts") << QByteArray("\x1b[2\x18" "CX") << rows({"CX    ", "      ", "      ", "      "}) << QPoint(2, 0);
    QTest::newRow("ESC restarts") << QByteArray("\x1b[3\x1b[2CX") << rows({"  X   ", "      ", "      ", "      "}) << QPoint(3, 0);
    QTest::newRow("private marker ignored") << fill + "\x1b[?2J" << rows({"abcdef", "ghijkl", "mnopqr", "stuvwx"}) << QPoint(6, 3);
    QTest::newRow("sub-parameters ignored") << QByteArray("\x1b[4:3mX\x1b[2:1HY") << rows({"XY    ", "      ", "      ", "      "}) << QPoint(2, 0);
    QTest::newRow("intermediates ignored") << QByteArray("\x1b[2 qX\x1b[!pY") << rows({"XY    ", "      ", "      ", "      "}) << QPoint(2, 0);
    // A sequence with more parameters than its function takes is dropped whole, not run with the
    // first ones: neither H with three nor A with two moves the cursor.
    QTest::newRow("too many parameters") << QByteArray("\x1b[1;2;3HX\x1b[2;2AY") << rows({"XY    ", "      ", "      ", "      "}) << QPoint(2, 0);
    QTest::newRow("queries get no reply") << QByteArray("\x1b[c\x1b[6n\x1b[5nX") << rows({"X     ", "      ", "      ", "      "}) << QPoint(1, 0);
    QTest::newRow("OSC title consumed") << QByteArray("\x1b]0;hello\x07X\x1b]2;t\x1b\\Y") << rows({"XY    ", "      ", "      ", "      "}) << QPoint(2, 0);
    QTest::newRow("DCS consumed") << QByteArray("\x1bP1$qm\x1b\\X\x1b_apc\x1b\\Y") << rows({"XY    ", "      ", "      ", "      "}) << QPoint(2, 0);
    QTest::newRow("REP") << QByteArray("ab\x1b[3b") << rows({"abbbb ", "      ", "      ", "      "}) << QPoint(5, 0);
    QTest::newRow("REP wraps") << QByteArray("ab\x1b[7b") << rows({"abbbbb", "bbb   ", "      ", "      "}) << QPoint(3, 1);
    // The repeats obey the wrap mode. Seven more letters after ab pile up in the last column, and
    // c then replaces the last of them.
    QTest::newRow("REP without wrap")
        << QByteArray("\x1b[?7lab\x1b[7bc") << rows({"abbbbc", "      ", "      ", "      "}) << QPoint(6, 0);
    // In insert mode each repeat moves the rest of the line as typed text would, so b and c end at
    // columns 4 and 5.
    QTest::newRow("REP inserts") << QByteArray("abc\x1b[1;2H\x1b[4hX\x1b[2b")
                                 << rows({"aXXXbc", "      ", "      ", "      "}) << QPoint(4, 0);
    QTest::newRow("REP of a wide character")
        << QByteArray("\xe6\xbc\xa2\x1b[2b") << rows({"漢漢漢", "      ", "      ", "      "}) << QPoint(6, 0);
    QTest::newRow("CHA and VPA") << QByteArray("\x1b[3d\x1b[4GX") << rows({"      ", "      ", "   X  ", "      "}) << QPoint(4, 2);
}

void TstVt100Emu::control_functions()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, rows);
    QFETCH(QPoint, cursor);
    VT100Emulator emu(6, 4);
    emu.feed(input);
    // Rows are compared without trimming, so the blanks in the expected text count, and all six
    // columns must be written out.
    QCOMPARE(emu.display(), rows);
    QCOMPARE(emu.cursor(), cursor);
}

void TstVt100Emu::deccolm_and_origin()
{
    VT100Emulator emu(80, 5);
    // Switching the column count also clears the screen and takes the cursor to the top left, in
    // both directions.
    emu.feed("x" + esc("[?3h"));
    QCOMPARE(emu.cols(), 132);
    QCOMPARE(emu.cursor(), QPoint(0, 0));
    QCOMPARE(row_text(emu, 0).trimmed(), QString());
    emu.feed("y" + esc("[?3l"));
    QCOMPARE(emu.cols(), 80);
    QCOMPARE(row_text(emu, 0).trimmed(), QString());

    // Origin mode: positions count from the region's top and stay inside it.
    emu.feed(esc("[2;4r") + esc("[?6h") + esc("[1;1HA") + esc("[9;1HB"));
    QCOMPARE(cell(emu, 0, 1).data, QStringLiteral("A"));
    // Row 9 lies beyond the region, so it is held to the region's last row, which is 3 counted
    // from 0.
    QCOMPARE(cell(emu, 0, 3).data, QStringLiteral("B"));
}

void TstVt100Emu::resize_moves_rows_and_clamps()
{
    VT100Emulator emu(80, 24);
    for (int i = 0; i < 24; ++i)
        emu.feed(QByteArray("row") + QByteArray::number(i) + (i < 23 ? "\n" : ""));
    // Saves the cursor at column 69 of row 23, a place neither of the later sizes has. Restoring
    // it near the end shows what the resizes made of it.
    emu.feed(esc("[24;70H") + esc("7") + "漢字x");
    const qint64 history = emu.history_top().size();
    emu.resize(80, 20);
    QCOMPARE(emu.rows(), 20);
    // Going from 24 to 20 rows gives up four at the top, where the oldest text is, so the row with
    // the cursor stays at the bottom.
    QCOMPARE(row_text(emu, 0).trimmed(), QStringLiteral("row4"));
    QCOMPARE(row_text(emu, 19).left(5), QStringLiteral("row23"));
    // The rows given up are scrolled into the scroll-back.
    QCOMPARE(emu.history_top().size(), history + 4);
    QCOMPARE(emu.history_top()[history + 3].cell(0).data + emu.history_top()[history + 3].cell(3).data,
             QStringLiteral("r3"));
    QCOMPARE(emu.cursor().y(), 19);

    // Narrower: screen lines lose the cut columns; the scroll-back keeps them.
    emu.feed(esc("[1;1H") + QByteArray(80, 'w') + esc("[20;1H") + "\n");
    // The line feed on the last row has just scrolled the row of 80 letters away, so it is the
    // newest history line when the screen is narrowed.
    const qint64 before = emu.history_top().size();
    QVERIFY(before > 0);
    QCOMPARE(emu.history_top()[before - 1].span(), 80);
    emu.resize(10, 20);
    QCOMPARE(emu.history_top()[before - 1].span(), 80);
    QVERIFY(emu.buffer()[0].span() <= 10);
    QVERIFY(emu.cursor().x() <= 9);
    emu.feed(esc("8") + "Q"); // the saved cursor was clamped too
    // The saved position had become column 9 of row 19, and writing Q there leaves the cursor at
    // 10, one past the edge.
    QCOMPARE(emu.cursor(), QPoint(10, 19));
    emu.feed("\tW");

    // Sizes are clamped; an unchanged size marks nothing.
    emu.resize(100000, 0);
    QCOMPARE(emu.cols(), korvane::Screen::MAX_COLS);
    QCOMPARE(emu.rows(), 1);
    (void)emu.dirty();
    // Both requests are clamped to the size already in use, so nothing may be marked. The dirty
    // rows were collected just before, otherwise marks from the first resize would still be
    // reported.
    emu.resize(100000, -5);
    QVERIFY(emu.dirty().isEmpty());
}

void TstVt100Emu::dirty_rows()
{
    VT100Emulator emu(10, 5);
    (void)emu.dirty();
    emu.feed("a\nb");
    // Reading the set also empties it, which is why the next call finds nothing. A caller must
    // keep the result of the one call.
    QCOMPARE(emu.dirty(), (QSet<int>{0, 1}));
    QVERIFY(emu.dirty().isEmpty());
    emu.reset();
    QCOMPARE(emu.dirty().size(), 5);
}

// Any chunking of a stream gives exactly the screen of feeding it whole.
void TstVt100Emu::chunking_gives_same_screen()
{
    // Some pieces are incomplete or invalid on their own, such as the two bytes E2 82, so the
    // meaning of a byte depends on the piece that follows it and on where the stream is split.
    const QList<QByteArray> pieces = {
        "plain text ", "\r\n", "\x1b[1;31m", "\x1b[38;5;196;48;2;1;2;3m", "\x1b[0m", "漢字", "e\xcc\x81",
        "\xf0\x9f\x98\x80", "\xff", "\xe2\x82", "\x1b[2;5H", "\x1b[K", "\x1b[3L", "\x1b[2P", "\x1b]0;title\x07",
        "\x1bP1$q\x1b\\", "\x1b%@\xe9\x1b%G", "\x1b" "7", "\x1b" "8", "\x1b" "M", "\x1b[?7l", "\x1b[?7h", "\t",
        "\x1b[4h", "\x1b[4l", "\x1b[?5h", "\x1b[?5l", "\x1b[2;4r", "\x1b[r", "\x1b#8", "\x1b[3J", "\b",
    };
    QRandomGenerator rng(1217);
    for (int round = 0; round < 30; ++round) {
        const QByteArray stream = random_stream(pieces, rng, 400);
        VT100Emulator whole(12, 5, 50);
        whole.feed(stream);
        const Snapshot expected = Snapshot::of(whole);

        // Every single split point on the first rounds, random chunking on the rest.
        if (round < 3) {
            // Tries each position inside the stream, including those within a multi-byte character
            // or an escape sequence. It replays the whole stream per position, hence just three
            // rounds of it.
            for (qsizetype split = 1; split < stream.size(); ++split) {
                VT100Emulator two(12, 5, 50);
                two.feed(stream.first(split));
                two.feed(stream.sliced(split));
                QVERIFY2(Snapshot::of(two) == expected, qPrintable(QString::number(split)));
            }
        } else {
            VT100Emulator chunked(12, 5, 50);
            for (qsizetype at = 0; at < stream.size();) {
                // Chunks hold 1 to 9 bytes, and the last is cut to what remains.
                const qsizetype n = std::min<qsizetype>(1 + rng.bounded(9), stream.size() - at);
                chunked.feed(stream.sliced(at, n));
                at += n;
            }
            QVERIFY(Snapshot::of(chunked) == expected);
        }
    }
}

namespace {

// Every cell, the cursor and both scroll-backs, as text.
QStringList screen_state(const korvane::Screen &screen)
{
    QStringList out = screen.display();
    out << QStringLiteral("cursor %1,%2").arg(screen.cursor_x()).arg(screen.cursor_y());
    auto add_line = [&](const korvane::ScreenLine &line, int cols) {
        QString text;
        for (int x = 0; x < cols; ++x) {
            const TerminalCell c = line[x];
            // Whether the line holds the cell is compared too, since a gap can read the same as a
            // written blank.
            const bool flags[] = {c.bold, c.italics, c.underscore, c.strikethrough, c.reverse, c.blink,
                                  line.contains(x)};
            text += QLatin1Char('[') + c.data + QLatin1Char('|') + c.fg + QLatin1Char('|') + c.bg + QLatin1Char('|');
            for (bool f : flags)
                text += QLatin1Char(f ? '1' : '0');
            text += QLatin1Char(']');
        }
        out << text;
    };
    for (int y = 0; y < screen.rows(); ++y)
        add_line(screen.line(y), screen.cols());
    // History lines are read to the screen's width as well; columns beyond what a line holds show
    // up with a 0 as their last flag.
    for (qint64 i = 0; i < screen.history_top().size(); ++i)
        add_line(screen.history_top()[i], screen.cols());
    out << QString::number(screen.history_bottom().size());
    return out;
}

} // namespace

// Text and line noise are decoded and go to the screen in runs; the screen
// must end as it would taking each byte and character alone, in every mode a
// run can meet.
void TstVt100Emu::runs_agree_with_one_character_at_a_time()
{
    const QList<QByteArray> pieces = {
        "plain ", "\r\n", "\x1b[1;31m", "\x1b[38;2;999;2;3m", "\x1b[0m", "漢字", "e\xcc\x81\xcc\x82",
        "\xf0\x9f\x98\x80", "\xff\xfe", "\xe2\x82", "\xc2\x9b", "\xc3\xa9\xc3", "\x1b[2;5H", "\x1b[4h",
        "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b%@", "\x1b%G", "\x1b(0", "\x1b(A", "\x1b(B", "\x0e", "\x0f",
        "\xe0\x80\xaf", "\xed\xa0\x80", "\x1b[?5h", "\x1b[?5l", "\x1b[3@", "\x1b[2P",
        // Controls that do nothing pass inside a run, also between a lead and its continuation.
        QByteArray("\x07\x01\x00\x7f\x18\x1a\x1f", 7), "\xc3\x07\xa9", "\xe6\xbc\x01\xa2", "\x1b[2b",
    };
    QRandomGenerator rng(29);
    for (int round = 0; round < 200; ++round) {
        QByteArray stream;
        while (stream.size() < 600) {
            // About one time in three, 1 to 40 bytes of any value are added in place of a piece.
            // They can break off a sequence or leave a mode switched on for the pieces after them.
            if (rng.bounded(3) == 0) {
                QByteArray noise(1 + rng.bounded(40), Qt::Uninitialized);
                for (char &c : noise)
                    c = char(rng.bounded(256));
                stream += noise;
            } else {
                stream += pieces[rng.bounded(int(pieces.size()))];
            }
        }
        korvane::Screen fast(11, 4, 20);
        // The fast parser talks to its screen directly and gets up to 200 bytes a call, so runs
        // can form. The reference puts a listener between parser and screen and gets the same
        // bytes singly.
        korvane::VT100Parser fast_parser(fast);
        korvane::Screen reference(11, 4, 20);
        korvane::test::OneAtATime one(reference);
        korvane::VT100Parser reference_parser(one);
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype n = std::min<qsizetype>(1 + rng.bounded(200), stream.size() - at);
            fast_parser.feed(stream.sliced(at, n));
            // One byte a time: the reference decodes without the run paths too.
            for (qsizetype k = 0; k < n; ++k)
                reference_parser.feed(stream.sliced(at + k, 1));
            at += n;
        }
        QCOMPARE(screen_state(fast), screen_state(reference));
    }
}

// An erase fills the range in one go; each cell must read as a blank put
// there with the pen alone would, whatever the line held.
void TstVt100Emu::erase_fill_agrees_with_cell_by_cell()
{
    using korvane::Cell;
    using korvane::Pen;
    using korvane::ScreenLine;
    using korvane::TermColor;
    constexpr int COLS = 16;
    QRandomGenerator rng(1901);
    auto random_pen = [&] {
        Pen pen;
        const int kind = rng.bounded(4);
        pen.fg = kind == 1 ? TermColor::named(rng.bounded(16))
                 : kind == 2 ? TermColor::rgb(rng.bounded(256), 7, 9)
                 : kind == 3 ? TermColor::wide(0)
                             : TermColor();
        // The large components are set for each pen, whatever kind was drawn, so most pens carry
        // values that their foreground doesn't use.
        pen.fg_wide = {300, quint32(rng.bounded(3)), 1};
        pen.bg = rng.bounded(3) == 0 ? TermColor::wide(0) : TermColor::named(rng.bounded(16));
        pen.bg_wide = {1, 2, 400 + quint32(rng.bounded(3))};
        pen.bold = rng.bounded(2);
        pen.reverse = rng.bounded(2);
        pen.underscore = rng.bounded(2);
        return pen;
    };
    for (int round = 0; round < 500; ++round) {
        ScreenLine line;
        line.set_default_reverse(rng.bounded(2));
        // Between 0 and 16 cells are filled, so the erased range can lie inside the text, cross
        // its end or start beyond it.
        const int filled = rng.bounded(COLS + 1);
        for (int x = 0; x < filled; ++x) {
            Cell c;
            c.ch = char32_t('a' + rng.bounded(26));
            line.put(x, c, random_pen());
            // About one cell in five gets text of several code points, so the erase also meets
            // cells that hold more than a single character.
            if (rng.bounded(5) == 0)
                line.set_text(x, QStringLiteral("e\u0301\u0302"));
        }
        const int from = rng.bounded(COLS);
        // The range includes both ends and stays within columns 0 to 15. From column 15, the only
        // possible end is 15 again.
        const int to = from + rng.bounded(COLS - from);
        const Pen pen = random_pen();

        // The copy is taken before either erase, so both start from the same cells and pens.
        ScreenLine by_cell = line;
        for (int x = from; x <= to; ++x) {
            Cell blank;
            blank.ch = ' ';
            by_cell.put(x, blank, pen);
        }
        line.fill(from, to, ' ', pen, COLS);
        // Marks joined afterwards show whether a cell's old text was let go.
        const int again = from + rng.bounded(to - from + 1);
        for (ScreenLine *l : {&line, &by_cell})
            l->set_text(again, QStringLiteral("o\u0308"));
        QCOMPARE(line.span(), by_cell.span());
        for (int x = 0; x < COLS; ++x) {
            QCOMPARE(line.contains(x), by_cell.contains(x));
            QCOMPARE(line[x], by_cell[x]);
        }
    }
}

void TstVt100Emu::hostile_streams_stay_bounded()
{
    korvane::Screen screen(80, 24, 100);
    korvane::VT100Parser parser(screen);
    // The huge counts must be limited to the screen. Taken literally, the repeat alone would run
    // for about a hundred billion characters. The position is held to the last row and column, and
    // X leaves the cursor one past the edge.
    parser.feed("fill\n" + esc("[99999999999L") + esc("[99999999999@") + esc("[99999999999b")
                + esc("[99999999999;99999999999H") + "X");
    QCOMPARE(screen.cursor_x(), 80);
    QCOMPARE(screen.cursor_y(), 23);

    // A million combining marks: one cell, at most 16 marks.
    const QByteArray mark("\xcc\x81");
    parser.feed("q" + mark.repeated(1000000));
    // The cursor was waiting at the edge, so q wrapped and scrolled and is found in column 0 of
    // the last row.
    QCOMPARE(screen.line(23).text(0), QStringLiteral("q") + QString(16, QChar(0x301)));

    // 10 MiB of unterminated OSC keeps at most 4 KiB and ends with the next ESC.
    parser.feed(esc("]2;") + QByteArray(10 * 1024 * 1024, 't'));
    parser.feed(esc("\\"));
    // The limit covers the whole string, including the leading number and semicolon. Those two
    // bytes aren't part of the title.
    QCOMPARE(screen.title().size(), korvane::VT100Parser::MAX_OSC - 2);
    parser.feed("Y");
    // Y stands right beside q, so none of the ten million bytes was printed or moved the cursor.
    QCOMPARE(screen.line(23).text(1), QStringLiteral("Y"));

    screen.reset();
    QVERIFY(screen.title().isEmpty());
}

// Feeding up to a budget of cells stops after the sequence that crosses it,
// and the pieces, fed on, end as the whole stream does.
void TstVt100Emu::feed_some_stops_after_the_limit()
{
    VT100Emulator emu(10, 4, 50);
    const QByteArray align = esc("#8");
    // The alignment test fills all 10 * 4 = 40 cells. The first one uses up the budget of 40, so
    // just its 3 bytes are taken.
    QCOMPARE(emu.feed_some(align + align + align, 40), 3);
    QCOMPARE(emu.work(), 40);
    // After one sequence 40 cells are done, still below 41, so a second one runs in full and 6
    // bytes are taken. A sequence isn't stopped halfway.
    QCOMPARE(emu.feed_some(align + align, 41), 6);
    // Ten letters, two bytes of line end and four of attributes don't use up even a budget of 1,
    // so all 16 bytes are taken.
    QCOMPARE(emu.feed_some("plain text\r\n\x1b[1m", 1), 16);

    const QList<QByteArray> pieces = {
        "text ", "\r\n", esc("[2J"), esc("[J"), esc("[1K"), esc("#8"), "x" + esc("[30b"), esc("[2L"),
        esc("[3M"), esc("[4@"), esc("[2P"), esc("[5X"), esc("[2S"), esc("[T"), esc("[3J"), esc("c"),
        "漢字", "\xe2\x82", esc("[2;3H"), esc("[2;3r"), esc("[r"), "\n\n\n",
    };
    QRandomGenerator rng(1218);
    for (int round = 0; round < 40; ++round) {
        const QByteArray stream = random_stream(pieces, rng, 300);
        VT100Emulator whole(10, 4, 50);
        whole.feed(stream);
        VT100Emulator parts(10, 4, 50);
        for (qsizetype at = 0; at < stream.size();) {
            const qint64 budget = 1 + rng.bounded(60);
            const qint64 before = parts.work();
            const qsizetype used = parts.feed_some(stream.sliced(at), budget);
            // Each call must take at least one byte, however small the budget, or a caller looping
            // like this would hang.
            QVERIFY(used > 0);
            at += used;
            // Stopping early is allowed just when the budget was reached. The last call may end
            // below it because the input ran out.
            if (at < stream.size())
                QVERIFY(parts.work() - before >= budget);
        }
        QVERIFY(Snapshot::of(parts) == Snapshot::of(whole));
    }
}

// The parser alone: what a CSI sequence's parameters arrive as.
void TstVt100Emu::parser_parameters()
{
    // Keeps the sequences and printed text and ignores the other events, so the parameters are
    // seen before any screen gives them a meaning.
    struct Recorder : korvane::ParserListener {
        QList<korvane::CsiSequence> csi;
        QString printed;
        void print_ascii(const char *t, qsizetype n) override { printed += QString::fromLatin1(t, n); }
        void print(char32_t ch) override { printed += QString::fromUcs4(&ch, 1); }
        void execute(char) override {}
        void esc_dispatch(const korvane::EscSequence &) override {}
        void csi_dispatch(const korvane::CsiSequence &seq) override { csi.append(seq); }
        void osc_dispatch(QByteArrayView) override {}
        void full_reset() override {}
    } rec;
    korvane::VT100Parser parser(rec);
    parser.feed("\x1b[m\x1b[;m\x1b[5;m\x1b[?25h\x1b[99999999999A");
    QByteArray many = "\x1b[";
    // Writes 1 to 40, each followed by a semicolon, so parameter i holds i + 1 and the list is
    // longer than the parser keeps.
    for (int i = 0; i < 40; ++i)
        many += QByteArray::number(i + 1) + ";";
    parser.feed(many + "m");
    QCOMPARE(rec.csi.size(), 6);
    QCOMPARE(rec.csi[0].count, 0);
    // A separator counts the empty places on both sides: a lone semicolon gives two parameters,
    // and so does 5 with a semicolon behind it. With nothing at all, the count is 0.
    QCOMPARE(rec.csi[1].count, 2);
    QCOMPARE(rec.csi[2].count, 2);
    QCOMPARE(rec.csi[2].params[0], 5u);
    QCOMPARE(rec.csi[3].marker, '?');
    QCOMPARE(rec.csi[3].params[0], 25u);
    QCOMPARE(rec.csi[4].params[0], korvane::CsiSequence::MAX_PARAM);
    QCOMPARE(rec.csi[5].count, korvane::CsiSequence::MAX_PARAMS);
    // The surplus is dropped but flagged, so a listener can tell a shortened list from a complete
    // one. The values kept are the first ones: index 31 holds 32.
    QVERIFY(rec.csi[5].overflow);
    QCOMPARE(rec.csi[5].params[31], 32u);
    QVERIFY(rec.printed.isEmpty());
}

// Supplies main() with an application object that needs no display. The moc output is included
// after it because the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TstVt100Emu)
#include "tst_vt100_emu.moc"
