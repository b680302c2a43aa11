// The byte view as a shown widget: hit testing, mouse, key, wheel and menu
// gestures, the resize debounce, the font size and the colours it paints.

#include "data_view_probe.h"

#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using namespace korvane;

namespace {

QMap<QString, bool> all_formats()
{
    return {{"ASCII", true}, {"HEX", true}, {"DEC", true}, {"BIN", true}};
}

// A shown view with time stamps and the ruler, settled after its first resize.
struct Shown {
    DataBuffer buffer{0};
    std::unique_ptr<DataView> view = std::make_unique<DataView>();
    DataViewProbe probe{*view};

    explicit Shown(int bpr = 16, int height = 300, bool ruler = true)
    {
        view->set_ruler_visible(ruler);
        view->set_buffer(&buffer);
        view->resize(probe.width_for(bpr), height);
        view->show();
        settle();
    }
    void settle() const
    {
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY(!probe.paint_suppressed());
        QTest::qWait(200); // let the debounce of the first resize run
    }
    void add(const QByteArray &data, double wall = 100.0, DataSource src = DataSource::RX, double mono = 0.0,
             bool error = false)
    {
        buffer.append_raw(entry(data, wall, src, error, mono));
        view->refresh_data();
    }
    // Centre of byte b of the line shown at row v.
    QPoint cell(int v, int b) const
    {
        const layout::Metrics m = probe.metrics();
        return {m.timestamp_prefix_px() + b * m.cell_px_w() + m.cell_px_w() / 2,
                m.data_area_top() + v * m.row_height() + m.row_height() / 2};
    }
    QImage render() const
    {
        QImage img(view->size(), QImage::Format_ARGB32);
        img.fill(Qt::magenta);
        view->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return img;
    }
};

void wheel(QWidget *w, QPoint angle)
{
    const QPointF pos(10, 10);
    QWheelEvent ev(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    QApplication::sendEvent(w, &ev);
    QVERIFY(ev.isAccepted());
}

using Sel = QVariantList;
Sel sel(qint64 lo, qint64 hi, double t)
{
    return {lo, hi, t};
}

} // namespace

class TestDataViewWidget : public QObject {
    Q_OBJECT

private slots:
    void hit_test_data();
    void hit_test();
    void click_extend_rule();
    void drag_gestures();
    void drag_across_a_front_trim();
    void copy_key_and_context_menu();
    void wheel_scrolls_in_notches();
    void scroll_bar_switches_autoscroll();
    void scroll_position_without_autoscroll();
    void resize_debounce();
    void font_size_rebuilds();
    void colours_that_carry_meaning();
    void suppressed_paint_is_background_only();
    void batched_text_paints_as_cell_by_cell_data();
    void batched_text_paints_as_cell_by_cell();
    void large_font_keeps_cell_images_bounded();
    void stale_lines_paint_only_held_bytes_data();
    void stale_lines_paint_only_held_bytes();
    void screenshot();
};

void TestDataViewWidget::hit_test_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("first cell") << "cell 0 0" << qint64(0);
    QTest::newRow("time stamp column") << "ts 1" << qint64(8);
    QTest::newRow("right of short line") << "right 1" << qint64(10);
    QTest::newRow("last line") << "cell 2 1" << qint64(12);
    QTest::newRow("ruler") << "ruler" << qint64(-1);
    QTest::newRow("info bar") << "infobar" << qint64(-1);
    QTest::newRow("below last line") << "below" << qint64(-1);
    // "at cells px rows py": cells and rows from the data area's corner, plus pixels.
    QTest::newRow("last ruler pixel") << "at 0 0 0 -1" << qint64(-1);
    QTest::newRow("first data pixel") << "at 0 0 0 0" << qint64(0);
    QTest::newRow("last pixel of a cell") << "at 1 -1 0 0" << qint64(0);
    QTest::newRow("first pixel of next cell") << "at 1 0 0 0" << qint64(1);
    QTest::newRow("last pixel of a line") << "at 3 0 1 -1" << qint64(3);
    QTest::newRow("first pixel of next line") << "at 1 0 1 0" << qint64(9);
    QTest::newRow("last pixel of last line") << "at 0 0 3 -1" << qint64(11);
}

