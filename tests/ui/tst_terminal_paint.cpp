// The terminal pane's pixels, read back through render(): cell colours,
// selection, wide glyphs, the cursor, underlines, the repaint of a blink,
// and a saved picture of a coloured listing for a look by eye.

#include "terminal_view_probe.h"

#include "ui/terminal_colors.h"

#include <QCoreApplication>
#include <QMap>
#include <QPaintEvent>
#include <QTest>

#include <limits>
#include <memory>

using namespace korvane;

namespace {

// The colour that covers most of a rectangle.
QColor dominant(const QImage &img, const QRect &r)
{
    QMap<QRgb, int> count;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++count[img.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor(best);
}

// Pixels of a rectangle that differ from a colour.
int pixels_other_than(const QImage &img, const QRect &r, const QColor &c)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += QColor(img.pixel(x, y)) != c;
    return n;
}

// Records the rectangles of the paint events a widget gets.
struct PaintLog : QObject {
    QList<QRect> rects;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            rects << static_cast<QPaintEvent *>(e)->rect();
        return false;
    }
};

} // namespace

class TestTerminalPaint : public QObject {
    Q_OBJECT

private slots:
    void cell_colours_data();
    void cell_colours();
    void selection_background();
    void selected_wide_glyph_is_whole();
    void cursor_block();
    void underline_on_the_live_screen_only();
    void missing_history_cells();
    void blink_repaints_the_cursor_row_only();
    void row_band_repaint_keeps_neighbours_ink();
    void new_texts_appear_over_frames();
    void new_texts_stop_on_time();
    void screenshot();
};

void TestTerminalPaint::cell_colours_data()
{
    QTest::addColumn<QByteArray>("data"); // written at the home position; cell (0, 0) is checked
    QTest::addColumn<QColor>("fill");

    const QColor fg = detail::DEFAULT_FG;
    QTest::newRow("default") << QByteArray(" ") << detail::DEFAULT_BG;
    QTest::newRow("red background") << QByteArray("\x1b[41m ") << QColor(205, 0, 0);
    QTest::newRow("bright background") << QByteArray("\x1b[105m ") << QColor(255, 0, 255);
    QTest::newRow("palette entry") << QByteArray("\x1b[48;5;76m ") << QColor(95, 215, 0);
    QTest::newRow("direct colour") << QByteArray("\x1b[48;2;1;2;3m ") << QColor(1, 2, 3);
    QTest::newRow("component above 255") << QByteArray("\x1b[48;2;300;0;0m ") << detail::DEFAULT_BG;
    QTest::newRow("reverse") << QByteArray("\x1b[7m ") << fg;
    QTest::newRow("reverse of a colour") << QByteArray("\x1b[7;32m ") << QColor(0, 205, 0);
    QTest::newRow("bold reverse lightens") << QByteArray("\x1b[1;7;34m ") << QColor(0, 0, 238).lighter(150);
    QTest::newRow("reverse video screen") << QByteArray("\x1b[?5h") << fg;
    QTest::newRow("erase takes the colour") << QByteArray("\x1b[44m\x1b[2K") << QColor(0, 0, 238);
}

void TestTerminalPaint::cell_colours()
{
    QFETCH(QByteArray, data);
    QFETCH(QColor, fill);
    ShownTerminal t(20, 5);
    t.view->feed(data + "\x1b[H");
    t.probe.set_cursor_visible(false);
    QCOMPARE(dominant(t.probe.render(), t.probe.cell_rect(0, 0)), fill);
}

void TestTerminalPaint::selection_background()
{
    ShownTerminal t(20, 5);
    t.view->feed("\x1b[7mhello\x1b[0m world");
    t.probe.set_cursor_visible(false);
    t.probe.select({3, 0}, {7, 0});
    t.probe.set_new_texts_ns(0); // as on a busy machine: one new text per paint
    const QImage img = t.probe.render();
    QCOMPARE(dominant(img, t.probe.cell_rect(2, 0)), detail::DEFAULT_FG); // reversed, not selected
    // Selected: the selection background, a reversed cell's black text kept.
    QCOMPARE(dominant(img, t.probe.cell_rect(3, 0)), detail::SELECTION_BG);
    QVERIFY(img.pixelColor(t.probe.cell_rect(3, 0).center()) != detail::DEFAULT_FG);
    QCOMPARE(dominant(img, t.probe.cell_rect(7, 0)), detail::SELECTION_BG);
    QCOMPARE(dominant(img, t.probe.cell_rect(8, 0)), detail::DEFAULT_BG);
    QCOMPARE(dominant(img, t.probe.cell_rect(3, 1)), detail::DEFAULT_BG);

    // A backward selection covers the same cells.
    t.probe.select({7, 0}, {3, 0});
    QCOMPARE(t.probe.render(), img);
}

