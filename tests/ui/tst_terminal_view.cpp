// The terminal pane's behaviour: grid and size reports, the scroll-back
// offset under output, the scroll bar and the wheel, selection and copy,
// paste, and keys to bytes.

#include "terminal_view_probe.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

using namespace korvane;

namespace {

// Delivers one vertical wheel step synchronously. The pixel delta is left null, so only the angle
// delta counts; 120 is one notch and a positive value scrolls back. The event must be accepted
// even when it moves nothing, as with an empty history.
void wheel(QWidget *w, int delta)
{
    const QPointF pos(10, 10);
    QWheelEvent ev(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &ev);
    QVERIFY(ev.isAccepted());
}

// Builds the event by hand so that key and text can be paired freely, for example a Cyrillic key
// code with the text "\x03". sendEvent returns after the handler has run, so callers can check
// their signal spy at once.
void press_key(QWidget *w, int key, Qt::KeyboardModifiers mods, const QString &text)
{
    QKeyEvent ev(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &ev);
}

// Both points are cells, x the column and y the row, and may lie outside the grid. One move is
// enough to set the end of the selection.
void drag(ShownTerminal &t, QPoint from, QPoint to)
{
    QTest::mousePress(t.view, Qt::LeftButton, {}, t.probe.cell(from.x(), from.y()));
    QTest::mouseMove(t.view, t.probe.cell(to.x(), to.y()));
    QTest::mouseRelease(t.view, Qt::LeftButton, {}, t.probe.cell(to.x(), to.y()));
}

// Scrolls back by offset lines through the scroll bar.
void scroll_back(ShownTerminal &t, qint64 offset)
{
    // The bar counts from the oldest line and the offset from the live end, so one is the history
    // length minus the other: with 37 saved lines, an offset of 10 is bar value 27.
    t.probe.scrollbar()->setValue(int(t.probe.history_len() - offset));
    QCOMPARE(t.probe.offset(), offset);
}

// The bar's invariant: its range is the history length, 0 shows the oldest line and the maximum is
// the live screen.
void check_bar(ShownTerminal &t)
{
    const QScrollBar *bar = t.probe.scrollbar();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(qint64(bar->maximum()), t.probe.history_len());
    QCOMPARE(qint64(bar->value()), t.probe.history_len() - t.probe.offset());
}

// What the selection's points read when nothing is selected.
const QPoint NONE(-1, -1);

} // namespace

// Qt Test runs the private slots in the order declared and feeds a test from the slot of the same
// name with _data added. Panes are built afresh in each test, but the clipboard is shared by the
// process, so tests that check it set it first.
class TestTerminalView : public QObject {
    Q_OBJECT

private slots:
    void grid_follows_the_pane();
    void shorter_pane_keeps_the_output();
    void output_keeps_a_scrolled_back_view();
    void history_at_its_bound_moves_along();
    void clear_returns_to_live();
    void bulk_rewrites_wait_for_later_turns();
    void scroll_bar_moves_the_view();
    void wheel_scrolls_by_notches_data();
    void wheel_scrolls_by_notches();
    void copy_takes_what_is_highlighted_data();
    void copy_takes_what_is_highlighted();
    void copy_from_the_history();
    void release_copies_nothing_and_wheel_drops_the_anchor();
    void paste_sends_carriage_returns_data();
    void paste_sends_carriage_returns();
    void right_click_pastes_and_keeps_selection();
    void keys_to_bytes_data();
    void keys_to_bytes();
    void shortcut_override_data();
    void shortcut_override();
    void tab_stays_in_the_pane();
    void committed_input_method_text();
};