void TestDataViewWidget::hit_test()
{
    QFETCH(QString, where);
    Shown s(8);
    s.view->set_newline_bytes({0x0a});
    s.add("abcdefghij\nkl"); // lines (0,8) (8,3) (11,2)
    QCOMPARE(lines_text(s.probe.lines()), QString("0,8 8,3 11,2"));
    const layout::Metrics m = s.probe.metrics();
    const QStringList w = where.split(' ');
    QPoint p;
    if (w[0] == "cell")
        p = s.cell(w[1].toInt(), w[2].toInt());
    else if (w[0] == "at")
        p = {m.timestamp_prefix_px() + w[1].toInt() * m.cell_px_w() + w[2].toInt(),
             m.data_area_top() + w[3].toInt() * m.row_height() + w[4].toInt()};
    else if (w[0] == "ts")
        p = {2, s.cell(w[1].toInt(), 0).y()};
    else if (w[0] == "right")
        p = {m.content_width() - 2, s.cell(w[1].toInt(), 0).y()};
    else if (w[0] == "ruler")
        p = {m.timestamp_prefix_px() + 2, 1};
    else if (w[0] == "infobar")
        p = {m.timestamp_prefix_px() + 2, m.height - 2};
    else
        p = {m.timestamp_prefix_px() + 2, m.data_area_top() + 3 * m.row_height() + 1};
    QTEST(s.probe.hit(p), "expected");
}

void TestDataViewWidget::click_extend_rule()
{
    Shown s(16);
    for (int i = 0; i < 16; ++i)
        s.add(QByteArray(1, char('a' + i)), 100.0, DataSource::RX, i * 0.5);
    QSignalSpy spy(s.view.get(), &DataView::selection_changed);
    auto click = [&](int b) { QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, s.cell(0, b)); };

    click(5);
    click(2);
    QCOMPARE(s.probe.selection(), std::make_tuple(qint64(5), qint64(2), qint64(5)));
    click(9);
    click(9); // the one selected byte stays selected...
    click(12); // ...and the next click extends from it
    QCOMPARE(spy.count(), 5);
    QCOMPARE(spy.at(0), sel(5, 5, 0.0));
    QCOMPARE(spy.at(1), sel(2, 5, 1.5));
    QCOMPARE(spy.at(2), sel(9, 9, 0.0));
    QCOMPARE(spy.at(3), sel(9, 9, 0.0));
    QCOMPARE(spy.at(4), sel(9, 12, 1.5));
    // A press off the data records nothing.
    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, QPoint(s.cell(0, 0).x(), 1));
    QCOMPARE(spy.count(), 5);
    QCOMPARE(s.probe.press_idx(), -1);
}

void TestDataViewWidget::drag_gestures()
{
    Shown s(16);
    s.add("0123456789abcdef");
    QSignalSpy spy(s.view.get(), &DataView::selection_changed);
    QWidget *w = s.view.get();

    QTest::mousePress(w, Qt::LeftButton, {}, s.cell(0, 3));
    QTest::mouseMove(w, s.cell(0, 3)); // the pressed byte: no drag yet
    QCOMPARE(spy.count(), 0);
    for (int b = 4; b <= 7; ++b)
        QTest::mouseMove(w, s.cell(0, b));
    QTest::mouseRelease(w, Qt::LeftButton, {}, s.cell(0, 7));
    QCOMPARE(spy.count(), 5);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(spy.at(i), sel(3, 4 + i, 0.0));
    QCOMPARE(spy.at(4), sel(3, 7, 0.0));
    // After a drag the next click starts anew.
    QTest::mouseClick(w, Qt::LeftButton, {}, s.cell(0, 10));
    QCOMPARE(spy.last(), sel(10, 10, 0.0));

    // A drag back to the pressed byte leaves it alone selected; a click extends.
    QTest::mousePress(w, Qt::LeftButton, {}, s.cell(0, 5));
    QTest::mouseMove(w, s.cell(0, 8));
    QTest::mouseMove(w, s.cell(0, 5));
    QTest::mouseRelease(w, Qt::LeftButton, {}, s.cell(0, 5));
    QCOMPARE(spy.last(), sel(5, 5, 0.0));
    QTest::mouseClick(w, Qt::LeftButton, {}, s.cell(0, 1));
    QCOMPARE(spy.last(), sel(1, 5, 0.0));

    // Released off the data: the last move's selection stays, nothing sent.
    QTest::mousePress(w, Qt::LeftButton, {}, s.cell(0, 2));
    QTest::mouseMove(w, s.cell(0, 6));
    const int before = spy.count();
    QTest::mouseMove(w, QPoint(s.cell(0, 6).x(), 1)); // over the ruler
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(s.cell(0, 6).x(), 1));
    QCOMPARE(spy.count(), before);
    QCOMPARE(s.probe.selection(), std::make_tuple(qint64(2), qint64(6), qint64(2)));
    QCOMPARE(s.probe.press_idx(), -1);
}