void TestTerminalPaint::selected_wide_glyph_is_whole()
{
    ShownTerminal t(20, 5);
    t.view->feed("\xe4\xb8\xad\xe4\xb8\xad"); // two wide characters in columns 0..3
    t.probe.set_cursor_visible(false);
    t.probe.select({0, 0}, {1, 0});
    const QImage img = t.probe.render();
    const QColor sel = detail::SELECTION_BG;
    // Both halves of the first glyph carry the selection and ink of the glyph.
    QCOMPARE(dominant(img, t.probe.cell_rect(0, 0)), sel);
    QCOMPARE(dominant(img, t.probe.cell_rect(1, 0)), sel);
    QVERIFY(pixels_other_than(img, t.probe.cell_rect(0, 0), sel) > 0);
    QVERIFY(pixels_other_than(img, t.probe.cell_rect(1, 0), sel) > 0);
    // The unselected second glyph reaches into its right half on black.
    QVERIFY(pixels_other_than(img, t.probe.cell_rect(3, 0), detail::DEFAULT_BG) > 0);
}

namespace {

// A pane of `count` CJK characters the pane has not drawn, PER_ROW a row.
struct NewTexts {
    static constexpr int PER_ROW = 15; // wide characters: two cells each
    explicit NewTexts(int count, char32_t first) : t(2 * PER_ROW, count / PER_ROW + 2)
    {
        QByteArray data;
        for (int i = 0; i < count; ++i) {
            const char32_t c = first + char32_t(i);
            data += QString::fromUcs4(&c, 1).toUtf8();
            if ((i + 1) % PER_ROW == 0)
                data += "\r\n";
        }
        t.probe.stop_blink_timer();
        t.probe.set_cursor_visible(false);
        t.view->feed(data);
    }
    bool inked(const QImage &img, int i) const
    {
        const QRect both = t.probe.cell_rect(2 * (i % PER_ROW), i / PER_ROW)
                               .united(t.probe.cell_rect(2 * (i % PER_ROW) + 1, i / PER_ROW));
        return pixels_other_than(img, both, detail::DEFAULT_BG) > 0;
    }
    ShownTerminal t;
};

} // namespace

// A paint out of time for new texts still takes on one, so every paint
// brings the pane closer to the whole screen.
void TestTerminalPaint::new_texts_stop_on_time()
{
    constexpr int COUNT = 4;
    NewTexts n(COUNT, 0x5E00);
    n.t.probe.set_new_texts_ns(0);
    for (int paint = 1; paint <= COUNT; ++paint) {
        const QImage img = n.t.probe.render_once();
        for (int i = 0; i < COUNT; ++i)
            QCOMPARE(n.inked(img, i), i < paint);
        QCOMPARE(n.t.probe.texts_held_back(), paint < COUNT);
    }
}

// A screen of characters new to the pane is shaped a share per paint; each
// paint that held some back asks for the next, and in the end every cell
// shows its glyph.
void TestTerminalPaint::new_texts_appear_over_frames()
{
    const int count = 3 * TerminalView::NEW_TEXTS_PER_PAINT;
    NewTexts n(count, 0x4E00);
    // Time enough for the count to be what ends a paint's share.
    n.t.probe.set_new_texts_ns(std::numeric_limits<qint64>::max());

    QImage img = n.t.probe.render_once();
    QVERIFY(n.t.probe.texts_held_back());
    for (int i = 0; i < count; ++i)
        QCOMPARE(n.inked(img, i), i < TerminalView::NEW_TEXTS_PER_PAINT);

    // The pane's own frames bring in the rest.
    QTRY_VERIFY_WITH_TIMEOUT(!n.t.probe.texts_held_back(), 5000);
    img = n.t.probe.render_once();
    QVERIFY(!n.t.probe.texts_held_back());
    for (int i = 0; i < count; ++i)
        QVERIFY2(n.inked(img, i), qPrintable(QString::number(i)));
}