void TestTerminalView::grid_follows_the_pane()
{
    auto host = std::make_unique<QWidget>();
    host->resize(2400, 1600);
    // The host owns the view and deletes it; it is made larger than the biggest grid asked for
    // below.
    auto *view = new TerminalView(host.get());
    TerminalViewProbe probe{*view};
    QSignalSpy spy(view, &TerminalView::size_changed);

    // A first size of exactly 80 x 24 reports nothing.
    view->resize(probe.size_for(80, 24));
    host->show();
    // Sizes are applied to the emulator only while the pane is shown, so the count is read after
    // the window is up.
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(probe.emu().cols(), 80);

    // A few pixels more make no new cell.
    view->resize(probe.size_for(80, 24) + QSize(probe.char_w() - 1, probe.line_h() - 1));
    // One pixel short of another column and another row: partial cells are rounded down.
    QCOMPARE(spy.count(), 0);

    view->resize(probe.size_for(100, 30));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0), (QVariantList{100, 30}));
    QCOMPARE(probe.emu().cols(), 100);
    QCOMPARE(probe.emu().rows(), 30);
    // A page of the bar is one screen of lines.
    QCOMPARE(probe.scrollbar()->pageStep(), 30);
    // The bar sits flush with the right edge over the full height, at its preferred width.
    QCOMPARE(probe.scrollbar()->geometry(),
             QRect(view->width() - probe.scrollbar()->sizeHint().width(), 0,
                   probe.scrollbar()->sizeHint().width(), view->height()));

    // A collapsed pane keeps its screen: the grid that would fit is 1 x 1,
    // but the emulator is left alone.
    view->feed("kept");
    // Three by two pixels hold no whole cell, so the computed grid is held at its minimum of 1 x
    // 1. Passing that on would cut the screen down to one character, which is why "kept" must
    // still be there.
    view->resize(3, 2);
    QCOMPARE(probe.grid_cols(), 1);
    QCOMPARE(probe.grid_rows(), 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(probe.emu().cols(), 100);
    QCOMPARE(probe.row_text(0), QString("kept"));

    // A hidden pane neither; showing it applies the size it has then.
    view->hide();
    view->resize(probe.size_for(60, 20));
    // The count stays at 1 although the pane now has room for 60 x 20; the report comes with the
    // show below.
    QCOMPARE(spy.count(), 1);
    view->show();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1), (QVariantList{60, 20}));

    // A font size that keeps the grid reports nothing but still repaints.
    view->set_font_size(10);
    QCOMPARE(spy.count(), 2);
    view->set_font_size(20);
    // The pane keeps its pixels while the cells grow, so fewer columns fit.
    QCOMPARE(spy.count(), 3);
    QVERIFY(spy.at(2).at(0).toInt() < 60);
    // The minimum size leaves room for cells beside the bar and for at least one line of text.
    QVERIFY(view->minimumSizeHint().width() > probe.scrollbar()->sizeHint().width());
    QVERIFY(view->minimumSizeHint().height() >= probe.line_h());
}

// Making the pane taller and then shorter again, as a user dragging the
// window's edge does, gives up the blank rows below the cursor before any
// line of output.
void TestTerminalView::shorter_pane_keeps_the_output()
{
    ShownTerminal t(40, 10);
    t.feed_lines(30);
    const qint64 n = t.probe.history_len();
    t.view->resize(t.probe.size_for(40, 25));
    QCOMPARE(t.probe.emu().rows(), 25);
    t.view->feed("$ ");
    // Fifteen rows go, and there are fifteen blank ones below the cursor on row 9, so no output
    // has to move.
    t.view->resize(t.probe.size_for(40, 10));
    QCOMPARE(t.probe.emu().rows(), 10);
    for (int r = 0; r < 9; ++r)
        QCOMPARE(t.probe.row_text(r), QStringLiteral("line %1").arg(21 + r));
    QCOMPARE(t.probe.row_text(9), QStringLiteral("$"));
    QCOMPARE(t.probe.emu().cursor(), QPoint(2, 9));
    QCOMPARE(t.probe.history_len(), n);

    // Part way: the cursor stays on its line, blank rows go first.
    t.view->resize(t.probe.size_for(40, 16));
    t.view->resize(t.probe.size_for(40, 12));
    QCOMPARE(t.probe.row_text(0), QStringLiteral("line 21"));
    QCOMPARE(t.probe.row_text(9), QStringLiteral("$"));
    // From 16 to 12 rows takes four of the six blank rows under the cursor, which leaves the
    // cursor's row unchanged.
    QCOMPARE(t.probe.emu().cursor(), QPoint(2, 9));

    // Lines above a screen that must shrink are scrolled into the history,
    // which runs on into the screen without a gap; a scrolled-back view
    // keeps showing the lines it showed.
    scroll_back(t, 4);
    const QString top = t.probe.row_text(0);
    // From 12 to 7 rows five must go. Two blank rows lie below the cursor; the other three come
    // off the top into the history. The offset grows by the same three, from 4 to 7, which keeps
    // the view on its lines.
    t.view->resize(t.probe.size_for(40, 7));
    QCOMPARE(t.probe.emu().rows(), 7);
    QCOMPARE(t.probe.history_len(), n + 3);
    QCOMPARE(t.probe.offset(), 7);
    QCOMPARE(t.probe.row_text(0), top);
    check_bar(t);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(t.probe.history_text(n + i), QStringLiteral("line %1").arg(21 + i));
    scroll_back(t, 0);
    QCOMPARE(t.probe.row_text(0), QStringLiteral("line 24"));
    QCOMPARE(t.probe.row_text(6), QStringLiteral("$"));
}