void TestDataViewWidget::drag_across_a_front_trim()
{
    // A capped buffer drops its oldest chunk while the button is held: the
    // drag still starts at the byte that was pressed, or ends with it.
    for (const bool pressed_byte_dropped : {false, true}) {
        Shown s(16);
        s.buffer.set_max_bytes(32);
        s.add("0123456789abcdef");
        s.add("ghijklmnopqrstuv");
        QWidget *w = s.view.get();
        QTest::mousePress(w, Qt::LeftButton, {}, s.cell(pressed_byte_dropped ? 0 : 1, 3));
        s.add("wxyz0123456789AB"); // "0123456789abcdef" goes
        QCOMPARE(s.probe.lines().front().start, 0);
        QSignalSpy spy(s.view.get(), &DataView::selection_changed);
        QTest::mouseMove(w, s.cell(0, 8));
        QTest::mouseRelease(w, Qt::LeftButton, {}, s.cell(0, 8));
        if (pressed_byte_dropped) {
            QCOMPARE(spy.count(), 0);
            QCOMPARE(std::get<0>(s.probe.selection()), -1);
        } else {
            QCOMPARE(spy.last(), sel(3, 8, 0.0));
            s.view->copy_selection();
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("jklmno"));
        }
        QCOMPARE(s.probe.press_idx(), -1);
    }
}

void TestDataViewWidget::copy_key_and_context_menu()
{
    Shown s(16);
    s.view->set_formats(QMap<QString, bool>{{"HEX", true}, {"ASCII", false}});
    s.add(QByteArray::fromHex("41420d43"));
    QApplication::clipboard()->setText("untouched");
    QTest::keySequence(s.view.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QString("untouched"));

    // The menu: both entries disabled without a selection.
    QStringList seen;
    auto inspect = [&](const char *choose) {
        QTimer::singleShot(0, [&, choose] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *a : menu->actions())
                seen << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "+" : "0"));
            for (QAction *a : menu->actions())
                if (a->text() == QLatin1String(choose))
                    a->trigger();
            menu->close();
        });
        QContextMenuEvent ev(QContextMenuEvent::Mouse, s.cell(0, 1), s.view->mapToGlobal(s.cell(0, 1)));
        QApplication::sendEvent(s.view.get(), &ev);
    };
    inspect("");
    QCOMPARE(seen, (QStringList{"Copy selection0", "-", "Clear selection0"}));

    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, s.cell(0, 0));
    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, s.cell(0, 2));
    QTest::keySequence(s.view.get(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QString("41 42 0D"));

    QApplication::clipboard()->setText("x");
    seen.clear();
    inspect("Copy selection");
    QCOMPARE(seen, (QStringList{"Copy selection+", "-", "Clear selection+"}));
    QCOMPARE(QApplication::clipboard()->text(), QString("41 42 0D"));

    QSignalSpy spy(s.view.get(), &DataView::selection_changed);
    inspect("Clear selection");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), sel(-1, -1, 0.0));
}