void TestTerminalPaint::cursor_block()
{
    ShownTerminal t(20, 5);
    const QColor cursor = detail::CURSOR_COLOR;
    t.view->feed("ab");
    t.probe.set_cursor_visible(true);
    QImage img = t.probe.render();
    QCOMPARE(dominant(img, t.probe.cell_rect(2, 0)), cursor);
    QCOMPARE(pixels_other_than(img, t.probe.cell_rect(2, 0), cursor), 0); // blank cell: plain block

    // On a letter: the block with the letter in the pane's background.
    t.view->feed("\x1b[1;1H");
    img = t.probe.render();
    QCOMPARE(dominant(img, t.probe.cell_rect(0, 0)), cursor);
    QVERIFY(pixels_other_than(img, t.probe.cell_rect(0, 0), cursor) > 0);

    // Off phase: none.
    t.probe.set_cursor_visible(false);
    QCOMPARE(dominant(t.probe.render(), t.probe.cell_rect(1, 0)), detail::DEFAULT_BG);

    // One past the last column: none.
    t.probe.set_cursor_visible(true);
    t.view->feed("\x1b[2;1H01234567890123456789");
    QCOMPARE(t.probe.emu().cursor(), QPoint(20, 1));
    img = t.probe.render();
    for (int c = 0; c < 20; ++c)
        QVERIFY(dominant(img, t.probe.cell_rect(c, 1)) != cursor);

    // Scrolled back: none, also where the cursor's row now shows.
    t.view->feed("\r\n1\r\n2\r\n3\r\n4\r\n5");
    const QPoint at = t.probe.emu().cursor();
    QCOMPARE(dominant(t.probe.render(), t.probe.cell_rect(at.x(), at.y())), cursor);
    t.probe.scrollbar()->setValue(t.probe.scrollbar()->maximum() - 1);
    QCOMPARE(t.probe.offset(), 1);
    img = t.probe.render();
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            QVERIFY(dominant(img, t.probe.cell_rect(c, r)) != cursor);
}

void TestTerminalPaint::underline_on_the_live_screen_only()
{
    ShownTerminal t(20, 5);
    t.probe.set_cursor_visible(false);
    // "top" goes to the history; the underlined line ends on screen row 0.
    t.view->feed("top\r\n\x1b[4;31mabc\x1b[0m\r\nx\r\ny\r\nz\r\n");
    QCOMPARE(t.probe.history_len(), 1);
    QCOMPARE(t.probe.row_text(0), QString("abc"));
    const QColor red(205, 0, 0);
    const int w = t.probe.char_w();
    const int bottom = t.probe.line_h() - 1;
    QImage img = t.probe.render();
    for (int x = 0; x < 3 * w; ++x)
        QCOMPARE(img.pixelColor(x, bottom), red);
    QCOMPARE(img.pixelColor(3 * w + 1, bottom), detail::DEFAULT_BG);

    // Scrolled back one line, the same screen row shows without it...
    t.probe.scrollbar()->setValue(0);
    QCOMPARE(t.probe.row_text(1), QString("abc"));
    img = t.probe.render();
    for (int x = 0; x < 3 * w; ++x)
        QVERIFY(img.pixelColor(x, t.probe.line_h() + bottom) != red);
    // ...and so does the line once it is in the history.
    t.feed_lines(5);
    t.probe.scrollbar()->setValue(0);
    QCOMPARE(t.probe.row_text(1), QString("abc"));
    img = t.probe.render();
    for (int x = 0; x < 3 * w; ++x)
        QVERIFY(img.pixelColor(x, t.probe.line_h() + bottom) != red);
}

void TestTerminalPaint::missing_history_cells()
{
    ShownTerminal t(20, 5);
    t.view->feed("\x1b[44mab\x1b[0m\r\n");
    t.feed_lines(6);
    t.probe.scrollbar()->setValue(0);
    QCOMPARE(t.probe.row_text(0), QString("ab"));
    t.probe.select({0, 0}, {10, 0});
    const QImage img = t.probe.render();
    QCOMPARE(dominant(img, t.probe.cell_rect(1, 0)), detail::SELECTION_BG);
    // Columns the line never held: left to the pane's fill, selection shown.
    QCOMPARE(dominant(img, t.probe.cell_rect(5, 0)), detail::SELECTION_BG);
    QCOMPARE(dominant(img, t.probe.cell_rect(11, 0)), detail::DEFAULT_BG);
    QCOMPARE(dominant(img, t.probe.cell_rect(1, 1)), detail::DEFAULT_BG);
}