void TestTerminalView::output_keeps_a_scrolled_back_view()
{
    ShownTerminal t;
    // With 24 rows, 60 lines leave 60 + 1 - 24 = 37 in the history; the extra one is the empty row
    // the cursor waits on.
    t.feed_lines(60);
    // Live output leaves a live view live.
    QCOMPARE(t.probe.offset(), 0);
    const qint64 n = t.probe.history_len();
    QVERIFY(n > 20);

    scroll_back(t, 10);
    const QString top = t.probe.row_text(0);
    t.view->feed("a\nb\nc\n");
    QCOMPARE(t.probe.history_len(), n + 3);
    // Three lines entered the history below the view, so the offset must grow from 10 to 13 for
    // the same text to stay at the top.
    QCOMPARE(t.probe.offset(), 13);
    QCOMPARE(t.probe.row_text(0), top);
    check_bar(t);

    t.view->feed("no new line");
    // Text without a line end pushes nothing into the history, so the offset has no reason to
    // move.
    QCOMPARE(t.probe.offset(), 13);
    QCOMPARE(t.probe.row_text(0), top);

    // Erasing the saved lines empties the history under the view.
    t.view->feed("\x1b[3J");
    QCOMPARE(t.probe.history_len(), 0);
    // The offset may not exceed the history length, so it falls to 0 with it.
    QCOMPARE(t.probe.offset(), 0);
    check_bar(t);
    QCOMPARE(t.probe.scrollbar()->maximum(), 0);

    // A bar a frame behind the output reads as it was shown: the lines the
    // user picked stay at the top.
    t.feed_lines(40);
    t.probe.scrollbar();
    // Waits until no frame is pending, since only then is the next output shown at once, bar
    // included.
    QTRY_VERIFY_WITH_TIMEOUT(!t.probe.frame_due(), 10000);
    t.view->feed("p\nq\n"); // shown at once; the next frame is due later
    // The history length the bar was last set from, kept to compare with the bar once more output
    // has arrived.
    const qint64 shown_n = t.probe.history_len();
    QCOMPARE(t.probe.raw_scrollbar()->maximum(), shown_n);
    const QString picked = t.probe.history_text(shown_n - 5);
    t.view->feed("r\n");
    QCOMPARE(t.probe.raw_scrollbar()->maximum(), shown_n); // not yet followed
    // Five lines back from the end as the bar shows it. One more line has been saved since, so the
    // true offset is 5 + 1 = 6 and the top row is the line picked.
    t.probe.raw_scrollbar()->setValue(int(shown_n - 5));
    QCOMPARE(t.probe.offset(), 6);
    QCOMPARE(t.probe.row_text(0), picked);
    // The pending frame brings the bar's range up to date.
    QTRY_VERIFY_WITH_TIMEOUT(t.probe.raw_scrollbar()->maximum() == t.probe.history_len(), 10000);
    check_bar(t);

    // A full reset does the same; lines saved since keep the offset bounded.
    t.feed_lines(30);
    scroll_back(t, 5);
    // The literal is split because a hex escape takes every hex digit that follows, so "\x1bc"
    // would be read as one number. Two lines after the reset fit on the screen, so nothing is
    // saved and the offset is 0.
    t.view->feed("\x1b" "c" "x\ny\n");
    QCOMPARE(t.probe.offset(), 0);
    check_bar(t);
}

void TestTerminalView::history_at_its_bound_moves_along()
{
    ShownTerminal t;
    // Enough lines to overflow the history: 5100 + 1 - 24 = 5077 leave the screen, and the length
    // stops at the bound.
    t.feed_lines(5100);
    const qint64 n = t.probe.history_len();
    QCOMPARE(n, VT100Emulator::DEFAULT_HISTORY);
    scroll_back(t, 10);
    const QString top = t.probe.row_text(0);
    t.view->feed("x\ny\nz\n");
    // With the history full, each new line pushes the oldest one out. The length and the offset
    // stay the same, so the view slides over the text instead of holding its top line.
    QCOMPARE(t.probe.history_len(), n);
    QCOMPARE(t.probe.offset(), 10);
    QVERIFY(t.probe.row_text(0) != top);
}

void TestTerminalView::clear_returns_to_live()
{
    ShownTerminal t;
    t.feed_lines(40);
    scroll_back(t, 7);
    t.probe.select({2, 1}, {4, 3});
    t.view->clear();
    // Clearing empties both the screen and the history, so the only offset left is 0.
    QCOMPARE(t.probe.offset(), 0);
    QCOMPARE(t.probe.history_len(), 0);
    QCOMPARE(t.probe.scrollbar()->maximum(), 0);
    QCOMPARE(t.probe.scrollbar()->value(), 0);
    // Selection points are screen cells, not text positions, and a clear leaves them as they were.
    QCOMPARE(t.probe.sel_start(), QPoint(2, 1));
    QCOMPARE(t.probe.sel_end(), QPoint(4, 3));
    QCOMPARE(t.probe.row_text(0), QString());
}