void TestDataViewWidget::wheel_scrolls_in_notches()
{
    Shown s(4, 200);
    QSignalSpy spy(s.view.get(), &DataView::autoscroll_state_changed);
    QScrollBar *bar = s.probe.scrollbar();

    s.add("ab");
    wheel(s.view.get(), {0, 120}); // everything fits: maximum 0
    QCOMPARE(bar->value(), 0);
    QCOMPARE(spy.count(), 0); // already on

    s.add(QByteArray(4 * 80, 'x'));
    const int max = bar->maximum();
    QVERIFY(max > 20);
    QCOMPARE(bar->value(), max);
    wheel(s.view.get(), {0, 120});
    QCOMPARE(bar->value(), max - 3);
    wheel(s.view.get(), {0, 120});
    QCOMPARE(bar->value(), max - 6);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);

    // Autoscroll off: new lines leave the position alone.
    s.add(QByteArray(40, 'y'));
    QCOMPARE(bar->value(), max - 6);
    QCOMPARE(s.probe.scroll_offset(), max - 6);

    for (int i = 0; i < 2; ++i)
        wheel(s.view.get(), {0, 40});
    QCOMPARE(bar->value(), max - 6);
    wheel(s.view.get(), {0, 40});
    QCOMPARE(bar->value(), max - 9);
    wheel(s.view.get(), {0, 100});
    wheel(s.view.get(), {0, -100});
    wheel(s.view.get(), {120, 0});
    QCOMPARE(bar->value(), max - 9);
    wheel(s.view.get(), {0, 360});
    QCOMPARE(bar->value(), max - 18);

    // Down to the end switches autoscroll back on.
    wheel(s.view.get(), {0, -120 * 20});
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
    wheel(s.view.get(), {0, 120 * 1000});
    QCOMPARE(bar->value(), 0);
}

void TestDataViewWidget::scroll_bar_switches_autoscroll()
{
    Shown s(4, 200);
    s.add(QByteArray(4 * 50, 'x'));
    QSignalSpy spy(s.view.get(), &DataView::autoscroll_state_changed);
    QScrollBar *bar = s.probe.scrollbar();
    bar->setSliderDown(true); // pressed at the end: off
    QCOMPARE(spy.count(), 1);
    bar->setSliderDown(false); // released at the end: on
    QCOMPARE(spy.count(), 2);
    QVERIFY(s.probe.autoscroll());

    bar->setValue(bar->maximum() - 1); // the user moves away
    QCOMPARE(spy.count(), 3);
    bar->setValue(bar->maximum()); // and back to the end
    QCOMPARE(spy.count(), 4);
    QCOMPARE(spy.last().at(0).toBool(), true);
}

void TestDataViewWidget::scroll_position_without_autoscroll()
{
    Shown s(4, 200);
    s.buffer.set_max_bytes(400);
    for (int k = 0; k < 10; ++k)
        s.add(QByteArray(40, char('a' + k)));
    QSignalSpy spy(s.view.get(), &DataView::autoscroll_state_changed);
    QScrollBar *bar = s.probe.scrollbar();
    bar->setValue(20); // the user scrolls up
    QCOMPARE(spy.count(), 1);
    s.view->set_autoscroll(false); // the window's answer: nothing moves
    QCOMPARE(bar->value(), 20);

    // Ten lines leave at the front: the same index now shows later bytes.
    s.add(QByteArray(40, 'k'));
    QCOMPARE(bar->value(), 20);
    QCOMPARE(s.probe.scroll_offset(), 20);
    QCOMPARE(s.buffer.get_byte(s.probe.buf_index(s.probe.lines()[20].start)).value, int('d'));

    s.view->set_autoscroll(true);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(s.probe.scroll_offset(), bar->maximum());
    QCOMPARE(spy.count(), 1);
}