void TestTerminalPaint::blink_repaints_the_cursor_row_only()
{
    ShownTerminal t(20, 5);
    t.probe.stop_blink_timer();
    t.view->feed("a\r\nb");
    QCoreApplication::sendPostedEvents();
    PaintLog log;
    t.view->installEventFilter(&log);
    const bool phase = t.probe.cursor_visible();
    t.probe.blink();
    QCOMPARE(t.probe.cursor_visible(), !phase);
    QTRY_VERIFY_WITH_TIMEOUT(!log.rects.isEmpty(), 10000);
    const QRect band(0, t.probe.line_h(), t.view->width(), t.probe.line_h());
    for (const QRect &r : log.rects)
        QVERIFY(band.contains(r));

    // Scrolled back, the phase flips and nothing is repainted.
    t.feed_lines(10);
    t.probe.scrollbar()->setValue(0);
    QTRY_VERIFY_WITH_TIMEOUT(!t.probe.frame_due(), 10000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    log.rects.clear();
    t.probe.blink();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(log.rects.isEmpty());
    QCOMPARE(t.probe.cursor_visible(), phase);
}

// Stacked marks reach past their row. A repaint of one row band, as a
// blink's, must show the same pixels there as a paint of the whole pane.
void TestTerminalPaint::row_band_repaint_keeps_neighbours_ink()
{
    QByteArray stacked = "g";
    for (int i = 0; i < 8; ++i)
        stacked += "\xcc\xa3"; // dot below
    ShownTerminal t(20, 5);
    t.probe.stop_blink_timer();
    t.probe.set_cursor_visible(false);
    t.view->feed("\x1b[3;3H" + stacked + "\x1b[1;1H");
    const QImage full = t.probe.render();
    for (int row = 0; row < 5; ++row) {
        QImage img = full;
        const QRect band(0, row * t.probe.line_h(), t.view->width(), t.probe.line_h());
        t.view->render(&img, band.topLeft(), QRegion(band));
        QCOMPARE(img, full);
    }
}

void TestTerminalPaint::screenshot()
{
    // A coloured directory listing and a line of CJK text, part selected.
    ShownTerminal t(64, 14);
    t.view->feed("\x1b[1;32muser@board\x1b[0m:\x1b[1;34m~/fw\x1b[0m$ ls -l --color\r\n"
                 "total 48\r\n"
                 "drwxr-xr-x 2 user user 4096 Dec 17 00:42 \x1b[01;34mbuild\x1b[0m\r\n"
                 "-rwxr-xr-x 1 user user 8312 Dec 17 00:41 \x1b[01;32mflash.sh\x1b[0m\r\n"
                 "lrwxrwxrwx 1 user user   12 Dec 17 00:40 \x1b[01;36mlib\x1b[0m -> \x1b[01;34m/usr/lib\x1b[0m\r\n"
                 "-rw-r--r-- 1 user user 1024 Dec 17 00:39 README.md\r\n"
                 "-rw-r--r-- 1 user user 2048 Dec 17 00:38 \x1b[01;31mimage.tar.gz\x1b[0m\r\n"
                 "prw-r--r-- 1 user user    0 Dec 17 00:37 \x1b[40;33mfifo\x1b[0m\r\n"
                 "\x1b[4munderlined\x1b[0m \x1b[7mreversed\x1b[0m \x1b[38;5;208morange\x1b[0m "
                 "\x1b[48;2;40;40;90m direct \x1b[0m\r\n"
                 "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88 "
                 "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6 \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 abc\r\n"
                 "\x1b[1;32muser@board\x1b[0m:\x1b[1;34m~/fw\x1b[0m$ ");
    t.probe.set_cursor_visible(true);
    QTest::mousePress(t.view, Qt::LeftButton, {}, t.probe.cell(30, 3));
    QTest::mouseMove(t.view, t.probe.cell(5, 9));
    QTest::mouseRelease(t.view, Qt::LeftButton, {}, t.probe.cell(5, 9));
    QCOMPARE(t.probe.selected_text().split('\n').last(),
             QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));
    const QString path = QCoreApplication::applicationDirPath() + "/terminal_view_screenshot.png";
    QVERIFY(t.probe.render().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}


QTEST_MAIN(TestTerminalPaint)
#include "tst_terminal_paint.moc"