// A few bytes can rewrite the whole screen: a chunk of such sequences is
// taken over several turns of the event loop, in order, and what waits is
// bounded and dropped by a clear.
void TestTerminalView::bulk_rewrites_wait_for_later_turns()
{
    ShownTerminal t(20, 4);
    // ESC # 8 fills the whole screen with the letter E: three bytes that cost a full screen of
    // cells, 80 here.
    const QByteArray align("\x1b#8");
    // The bytes one turn may take: the cell budget divided by 80 cells gives the number of
    // sequences, times three bytes each.
    const qint64 per_turn = TerminalView::CELLS_PER_TURN / (20 * 4) * align.size();
    t.view->feed(align.repeated(int(3 * per_turn / align.size())));
    // Fed while earlier bytes still wait. It must queue behind them, or the remaining fills would
    // cover "end" with E.
    t.view->feed("\x1b[2J\x1b[Hend");
    // The feed handles a first share itself, and of three shares more than one must still wait.
    QVERIFY(t.probe.waiting() > per_turn);
    // Proof that the first share has already reached the screen.
    QCOMPARE(t.probe.row_text(1), QString(20, QLatin1Char('E')));
    QTRY_COMPARE(t.probe.waiting(), 0);
    QCOMPARE(t.probe.row_text(0), QStringLiteral("end"));
    QCOMPARE(t.probe.row_text(1), QString());

    // Past the bound the oldest bytes go in at once.
    const QByteArray mib = align.repeated(1024 * 1024 / align.size());
    for (int i = 0; i < 6; ++i) {
        t.view->feed(mib);
        QVERIFY(t.probe.waiting() <= TerminalView::MAX_WAITING);
    }
    // The queue also stays near its bound: less than one chunk below it, so no more is taken early
    // than needed.
    QVERIFY(t.probe.waiting() > TerminalView::MAX_WAITING - mib.size());
    t.view->clear();
    QCOMPARE(t.probe.waiting(), 0);
    t.view->feed("after");
    // Had any fill survived the clear, the rows would show E instead of this text.
    QCOMPARE(t.probe.row_text(0), QStringLiteral("after"));
    QCOMPARE(t.probe.row_text(1), QString());
}

void TestTerminalView::scroll_bar_moves_the_view()
{
    ShownTerminal t;
    t.feed_lines(40);
    const qint64 n = t.probe.history_len();
    t.probe.scrollbar()->setValue(0);
    QCOMPARE(t.probe.offset(), n);
    QCOMPARE(t.probe.row_text(0), QString("line 0"));
    QCOMPARE(t.probe.row_text(1), QString("line 1"));

    // A move onto the current offset keeps the selection; a real move drops it.
    t.probe.select({0, 0}, {3, 0});
    // The handler is called directly because setting a bar to the value it already has emits no
    // signal.
    t.probe.on_scroll(0);
    QCOMPARE(t.probe.sel_start(), QPoint(0, 0));
    t.probe.scrollbar()->setValue(int(n));
    QCOMPARE(t.probe.offset(), 0);
    QCOMPARE(t.probe.sel_start(), NONE);
    QCOMPARE(t.probe.sel_anchor(), NONE);
    QCOMPARE(t.probe.row_text(0), QString("line %1").arg(n));
}

// A full notch of 120 moves three lines; what falls short is carried in accum with its sign. The
// selection is kept exactly when the offset does not change.
void TestTerminalView::wheel_scrolls_by_notches_data()
{
    QTest::addColumn<int>("history");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("accum");
    QTest::addColumn<bool>("kept"); // the selection stays

    QTest::newRow("two half notches") << 50 << 0 << QList<int>{60, 60} << 3 << 0 << false;
    QTest::newRow("three notches at once") << 50 << 0 << QList<int>{360} << 9 << 0 << false;
    QTest::newRow("short of a notch") << 50 << 0 << QList<int>{-119} << 0 << -119 << true;
    // 250 is two notches and 10 over: six lines, with 10 carried.
    QTest::newRow("remainder kept") << 50 << 0 << QList<int>{250} << 6 << 10 << false;
    // Division goes towards zero: -250 is two notches forward, 20 - 6 = 14, with -10 carried.
    QTest::newRow("negative remainder") << 50 << 20 << QList<int>{-250} << 14 << -10 << false;
    // The running sum goes 100, 0, 100 and never reaches a notch.
    QTest::newRow("turn back and forth") << 50 << 0 << QList<int>{100, -100, 100} << 0 << 100 << true;
    // The notch is used up although there is nowhere to go, so no remainder builds up.
    QTest::newRow("empty history") << 0 << 0 << QList<int>{120} << 0 << 0 << true;
    QTest::newRow("stops at the history length") << 2 << 0 << QList<int>{120} << 2 << 0 << false;
    QTest::newRow("forward while live") << 50 << 0 << QList<int>{-120} << 0 << 0 << true;
    // Three lines forward from offset 2 would be -1, so the move stops at 0.
    QTest::newRow("forward to live") << 50 << 2 << QList<int>{-120} << 0 << 0 << false;
}

void TestTerminalView::wheel_scrolls_by_notches()
{
    QFETCH(int, history);
    QFETCH(int, start);
    QFETCH(QList<int>, deltas);
    ShownTerminal t;
    // The cursor's empty row takes one of the 24 rows, so 23 lines fit before the history starts
    // to grow.
    t.feed_lines(history + 23);
    QCOMPARE(t.probe.history_len(), history);
    if (start > 0)
        scroll_back(t, start);
    // Selected after the initial scroll, since a scroll that moves the view would drop the
    // selection.
    t.probe.select({1, 1}, {3, 1});
    for (int d : deltas)
        wheel(t.view, d);
    QTEST(int(t.probe.offset()), "offset");
    QTEST(t.probe.wheel_accum(), "accum");
    QTEST(t.probe.sel_start() != NONE, "kept");
    check_bar(t);
}