void TestDataViewWidget::resize_debounce()
{
    Shown s(8, 200);
    s.add("0123456789");
    QCOMPARE(lines_text(s.probe.lines()), QString("0,8 8,2"));

    // Height only: no rebuild, the page step follows the new height.
    s.view->resize(s.view->width(), 400);
    QVERIFY(!s.probe.paint_suppressed());
    QTRY_COMPARE(s.probe.scrollbar()->pageStep(), s.probe.metrics().visible_data_lines());

    // Fewer bytes per row: only background until 150 ms after the last resize.
    s.view->resize(s.probe.width_for(5), 400);
    QVERIFY(s.probe.paint_suppressed());
    QTest::qWait(100);
    s.view->resize(s.probe.width_for(4), 400);
    s.add("abc"); // not taken in yet
    QTest::qWait(100);
    QVERIFY(s.probe.paint_suppressed());
    QCOMPARE(lines_text(s.probe.lines()), QString("0,8 8,2"));
    QTRY_VERIFY(!s.probe.paint_suppressed());
    QCOMPARE(lines_text(s.probe.lines()), QString("0,4 4,4 8,4 12,1"));
}

void TestDataViewWidget::font_size_rebuilds()
{
    Shown s(20);
    s.add(QByteArray(40, 'x'));
    const int bpr = s.probe.bytes_per_row();
    const int char_w = s.probe.char_w();
    s.view->set_font_size(20);
    QCOMPARE(s.view->font_size(), 20);
    QVERIFY(s.probe.char_w() > char_w);
    QVERIFY(s.probe.bytes_per_row() < bpr);
    QCOMPARE(s.probe.lines().front().count, s.probe.bytes_per_row());
}

void TestDataViewWidget::colours_that_carry_meaning()
{
    Shown s(8, 300, false);
    const PainterColors &c = ThemeManager::instance()->colors();
    s.view->set_combined_view(true);
    s.view->set_newline_bytes({0x0a});
    s.add("AB\nC", 100.0, DataSource::RX);
    s.add("DEF", 100.0, DataSource::TX);
    s.add("GH", 100.0, DataSource::RX, 0.0, true);
    QCOMPARE(lines_text(s.probe.lines()), QString("0,3 3,1 4,3 7,2"));
    s.probe.set_selection(1, 3); // B, the hidden newline, C
    s.view->set_show_errors(true);
    const QImage img = s.render();
    const layout::Metrics m = s.probe.metrics();
    auto corner = [&](int v, int b) {
        return img.pixel(m.timestamp_prefix_px() + b * m.cell_px_w() + 1, m.data_area_top() + v * m.row_height() + 1);
    };
    auto count_in_cell = [&](int v, int b, auto pred) {
        int n = 0;
        const int x0 = m.timestamp_prefix_px() + b * m.cell_px_w();
        const int y0 = m.data_area_top() + v * m.row_height();
        for (int y = y0; y < y0 + m.row_height(); ++y)
            for (int x = x0; x < x0 + m.cell_px_w(); ++x)
                n += pred(img.pixel(x, y));
        return n;
    };
    auto greenish = [](QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60; };
    auto dark = [](QRgb p) { return qGray(p) < 100; };

    QVERIFY(near(corner(0, 0), c.widget_bg));                       // A: plain
    QVERIFY(near(corner(0, 1), blend(c.widget_bg, c.selection_bg))); // B: selected
    QVERIFY(near(corner(0, 2), c.widget_bg));                       // hidden newline: a gap
    QVERIFY(near(corner(1, 0), blend(c.widget_bg, c.selection_bg))); // C: selected
    QVERIFY(near(corner(3, 0), blend(c.widget_bg, c.error_bg)));     // G: error entry
    QCOMPARE(count_in_cell(0, 2, dark), 0);
    QVERIFY(count_in_cell(0, 0, dark) > 0);
    QCOMPARE(count_in_cell(0, 0, greenish), 0);
    QVERIFY(count_in_cell(2, 0, greenish) > 0); // D: transmitted

    // Without combined view transmitted bytes use the received colour.
    s.view->set_combined_view(false);
    const QImage plain = s.render();
    int green = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < m.content_width(); ++x)
            green += greenish(plain.pixel(x, y));
    QCOMPARE(green, 0);
    // And with error marking off no cell gets the error fill.
    s.view->set_show_errors(false);
    QVERIFY(near(s.render().pixel(m.timestamp_prefix_px() + 1, m.data_area_top() + 1), c.widget_bg));
}

void TestDataViewWidget::batched_text_paints_as_cell_by_cell_data()
{
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("font_pt");
    QTest::addColumn<bool>("marks"); // a selection and error fills
    QTest::newRow("four formats") << QStringList{"ASCII", "HEX", "DEC", "BIN"} << 8 << 10 << true;
    QTest::newRow("ascii only") << QStringList{"ASCII"} << 8 << 10 << true;
    QTest::newRow("hex and dec, seven bits") << QStringList{"HEX", "DEC"} << 7 << 10 << true;
    QTest::newRow("ascii and bin, large font") << QStringList{"ASCII", "BIN"} << 8 << 17 << true;
    // Rows of plain cells are put down as finished cell images.
    QTest::newRow("four formats, plain rows") << QStringList{"ASCII", "HEX", "DEC", "BIN"} << 8 << 10 << false;
    QTest::newRow("ascii and bin, plain rows, large font") << QStringList{"ASCII", "BIN"} << 8 << 17 << false;
    // Small fonts: some glyphs reach into the next cell.
    QTest::newRow("ascii, plain rows, 7 pt") << QStringList{"ASCII"} << 8 << 7 << false;
    QTest::newRow("ascii and hex, plain rows, 9 pt") << QStringList{"ASCII", "HEX"} << 8 << 9 << false;
}

// Every byte value, both directions, hidden newlines, with or without a
// selection and error fills: the batched glyph runs and the finished cell
// images, alone or mixed, leave the very pixels of one drawText per cell.
void TestDataViewWidget::batched_text_paints_as_cell_by_cell()
{
    QFETCH(QStringList, formats);
    QFETCH(int, bits);
    QFETCH(int, font_pt);
    QFETCH(bool, marks);
    Shown s(16, 700);
    QMap<QString, bool> on{{"ASCII", false}, {"HEX", false}, {"DEC", false}, {"BIN", false}};
    for (const QString &f : formats)
        on[f] = true;
    s.view->set_formats(on);
    s.view->set_font_size(font_pt);
    s.view->set_bitmask(bits);
    s.view->set_combined_view(true);
    s.view->set_newline_bytes({0x0a});
    s.view->set_show_errors(marks);
    s.view->resize(s.view->width() * 2, s.view->height());
    s.settle();
    // One byte value shows at first: the paint builds its cell images, and
    // those of every other value are built between paints.
    s.add(QByteArray(16, 'A'), 99.0);
    s.probe.drop_tiles();
    s.render();
    QTRY_VERIFY_WITH_TIMEOUT(s.probe.tiles_all_built(), 20000);
    for (int v = 0; v < 256; v += 16) {
        QByteArray chunk;
        for (int b = v; b < v + 16; ++b)
            chunk.append(char(b));
        s.add(chunk, 100.0 + v, v % 32 ? DataSource::RX : DataSource::TX, 0.0, v % 48 == 0);
    }
    s.view->set_autoscroll(false);
    s.probe.scrollbar()->setValue(0);
    if (marks)
        s.probe.set_selection(5, 40);
    const QImage ahead = s.render();
    s.probe.set_cellwise_paint(true);
    const QImage cellwise = s.render();
    s.probe.set_cellwise_paint(false);
    // A first paint builds only some images and draws the other cells glyph
    // by glyph.
    s.probe.drop_tiles();
    const QImage first = s.render();
    QVERIFY(!s.probe.tiles_all_built());
    QCOMPARE(ahead, cellwise);
    QCOMPARE(first, cellwise);
}