// The points are cells, column then row, and both ends are included. Rows between the ends are
// taken whole, trailing blanks are cut from each row, and rows are joined with a line feed.
void TestTerminalView::copy_takes_what_is_highlighted_data()
{
    QTest::addColumn<QByteArray>("screen");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("copied"); // "" leaves the clipboard as it was

    QTest::newRow("one cell") << QByteArray("hello") << QPoint(1, 0) << QPoint(1, 0) << "e";
    QTest::newRow("blank cell") << QByteArray("hello") << QPoint(7, 0) << QPoint(7, 0) << "";
    QTest::newRow("leftward on one row") << QByteArray("abcdefg") << QPoint(4, 0) << QPoint(2, 0) << "cde";
    // Dragged from (1, 2) up to (1, 0), the ends are put in reading order: row 0 from column 1,
    // all of row 1, row 2 up to column 1.
    QTest::newRow("upward over rows") << QByteArray("abc\ndef\nghi") << QPoint(1, 2) << QPoint(1, 0)
                                      << "bc\ndef\ngh";
    QTest::newRow("empty middle row") << QByteArray("abc\n\nghi") << QPoint(0, 0) << QPoint(2, 2)
                                      << "abc\n\nghi";
    QTest::newRow("trailing blanks go") << QByteArray("a  b   \nc") << QPoint(0, 0) << QPoint(5, 1)
                                        << "a  b\nc";
    // The drag starts at column 10, right of "ab", so row 0 gives an empty string but still its
    // line end.
    QTest::newRow("short first row") << QByteArray("ab\ncd") << QPoint(10, 0) << QPoint(1, 1) << "\ncd";
    // Each wide character covers two columns: 0 and 1, then 2 and 3, which puts "a" at column 4.
    // Right halves add no text of their own. The literals are split because "a" and "b" would
    // otherwise be read as hex digits.
    QTest::newRow("wide characters") << QByteArray("\xe4\xb8\xad\xe6\x96\x87" "ab") << QPoint(0, 0)
                                     << QPoint(4, 0) << QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87" "a");
    // Column 1 is the right half of the first character and column 2 the left half of the second;
    // touching either half takes the whole character.
    QTest::newRow("from a right half") << QByteArray("\xe4\xb8\xad\xe6\x96\x87" "ab") << QPoint(1, 0)
                                       << QPoint(2, 0) << QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
    QTest::newRow("character beyond the BMP") << QByteArray("\xf0\x9f\x98\x80" "x") << QPoint(0, 0)
                                              << QPoint(2, 0) << QString::fromUtf8("\xf0\x9f\x98\x80" "x");
    // The accent joins the "e" in one cell as a single composed character, so "x" is at column 1.
    QTest::newRow("combining mark") << QByteArray("e\xcc\x81x") << QPoint(0, 0) << QPoint(1, 0)
                                    << QString::fromUtf8("\xc3\xa9x");
    // The end is held to the last cell, (19, 4). Rows 2 to 4 are empty but count as selected,
    // hence the line ends after "def".
    QTest::newRow("selection past the grid") << QByteArray("abc\ndef") << QPoint(1, 0) << QPoint(200, 40)
                                             << "bc\ndef\n\n\n";
}

void TestTerminalView::copy_takes_what_is_highlighted()
{
    QFETCH(QByteArray, screen);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, copied);
    ShownTerminal t(20, 5);
    t.view->feed(screen);
    // A known text, so that a copy of blanks only can be seen to leave the clipboard alone.
    QApplication::clipboard()->setText("before");
    QSignalSpy sent(t.view, &TerminalView::input_data);
    drag(t, from, to);
    press_key(t.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "C");
    // The copy shortcut must not reach the input signal as a typed character as well.
    QCOMPARE(sent.count(), 0);
    QCOMPARE(QApplication::clipboard()->text(), copied.isEmpty() ? QString("before") : copied);
    // The selection stays marked.
    QVERIFY(t.probe.sel_start() != NONE);
}

void TestTerminalView::copy_from_the_history()
{
    ShownTerminal t(20, 5);
    t.view->feed("ab\n");
    // Eleven lines on five rows leave seven in the history, with "ab" the oldest.
    t.feed_lines(10);
    t.probe.scrollbar()->setValue(0);
    QCOMPARE(t.probe.row_text(0), QString("ab"));
    // Columns a history line never held copy as blanks, which then go.
    drag(t, {0, 0}, {10, 2});
    QCOMPARE(t.probe.selected_text(), QString("ab\nline 0\nline 1"));

    // A key press while scrolled back sends and leaves the view where it is.
    QSignalSpy sent(t.view, &TerminalView::input_data);
    const qint64 offset = t.probe.offset();
    press_key(t.view, Qt::Key_X, Qt::NoModifier, "x");
    QCOMPARE(sent.count(), 1);
    // Typing does not jump to the live screen.
    QCOMPARE(t.probe.offset(), offset);
}