// A hand-edited font size of up to 200 pt is applied: the finished cell
// images of every byte value in every format, 2048 of them, ran to hundreds
// of megabytes at 60 pt and gigabytes at 200.
void TestDataViewWidget::large_font_keeps_cell_images_bounded()
{
    Shown s(4, 700);
    s.view->set_formats(all_formats());
    s.view->set_combined_view(true);
    s.view->set_font_size(60);
    s.view->resize(s.probe.width_for(4), 700);
    s.settle();
    s.add("AB\x01\xff", 100.0);
    s.add("CD", 100.0, DataSource::TX);
    const QImage batched = s.render();
    QElapsedTimer waited;
    waited.start();
    while (!s.probe.tiles_all_built() && waited.elapsed() < 3000)
        QTest::qWait(20);
    QVERIFY2(s.probe.tile_bytes() <= 128 * 1024 * 1024, qPrintable(QString::number(s.probe.tile_bytes())));
    s.probe.set_cellwise_paint(true);
    QCOMPARE(batched, s.render());
}

void TestDataViewWidget::suppressed_paint_is_background_only()
{
    Shown s(8);
    s.add("ABCDEFGHIJ");
    s.probe.set_selection(0, 3);
    s.probe.set_paint_suppressed(true);
    const QImage img = s.render();
    const QColor bg = ThemeManager::instance()->colors().widget_bg;
    const int content = s.probe.metrics().content_width();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < content; ++x)
            QVERIFY2(near(img.pixel(x, y), bg), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    s.probe.set_paint_suppressed(false);
}

void TestDataViewWidget::stale_lines_paint_only_held_bytes_data()
{
    QTest::addColumn<bool>("strip");
    QTest::newRow("plain") << false;
    QTest::newRow("strip") << true;
}

void TestDataViewWidget::stale_lines_paint_only_held_bytes()
{
    // While batch mode holds the lines, the buffer is cleared and refilled
    // with less data: the paint reads only bytes that exist and never throws.
    QFETCH(bool, strip);
    Shown s(8, 300, false);
    s.view->set_show_timestamp(false);
    s.view->resize(s.probe.width_for(8), 300);
    QTRY_VERIFY(!s.probe.paint_suppressed());
    s.view->set_strip_escapes(strip);
    s.add("ABCDEFGHIJKL");
    QCOMPARE(lines_text(s.probe.lines()), QString("0,8 8,4"));
    s.view->set_batch_mode(true);
    s.buffer.clear();
    s.buffer.append_raw(entry("xy"));
    const QImage img = s.render();
    const layout::Metrics m = s.probe.metrics();
    auto dark_in_cell = [&](int v, int b) {
        int n = 0;
        for (int y = v * m.row_height(); y < (v + 1) * m.row_height(); ++y)
            for (int x = b * m.cell_px_w(); x < (b + 1) * m.cell_px_w(); ++x)
                n += qGray(img.pixel(x, y)) < 100;
        return n;
    };
    QVERIFY(dark_in_cell(0, 1) > 0);
    QCOMPARE(dark_in_cell(0, 2), 0);
    QCOMPARE(dark_in_cell(1, 0), 0);
    s.view->set_batch_mode(false);
    QCOMPARE(lines_text(s.probe.lines()), QString("0,2"));
}

void TestDataViewWidget::screenshot()
{
    // Mixed received and sent data in all four formats with time stamps, the
    // ruler and a selection, saved for a look by eye.
    Shown s(12, 420);
    s.view->set_formats(all_formats());
    s.view->set_combined_view(true);
    s.view->set_newline_bytes({0x0a});
    s.view->resize(s.probe.width_for(12), 420);
    QTRY_VERIFY(!s.probe.paint_suppressed());
    s.add("AT+GMR\r\n", 1000.0, DataSource::TX, 0.0);
    s.add("v1.4.2\r\nOK\r\n", 1000.25, DataSource::RX, 0.25);
    s.add("\x01\x02\xff\x7f", 1003.5, DataSource::RX, 3.5);
    s.add("PING\n", 3725.5 + 1000.0, DataSource::TX, 3725.5);
    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, s.cell(1, 0));
    QTest::mouseClick(s.view.get(), Qt::LeftButton, {}, s.cell(1, 5));
    const QString path = QCoreApplication::applicationDirPath() + "/data_view_screenshot.png";
    QVERIFY(s.view->grab().save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

QTEST_MAIN(TestDataViewWidget)
#include "tst_data_view_widget.moc"