void TestTerminalView::release_copies_nothing_and_wheel_drops_the_anchor()
{
    ShownTerminal t(20, 5);
    t.feed_lines(12);
    QApplication::clipboard()->setText("keep");
    drag(t, {0, 0}, {5, 3});
    // The release ends the drag but keeps both ends of the selection; copying takes its own key
    // press.
    QVERIFY(!t.probe.selecting());
    QCOMPARE(QApplication::clipboard()->text(), QString("keep"));
    QCOMPARE(t.probe.sel_start(), QPoint(0, 0));
    QCOMPARE(t.probe.sel_end(), QPoint(5, 3));

    // A wheel turn that scrolls during a drag drops the anchor; the rest of
    // that drag selects nothing.
    QTest::mousePress(t.view, Qt::LeftButton, {}, t.probe.cell(1, 1));
    wheel(t.view, 120);
    // The scroll must really have happened, as a turn that moves nothing leaves the selection in
    // place.
    QVERIFY(t.probe.offset() > 0);
    QTest::mouseMove(t.view, t.probe.cell(4, 2));
    QCOMPARE(t.probe.selected_text(), QString());
    QTest::mouseRelease(t.view, Qt::LeftButton, {}, t.probe.cell(4, 2));
}

void TestTerminalView::paste_sends_carriage_returns_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QByteArray>("sent"); // empty: nothing is emitted

    // CR LF is one line end and becomes a single carriage return; a lone LF becomes one too and a
    // lone CR stays.
    QTest::newRow("every line end once") << "a\r\nb\nc\rd" << QByteArray("a\rb\rc\rd");
    // In this order the two are separate line ends, so two carriage returns go out.
    QTest::newRow("LF then CR") << "\n\r" << QByteArray("\r\r");
    QTest::newRow("text kept as is") << QString::fromUtf8(" t\xc3\xa9\xf0\x9f\x98\x80\t ")
                                     << QByteArray(" t\xc3\xa9\xf0\x9f\x98\x80\t ");
    // An empty clipboard emits no signal at all, not a signal with empty data.
    QTest::newRow("empty clipboard") << "" << QByteArray();
}

void TestTerminalView::paste_sends_carriage_returns()
{
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, sent);
    ShownTerminal t(20, 5);
    QApplication::clipboard()->setText(clipboard);
    QSignalSpy spy(t.view, &TerminalView::input_data);
    press_key(t.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "V");
    if (sent.isEmpty()) {
        QCOMPARE(spy.count(), 0);
    } else {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toByteArray(), sent);
    }
}

void TestTerminalView::right_click_pastes_and_keeps_selection()
{
    ShownTerminal t(20, 5);
    t.view->feed("hello");
    drag(t, {0, 0}, {2, 0});
    QApplication::clipboard()->setText("ls\n");
    QSignalSpy spy(t.view, &TerminalView::input_data);
    // Clicked away from the marked cells, so a handler that treated it as a new selection would
    // lose "hel".
    QTest::mouseClick(t.view, Qt::RightButton, {}, t.probe.cell(6, 3));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("ls\r"));
    QCOMPARE(t.probe.selected_text(), QString("hel"));
}

// Keys with a fixed sequence go by the key code, whatever their text; others go by the event's
// text, filtered to what may be sent. An empty result means the signal must not fire.
void TestTerminalView::keys_to_bytes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sent"); // "copy", "paste" or the bytes; empty: nothing

    const auto none = Qt::KeyboardModifiers();
    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    const auto shift = Qt::KeyboardModifiers(Qt::ShiftModifier);
    const auto ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    const auto alt = Qt::KeyboardModifiers(Qt::AltModifier);
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << QByteArray("a");
    QTest::newRow("shifted letter") << int(Qt::Key_A) << shift << "A" << QByteArray("A");
    QTest::newRow("Control+A") << int(Qt::Key_A) << ctrl << "\x01" << QByteArray("\x01");
    QTest::newRow("Control+C interrupts") << int(Qt::Key_C) << ctrl << "\x03" << QByteArray("\x03");
    QTest::newRow("Control+V") << int(Qt::Key_V) << ctrl << "\x16" << QByteArray("\x16");
    QTest::newRow("Control+Z") << int(Qt::Key_Z) << ctrl << "\x1a" << QByteArray("\x1a");
    // A control code in the text is sent for Control alone. With Shift or Alt added it is dropped,
    // while printable text, as in the Control+Shift+K row below, still passes.
    QTest::newRow("Control+Shift+A") << int(Qt::Key_A) << ctrl_shift << "\x01" << QByteArray();
    QTest::newRow("Control+Alt+A") << int(Qt::Key_A) << (ctrl | alt) << "\x01" << QByteArray();
    QTest::newRow("Control+Shift+C copies") << int(Qt::Key_C) << ctrl_shift << "C" << QByteArray("copy");
    QTest::newRow("Control+Shift+V pastes") << int(Qt::Key_V) << ctrl_shift << "V" << QByteArray("paste");
    QTest::newRow("Control+Shift+other") << int(Qt::Key_K) << ctrl_shift << "K" << QByteArray("K");
    // 0x0421 is the code of a Cyrillic letter, so the key says nothing of C; the control byte
    // comes from the text.
    QTest::newRow("Control with a Cyrillic letter") << 0x0421 << ctrl << "\x03" << QByteArray("\x03");
    QTest::newRow("Control+Space") << int(Qt::Key_Space) << ctrl << " " << QByteArray(" ");
    QTest::newRow("Up") << int(Qt::Key_Up) << none << "" << QByteArray("\x1b[A");
    // Modifiers do not change the cursor key sequences.
    QTest::newRow("Shift+Up") << int(Qt::Key_Up) << shift << "" << QByteArray("\x1b[A");
    QTest::newRow("Control+Left") << int(Qt::Key_Left) << ctrl << "" << QByteArray("\x1b[D");
    QTest::newRow("Down") << int(Qt::Key_Down) << none << "" << QByteArray("\x1b[B");
    QTest::newRow("Right") << int(Qt::Key_Right) << none << "" << QByteArray("\x1b[C");
    QTest::newRow("Return") << int(Qt::Key_Return) << none << "\r" << QByteArray("\r");
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "\r"
                                  << QByteArray("\r");
    QTest::newRow("Control+Return") << int(Qt::Key_Return) << ctrl << "\r" << QByteArray("\r");
    // The text holds 0x08, but 0x7f is what must be sent, so the key has to be looked at before
    // the text.
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << none << "\x08" << QByteArray("\x7f");
    QTest::newRow("Control+Backspace") << int(Qt::Key_Backspace) << ctrl << "\x08" << QByteArray("\x7f");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << none << "" << QByteArray("\x1b[3~");
    QTest::newRow("Insert") << int(Qt::Key_Insert) << none << "" << QByteArray("\x1b[2~");
    QTest::newRow("Home") << int(Qt::Key_Home) << none << "" << QByteArray("\x1b[H");
    QTest::newRow("End") << int(Qt::Key_End) << none << "" << QByteArray("\x1b[F");
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << none << "" << QByteArray("\x1b[5~");
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << none << "" << QByteArray("\x1b[6~");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "\x1b" << QByteArray("\x1b");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << none << "\t" << QByteArray("\t");
    // The text is empty here, so the tab can only come from the key code.
    QTest::newRow("Control+Tab") << int(Qt::Key_Tab) << ctrl << "" << QByteArray("\t");
    QTest::newRow("Backtab") << int(Qt::Key_Backtab) << shift << "" << QByteArray();
    // F1 to F4 use ESC O and a letter; from F5 on it is ESC [ number ~, and the numbers have gaps:
    // 15, then 17 for F6, 21 for F10, 23 for F11.
    QTest::newRow("F1") << int(Qt::Key_F1) << none << "" << QByteArray("\x1bOP");
    QTest::newRow("F4") << int(Qt::Key_F4) << none << "" << QByteArray("\x1bOS");
    QTest::newRow("F5") << int(Qt::Key_F5) << none << "" << QByteArray("\x1b[15~");
    QTest::newRow("F6") << int(Qt::Key_F6) << none << "" << QByteArray("\x1b[17~");
    QTest::newRow("F10") << int(Qt::Key_F10) << none << "" << QByteArray("\x1b[21~");
    QTest::newRow("F11") << int(Qt::Key_F11) << none << "" << QByteArray("\x1b[23~");
    QTest::newRow("F12") << int(Qt::Key_F12) << none << "" << QByteArray("\x1b[24~");
    QTest::newRow("F13") << int(Qt::Key_F13) << none << "" << QByteArray();
    QTest::newRow("lone modifier") << int(Qt::Key_Shift) << shift << "" << QByteArray();
    QTest::newRow("e acute") << int(Qt::Key_Eacute) << none << QString::fromUtf8("\xc3\xa9")
                             << QByteArray("\xc3\xa9");
    // Key code 0 leaves only the text to go by. The character is two UTF-16 units, which must be
    // encoded together into four bytes.
    QTest::newRow("beyond the BMP") << 0 << none << QString::fromUtf8("\xf0\x9f\x98\x80")
                                    << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("space") << int(Qt::Key_Space) << none << " " << QByteArray(" ");
    // This row and the three after it hold text that is not printable, and none of it is sent.
    QTest::newRow("no-break space") << 0 << none << QString(QChar(0xa0)) << QByteArray();
    QTest::newRow("control character text") << 0 << none << "\x07" << QByteArray();
    QTest::newRow("format character") << 0 << none << QString(QChar(0x200d)) << QByteArray();
    // Half of a surrogate pair is no character and has no valid UTF-8 form.
    QTest::newRow("lone surrogate") << 0 << none << QString(QChar(0xd800)) << QByteArray();
}

void TestTerminalView::keys_to_bytes()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    QFETCH(QByteArray, sent);
    ShownTerminal t(20, 5);
    t.view->feed("hello");
    // Gives the copy row something to take; in the other rows the clipboard check shows that no
    // key copied it.
    t.probe.select({0, 0}, {4, 0});
    QApplication::clipboard()->setText("clip\n");
    QSignalSpy spy(t.view, &TerminalView::input_data);
    press_key(t.view, key, mods, text);
    if (sent == "copy") {
        QCOMPARE(spy.count(), 0);
        QCOMPARE(QApplication::clipboard()->text(), QString("hello"));
        return;
    }
    QCOMPARE(QApplication::clipboard()->text(), QString("clip\n"));
    // The clipboard's line feed goes out as a carriage return, as with any paste.
    if (sent == "paste")
        sent = "clip\r";
    if (sent.isEmpty()) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), sent);
}

// Qt asks with this event before it runs a shortcut. Accepting it makes the key arrive as an
// ordinary key press, so "taken" marks the keys the pane claims from the window's shortcuts.
void TestTerminalView::shortcut_override_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");

    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    const auto ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::newRow("Control+letter") << int(Qt::Key_Q) << ctrl << "\x11" << true;
    QTest::newRow("Control+Shift+C") << int(Qt::Key_C) << ctrl_shift << "C" << true;
    QTest::newRow("Control+Shift+other letter") << int(Qt::Key_N) << ctrl_shift << "N" << true;
    QTest::newRow("Control with a Cyrillic letter") << 0x0421 << ctrl << "\x03" << true;
    // Digits, Alt combinations and function keys are left to the window's shortcuts.
    QTest::newRow("Control+digit") << int(Qt::Key_1) << ctrl << "1" << false;
    QTest::newRow("Control+Alt+letter") << int(Qt::Key_A) << (ctrl | Qt::AltModifier) << "" << false;
    QTest::newRow("Alt+letter") << int(Qt::Key_A) << Qt::KeyboardModifiers(Qt::AltModifier) << "a" << false;
    QTest::newRow("F5") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << "" << false;
}

void TestTerminalView::shortcut_override()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    TerminalView view;
    QKeyEvent ev(QEvent::ShortcutOverride, key, mods, text);
    // Starts from a refused event, so an accepted one can only be the view's doing.
    ev.ignore();
    QApplication::sendEvent(&view, &ev);
    QTEST(ev.isAccepted(), "taken");
}

void TestTerminalView::tab_stays_in_the_pane()
{
    auto host = std::make_unique<QWidget>();
    // A field on either side gives Tab and Backtab somewhere to move the focus, so staying in the
    // pane means something.
    auto *layout = new QVBoxLayout(host.get());
    auto *before = new QLineEdit;
    auto *view = new TerminalView;
    auto *after = new QLineEdit;
    layout->addWidget(before);
    layout->addWidget(view);
    layout->addWidget(after);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    // A widget can hold the keyboard focus only in the active window.
    QApplication::setActiveWindow(host.get());
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QSignalSpy spy(view, &TerminalView::input_data);
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(view->hasFocus());
    // One signal for two keys: Tab is sent, while Backtab is swallowed without sending or moving
    // the focus.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("\t"));
}

void TestTerminalView::committed_input_method_text()
{
    ShownTerminal t(20, 5);
    // Leaves the cursor at column 2 of row 1, the cell expected for the input method below.
    t.view->feed("ab\ncd");
    QSignalSpy spy(t.view, &TerminalView::input_data);
    QInputMethodEvent ev;
    ev.setCommitString(QString::fromUtf8("\xc3\xa9\xe4\xb8\xad"));
    QApplication::sendEvent(t.view, &ev);
    // The whole commit goes out as one signal, encoded in UTF-8.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("\xc3\xa9\xe4\xb8\xad"));
    // Pre-edit alone sends nothing.
    QInputMethodEvent preedit(QStringLiteral("n"), {});
    QApplication::sendEvent(t.view, &preedit);
    QCOMPARE(spy.count(), 1);
    // Input methods place their candidate window by this rectangle, so it has to follow the
    // cursor's cell.
    QCOMPARE(t.view->inputMethodQuery(Qt::ImCursorRectangle).toRect(), t.probe.cell_rect(2, 1));
    // Without this attribute Qt sends the widget no input method events.
    QVERIFY(t.view->testAttribute(Qt::WA_InputMethodEnabled));
}

QTEST_MAIN(TestTerminalView)
#include "tst_terminal_view.moc"
