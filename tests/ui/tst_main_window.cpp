// The main window's frame: construction, menus, layout, wiring, status
// reporting and the window and view options.

#include "bar_probes.h"
#include "data_view_probe.h"
#include "main_window_probe.h"
#include "status_bar_probe.h"
#include "terminal_view_probe.h"

#include "ui/connection_bar.h"
#include "ui/input_area.h"
#include "ui/output_toolbar.h"
#include "ui/sequence_panel.h"
#include "ui/terminal_view.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

#include <unistd.h>

using namespace korvane;

namespace {

// One line per menu: "Title: entry, entry, ...". A separator is "-", a
// submenu "Title[...]", a checked entry ends in "*".
QString describe(const QMenu *menu)
{
    QStringList parts;
    for (const QAction *action : menu->actions()) {
        // Separators are sorted out first, then submenus, which go through the same function
        // again, so nesting can be of any depth.
        if (action->isSeparator())
            parts << QStringLiteral("-");
        else if (action->menu())
            parts << describe(action->menu());
        else
            parts << action->text() + (action->isChecked() ? QStringLiteral("*") : QString());
    }
    // Top-level menus and submenus take the same form, for example "&Help[About]". Titles and
    // entries keep their "&" mnemonic marks.
    return menu->title() + QLatin1Char('[') + parts.join(QStringLiteral(", ")) +
           QLatin1Char(']');
}

// Gives one string per menu in bar order, so a failed list comparison names the index of the menu
// that differs. Every entry of the bar must have a menu, since it is used without a check.
QStringList describe(QMenuBar *bar)
{
    QStringList out;
    for (const QAction *action : bar->actions())
        out << describe(action->menu());
    return out;
}

// The check state of each action in menu order, in the form that only() builds for the expected
// side.
QList<bool> checks(const QList<QAction *> &actions)
{
    QList<bool> out;
    for (const QAction *action : actions)
        out << action->isChecked();
    return out;
}

// A list of `count` flags with just the one at `index` set: only(8, 3) has its fourth flag true.
// An index of -1 gives all false, meaning that no entry is checked. An index of `count` or more is
// out of range.
QList<bool> only(qsizetype count, qsizetype index)
{
    QList<bool> out(count, false);
    if (index >= 0)
        out[index] = true;
    return out;
}

// Counts the events of one type that reach `watched` (the application: every
// object) while it lives.
struct EventCounter : QObject {
    const QEvent::Type type;
    // Must outlive the counter, because the destructor calls it to take the filter off again.
    QObject *const watched;
    int seen = 0;
    EventCounter(QEvent::Type counted, QObject *target) : type(counted), watched(target)
    {
        watched->installEventFilter(this);
    }
    ~EventCounter() override { watched->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 0 or 1. Returning false lets the event go on to its receiver, so
        // counting does not change what is being measured.
        seen += event->type() == type;
        return false;
    }
};

// Everything written to the standard error stream while it lives.
class StderrCapture {
public:
    // Points the stderr descriptor itself at a temporary file, so output is caught whether it is
    // written through stdio or straight to the descriptor.
    StderrCapture()
    {
        // The file has to be open before its handle can be duplicated.
        m_file.open();
        // Text still buffered from before must go to the old target, or it would turn up in the
        // capture.
        std::fflush(stderr);
        // Keeps a second descriptor for the real stream, the only way back to it after the dup2()
        // below.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture as well as reading it: output written after this call goes to the real
    // stream again.
    QByteArray text()
    {
        restore();
        // The duplicated descriptor shares its file offset with m_file, so the writes have left it
        // at the end.
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // Called by text() and again by the destructor. Setting m_saved to -1 makes the second call do
    // nothing, so the descriptor is not closed twice.
    void restore()
    {
        if (m_saved < 0)
            return;
        // Must come before the switch back, so that text still in the stdio buffer lands in the
        // file and not on the real stream.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The "Data" label's style under the dark theme, expected both after the build and after a return
// from the light theme.
const QString DARK_LABEL_STYLE =
    QStringLiteral("font-weight: bold; color: rgba(255, 255, 255, 0.65);");

} // namespace

class TstMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;

    // Uses the current window, so it may be called only between init() and cleanup(), while
    // `window` is set.
    MainWindowProbe probe() { return MainWindowProbe{*window}; }

private slots:
    // The theme manager is shared by the whole process, so the theme is fixed before the first
    // window is built.
    void initTestCase() { ThemeManager::instance()->set_theme(Theme::DARK); }

    // Runs before every test function and every data row, so each one starts with a new window in
    // its default state.
    void init() { window = std::make_unique<MainWindow>(); }
    // Runs after a failed test too. The window goes first, then the theme returns to dark, so a
    // test that stopped in the light theme does not affect the next one.
    void cleanup()
    {
        window.reset();
        ThemeManager::instance()->set_theme(Theme::DARK);
    }

    void construction()
    {
        MainWindowProbe p = probe();
        QCOMPARE(window->windowTitle(), QStringLiteral("Korvane 1.5.0"));
        QCOMPARE(window->minimumSize(), QSize(800, 500));
        QVERIFY(!window->isVisible());
        QVERIFY(&p.rx_buffer() != &p.tx_buffer() && &p.tx_buffer() != &p.combined_buffer());
        for (const DataBuffer *b : {&p.rx_buffer(), &p.tx_buffer(), &p.combined_buffer()}) {
            QCOMPARE(b->total_bytes(), 0);
            QCOMPARE(b->max_bytes(), DataBuffer::DEFAULT_MAX_BYTES);
        }
        QVERIFY(p.no_session());
        QVERIFY(!p.config_path().has_value());

        // An empty path is kept as a given path.
        MainWindow given(QString(""));
        QCOMPARE(MainWindowProbe{given}.config_path(), std::optional<QString>(QString()));
    }

    // With the combined view off at the default size and split, each byte
    // view still shows two lines of data.
    void byte_views_keep_two_lines()
    {
        MainWindowProbe p = probe();
        const ZiltaConfig defaults;
        window->resize(int(defaults.window_width), int(defaults.window_height));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Only with the combined view off does the transmitted view appear, and then the two byte
        // views have to share the height.
        p.combined_view()->setChecked(false);
        QVERIFY(p.tx_view()->isVisible());
        for (DataView *view : {p.rx_view(), p.tx_view()}) {
            // The layout settles through events after the switch, so the height is polled before
            // the metrics are read.
            QTRY_VERIFY(view->height() >= view->minimumSizeHint().height());
            const layout::Metrics m = DataViewProbe{*view}.metrics();
            QVERIFY2(m.data_area_height() >= 2 * m.line_h,
                     qPrintable(QStringLiteral("%1 px for lines of %2 px")
                                    .arg(m.data_area_height())
                                    .arg(m.line_h)));
        }
    }

    void central_layout()
    {
        MainWindowProbe p = probe();
        QWidget *central = window->centralWidget();
        QCOMPARE(p.connection_bar()->parentWidget(), central);
        QCOMPARE(p.output_toolbar()->parentWidget(), central);
        QCOMPARE(p.h_splitter()->parentWidget(), central);
        QCOMPARE(p.h_splitter()->orientation(), Qt::Horizontal);
        QCOMPARE(p.h_splitter()->count(), 2);
        // The casts bring both sides to the same pointer type, which QCOMPARE needs.
        QCOMPARE(p.h_splitter()->widget(0), static_cast<QWidget *>(p.sequence_panel()));
        QVERIFY(p.sequence_panel()->minimumWidth() >= 140);
        QCOMPARE(p.h_splitter()->widget(0)->sizePolicy().horizontalStretch(), 1);
        QCOMPARE(p.h_splitter()->widget(1)->sizePolicy().horizontalStretch(), 4);

        QCOMPARE(p.data_label()->text(), QStringLiteral("Data"));
        QCOMPARE(p.data_label()->styleSheet(), DARK_LABEL_STYLE);
        QCOMPARE(p.data_label()->contentsMargins(), QMargins(4, 4, 4, 4));

        QCOMPARE(p.v_splitter()->orientation(), Qt::Vertical);
        QCOMPARE(p.v_splitter()->widget(0), static_cast<QWidget *>(p.rx_stack()));
        QCOMPARE(p.v_splitter()->widget(1), p.tx_input_container());
        // The default record's 314 to 69, scaled to whatever height the
        // splitter has.
        const QList<int> split = p.v_splitter()->sizes();
        QCOMPARE(split.size(), 2);
        // Compares the ratio by cross-multiplying, without division. Exact sizes of 314 and 69
        // give 0. Moving one pixel across the handle changes the difference by 69 + 314 = 383:
        // sizes of 315 and 68 give 21735 - 21352 = 383. The limit therefore allows one pixel of
        // rounding at any height.
        QVERIFY2(qAbs(split[0] * 69 - split[1] * 314) <= 383,
                 qPrintable(QStringLiteral("%1 : %2").arg(split[0]).arg(split[1])));
        QCOMPARE(p.v_splitter()->widget(0)->sizePolicy().verticalStretch(), 7);
        QCOMPARE(p.v_splitter()->widget(1)->sizePolicy().verticalStretch(), 3);

        QCOMPARE(p.rx_stack()->currentIndex(), 0);
        QCOMPARE(p.rx_stack()->widget(0), static_cast<QWidget *>(p.rx_view()));
        QCOMPARE(p.rx_stack()->widget(1), static_cast<QWidget *>(p.terminal_view()));
        // The default record has the combined view on.
        QCOMPARE(DataViewProbe{*p.rx_view()}.buffer(), &p.combined_buffer());
        QCOMPARE(DataViewProbe{*p.tx_view()}.buffer(), &p.tx_buffer());

        // The transmitted view sits inside the input area, not beside it.
        QCOMPARE(p.input_area()->parentWidget(), p.tx_input_container());
        // These two checks go together: the view is somewhere below the input area, and it is not
        // a direct child of the container that holds that area.
        QVERIFY(p.input_area()->isAncestorOf(p.tx_view()));
        QVERIFY(p.tx_view()->parentWidget() != p.tx_input_container());

        QCOMPARE(window->statusBar(), static_cast<QStatusBar *>(p.status_bar()));
    }

    // Every menu, entry and check right after the build and the default
    // record: combined view on, ruler off, both fonts 9 point.
    void menus()
    {
        // Builds "6, 7, ... 20", the 15 sizes that both font submenus offer.
        QString fonts;
        for (int size = 6; size <= 20; ++size)
            fonts += (size > 6 ? QStringLiteral(", ") : QString()) + QString::number(size);
        // The leading space keeps the "9," in "19," from matching. Size 9 is neither first nor
        // last in the list, so it has both the space and the comma.
        const QString fonts9 = QString(fonts).replace(QStringLiteral(" 9,"), QStringLiteral(" 9*,"));
        const QStringList expected{
            "&File[Load Config..., Save Config..., -, Send File..., -, Export Session..., "
            "Import Session..., -, Exit]",
            "&Options[Combined view transmit and receive*, Always on top, Focus loss disconnect, "
            "Ruler, -, Buffer size[1 MB, 2 MB, 5 MB, 10 MB (default)*, 20 MB, 50 MB, 100 MB, "
            "Unlimited], -, Font[Receive box font size[" + fonts9 + "], Transmit box font size[" +
                fonts9 + "]], -, Theme[Light, Dark*]]",
            "&View[Show Sequence Panel*, Show Transmitted Data*]",
            "&Help[About]",
        };
        QCOMPARE(describe(window->menuBar()), expected);
        // describe() shows only checked entries, so an unchecked one is asked here whether it can
        // be checked at all.
        QVERIFY(probe().rx_font_actions().at(0)->isCheckable());
    }

    void exit_closes_window()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QMenu *file = window->menuBar()->actions().at(0)->menu();
        // Exit is reached by position, as the last entry of the first menu; an entry added after
        // it would be triggered instead.
        file->actions().last()->trigger();
        QVERIFY(!window->isVisible());
    }

    // The index is the entry's place in the submenu and the cap is in bytes, so 1 MB is 1024 *
    // 1024 = 1048576. A cap of 0 stands for no limit.
    void buffer_size_choice_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("1 MB") << 0 << qint64(1048576);
        // Triggering a lone checkable action would turn its check off; choosing the current size
        // again must leave it checked.
        QTest::newRow("already checked") << 3 << qint64(10485760);
        QTest::newRow("100 MB") << 6 << qint64(104857600);
        QTest::newRow("Unlimited") << 7 << qint64(0);
    }
    void buffer_size_choice()
    {
        QFETCH(int, index);
        QFETCH(qint64, cap);
        MainWindowProbe p = probe();
        p.buffer_size_actions().at(index)->trigger();
        QCOMPARE(checks(p.buffer_size_actions()), only(8, index));
        // One choice sets the cap of all three buffers.
        for (const DataBuffer *b : {&p.rx_buffer(), &p.tx_buffer(), &p.combined_buffer()})
            QCOMPARE(b->max_bytes(), cap);
    }

    // Sizes from a file that no entry names: the cap applies, no entry checked.
    void buffer_size_unlisted_data()
    {
        QTest::addColumn<qint64>("kb");
        QTest::addColumn<qint64>("cap");
        QTest::newRow("4096 KB") << qint64(4096) << qint64(4194304);
        // A negative size gives the cap 0, the same as "Unlimited", yet that entry is not checked
        // either.
        QTest::newRow("negative") << qint64(-5) << qint64(0);
    }
    void buffer_size_unlisted()
    {
        QFETCH(qint64, kb);
        QFETCH(qint64, cap);
        MainWindowProbe p = probe();
        p.set_buffer_size(kb);
        QCOMPARE(checks(p.buffer_size_actions()), only(8, -1));
        for (const DataBuffer *b : {&p.rx_buffer(), &p.tx_buffer(), &p.combined_buffer()})
            QCOMPARE(b->max_bytes(), cap);
    }

    // A lower cap trims at once and the views drop the trimmed bytes without
    // waiting for more data.
    void lowering_cap_refreshes_views()
    {
        MainWindowProbe p = probe();
        // Received bytes go to both the received and the combined buffer. The view shows the
        // combined one by default, while the size check further down reads the received one.
        for (int i = 0; i < 3; ++i)
            p.receive(QByteArray(1000, 'a'));
        DataViewProbe view{*p.rx_view()};
        QCOMPARE(view.total(), 3000);
        p.set_buffer_size(1);
        // The cap of 1 KB is 1024 bytes. What stays is 1000 and not 1024, so the two oldest blocks
        // were dropped whole: 3000, then 2000, then 1000, which fits.
        QCOMPARE(p.rx_buffer().total_bytes(), 1000);
        QCOMPARE(view.total(), 1000);
    }

    void font_choices()
    {
        MainWindowProbe p = probe();
        const int tx_size = p.tx_view()->font_size();
        // The menu starts at size 6, so a size's index is the size less 6: 12 is entry 6, and the
        // default 9 is entry 3.
        p.rx_font_actions().at(12 - 6)->trigger();
        QCOMPARE(p.rx_view()->font_size(), 12);
        QCOMPARE(checks(p.rx_font_actions()), only(15, 12 - 6));
        // The two views have separate sizes and separate check marks; a choice for one must leave
        // the other alone.
        QCOMPARE(p.tx_view()->font_size(), tx_size);
        QCOMPARE(checks(p.tx_font_actions()), only(15, 9 - 6));

        p.tx_font_actions().at(0)->trigger();
        QCOMPARE(p.tx_view()->font_size(), 6);
        QCOMPARE(checks(p.tx_font_actions()), only(15, 0));
        QCOMPARE(checks(p.rx_font_actions()), only(15, 12 - 6));

        // A size outside the menu still applies and unchecks every entry.
        p.set_rx_font_size(30);
        QCOMPARE(p.rx_view()->font_size(), 30);
        QCOMPARE(checks(p.rx_font_actions()), only(15, -1));
    }

    void theme_choice()
    {
        MainWindowProbe p = probe();
        QAction *light = p.theme_actions().value(Theme::LIGHT);
        QAction *dark = p.theme_actions().value(Theme::DARK);
        // The second round triggers Light while it is already checked. Theme, check marks and
        // label style must stay as the first round left them.
        for (int pick = 0; pick < 2; ++pick) { // picking the current one again
            light->trigger();
            QCOMPARE(ThemeManager::instance()->current(), Theme::LIGHT);
            QVERIFY(light->isChecked());
            QVERIFY(!dark->isChecked());
            QCOMPARE(p.data_label()->styleSheet(),
                     QStringLiteral("font-weight: bold; color: #444444;"));
        }
        dark->trigger();
        QVERIFY(dark->isChecked());
        QVERIFY(!light->isChecked());
        QCOMPARE(p.data_label()->styleSheet(), DARK_LABEL_STYLE);
    }

    // The transmitted view shows exactly when combined view is off and "Show
    // Transmitted Data" is checked, whichever changed last.
    void transmitted_visibility_data()
    {
        // Eight rows: each pair of final states is reached in both orders, so a slot that looked
        // only at its own switch would fail in one of them.
        QTest::addColumn<bool>("combined");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("combined_last");
        for (bool combined : {false, true})
            for (bool show : {false, true})
                for (bool combined_last : {false, true})
                    QTest::addRow("combined=%d show=%d combined_last=%d", combined, show,
                                  combined_last)
                        << combined << show << combined_last;
    }
    void transmitted_visibility()
    {
        QFETCH(bool, combined);
        QFETCH(bool, show);
        QFETCH(bool, combined_last);
        MainWindowProbe p = probe();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Start from the other state of each, so both slots run.
        p.combined_view()->setChecked(!combined);
        p.show_transmitted()->setChecked(!show);
        if (combined_last) {
            p.show_transmitted()->setChecked(show);
            p.combined_view()->setChecked(combined);
        } else {
            p.combined_view()->setChecked(combined);
            p.show_transmitted()->setChecked(show);
        }
        // Of the four combinations only combined off with show on makes the view visible. The
        // window has to be shown, since isVisible() is false for children of a hidden one.
        QCOMPARE(p.tx_view()->isVisible(), !combined && show);
        DataViewProbe rx{*p.rx_view()};
        // The received view also swaps the buffer it reads, whatever the state of the other
        // switch.
        QCOMPARE(rx.buffer(), combined ? &p.combined_buffer() : &p.rx_buffer());
        QCOMPARE(rx.combined_view(), combined);
    }

    // Combined view rebuilds the view from the whole buffer it now shows.
    void combined_view_shows_history()
    {
        MainWindowProbe p = probe();
        p.receive("abc");
        // The transmitted bytes are put into both buffers by hand. The combined buffer then holds
        // 3 + 2 = 5 bytes, while the received buffer keeps its 3.
        p.tx_buffer().append("xy", DataSource::TX);
        p.combined_buffer().append("xy", DataSource::TX);
        p.combined_view()->setChecked(true);
        QCOMPARE(DataViewProbe{*p.rx_view()}.total(), 5);
        p.combined_view()->setChecked(false);
        QCOMPARE(DataViewProbe{*p.rx_view()}.total(), 3);
    }

    void sequence_panel_and_ruler_switches()
    {
        MainWindowProbe p = probe();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        p.show_sequence_panel()->setChecked(false);
        QVERIFY(!p.sequence_panel()->isVisible());
        p.show_sequence_panel()->setChecked(true);
        QVERIFY(p.sequence_panel()->isVisible());

        DataViewProbe rx{*p.rx_view()};
        p.ruler()->setChecked(false);
        QVERIFY(!rx.ruler_visible());
        p.ruler()->setChecked(true);
        QVERIFY(rx.ruler_visible());
        // "Focus loss disconnect" has no slot; its check is all there is.
        p.focus_loss_disconnect()->setChecked(true);
        QVERIFY(window->isVisible());
    }

    // The flag changes on a shown window without hiding it (a hide would
    // read as a focus loss); before the first show only the flag changes.
    void always_on_top()
    {
        MainWindowProbe p = probe();
        p.always_on_top()->setChecked(true);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!window->isVisible());
        p.always_on_top()->setChecked(false);
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Set up only after the window is exposed and on the window alone, so hides of child
        // widgets are not counted.
        EventCounter hides(QEvent::Hide, window.get());
        for (const bool on : {true, false}) {
            p.always_on_top()->setChecked(on);
            QCOMPARE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on);
            // The flag is checked on the native window too, since the widget's own copy could
            // change without reaching it.
            QCOMPARE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), on);
            QVERIFY(window->isVisible());
        }
        QCOMPARE(hides.seen, 0);
    }

    void about_box()
    {
        QString title, text;
        // Queued before the menu entry is triggered, because the modal box blocks that call. The
        // timer fires in the box's own event loop, reads the texts and closes the box so that
        // trigger() can return.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        window->menuBar()->actions().at(3)->menu()->actions().at(0)->trigger();
        QCOMPARE(title, QStringLiteral("About Korvane"));
        // Only the opening of the text is compared, so what follows the heading may change freely.
        QVERIFY(text.startsWith(QStringLiteral("<div style=\"text-align: center;\"><b>Korvane "
                                               "1.5.0 - a (not only) serial terminal</b>")));
    }

    void error_reporting()
    {
        MainWindowProbe p = probe();
        StatusBar *bar = p.status_bar();
        // Holds an escape character, a line break and a bell, to tell the two outputs apart:
        // stderr gets them spelled out on a single line, the status bar gets them as they are.
        const QString message = QStringLiteral("refused \x1b[2J\r\nbell\x07");
        StderrCapture capture;
        p.connection_error(message);
        // text() also puts the real stream back, so a failure from here on is reported where it
        // can be seen.
        QCOMPARE(capture.text(),
                 QByteArray("[Korvane] connection error: refused \\x1b[2J\\r\\nbell\\x07\n"));
        // The status bar shows the text itself.
        QCOMPARE(bar->currentMessage(), QStringLiteral("Error: ") + message);

        // The signals are emitted from outside the input area, which tests the window's
        // connections without typing anything.
        emit p.input_area()->input_error(QStringLiteral("Invalid hex"));
        QCOMPARE(bar->currentMessage(), QStringLiteral("Input error: Invalid hex"));
        emit p.input_area()->input_info(QStringLiteral("Address 1234"));
        QCOMPARE(bar->currentMessage(), QStringLiteral("Address 1234"));
    }

    void status_texts()
    {
        MainWindowProbe p = probe();
        StatusBarProbe bar{*p.status_bar()};
        emit p.input_area()->history_changed(2, 5);
        QCOMPARE(bar.history(), QStringLiteral("History ~2/5"));

        // The figure waits for its first refresh and shows only the received buffer.
        p.receive(QByteArray(3000, 'r'));
        // Would raise the figure to about 8 KB if transmitted bytes were counted. The 3000
        // received ones, 2.93 KB, show as 3 KB.
        p.tx_buffer().append(QByteArray(5000, 't'), DataSource::TX);
        QCOMPARE(bar.buffer(), QString());
        p.update_buffer_usage();
        QCOMPARE(bar.buffer(), QStringLiteral("Buffer: 3 KB / 10240 KB"));
        // A cap of 0 changes the second half of the text to "unlimited"; the amount in use stays.
        p.set_buffer_size(0);
        p.update_buffer_usage();
        QCOMPARE(bar.buffer(), QStringLiteral("Buffer: 3 KB / unlimited"));

        p.set_status_text(QStringLiteral("Receiving history..."));
        QCOMPARE(p.status_bar()->currentMessage(), QStringLiteral("Receiving history..."));
        // An empty text clears the message instead of leaving the old one in place.
        p.set_status_text(QString());
        QCOMPARE(p.status_bar()->currentMessage(), QString());
        QCOMPARE(bar.connection(), QStringLiteral("Not connected"));
    }

    // A counter or the buffer figure that keeps its size changes without
    // laying the window out again, and looks as it would after a layout; one
    // that needs more room gets it.
    void counters_change_in_place()
    {
        MainWindowProbe p = probe();
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QLabel *rx = OutputToolbarProbe{*p.output_toolbar()}.rx_count();
        QLabel *buffer = StatusBarProbe{*p.status_bar()}.buffer_label();
        const qint64 cap = 10240 * 1024;
        p.output_toolbar()->update_rx_count(1234567);
        p.status_bar()->update_buffer_usage(1234 * 1024, cap);
        // The show's own layouts and these first texts' run first, however
        // long a loaded machine takes over them.
        for (int quiet_rounds = 0; quiet_rounds < 100; ++quiet_rounds) {
            EventCounter layouts(QEvent::LayoutRequest, qApp);
            QTest::qWait(20);
            if (layouts.seen == 0)
                break;
        }

        // Held in an optional and built in place because a QObject cannot be copied or moved; the
        // emplace() further down then starts a new count from 0.
        std::optional<EventCounter> counter(std::in_place, QEvent::LayoutRequest, qApp);
        // The same digits in another order: the same width in any font.
        p.output_toolbar()->update_rx_count(7654321);
        p.output_toolbar()->update_tx_count(1);
        p.status_bar()->update_buffer_usage(4321 * 1024, cap);
        QTest::qWait(20);
        QCOMPARE(counter->seen, 0);
        QCOMPARE(rx->text(), QStringLiteral("7654321"));
        QCOMPARE(buffer->text(), QStringLiteral("Buffer: 4321 KB / 10240 KB"));
        // What the quiet change left is what a full layout makes: the bars'
        // places and looks stay the same through one.
        const auto bars = [&] {
            // Position and rendered image of each bar, so a difference of a single pixel or of a
            // few pixels of offset is noticed.
            QList<QVariant> out;
            for (QWidget *bar : {static_cast<QWidget *>(p.output_toolbar()),
                                 static_cast<QWidget *>(p.status_bar())})
                out << bar->geometry() << bar->grab().toImage();
            return out;
        };
        const QList<QVariant> quiet = bars();
        // Asks for the full layout that the quiet updates avoided; its outcome is the reference
        // for the comparison below.
        rx->updateGeometry();
        buffer->updateGeometry();
        QTest::qWait(20);
        QVERIFY(counter->seen > 0); // the counter sees a real one
        QCOMPARE(bars(), quiet);

        counter.emplace(QEvent::LayoutRequest, qApp);
        const int narrow = rx->width();
        // Nineteen digits in place of seven cannot fit the old width, so this update has to
        // request a layout.
        p.output_toolbar()->update_rx_count(1234567890123456789);
        QTest::qWait(20);
        QVERIFY(counter->seen > 0);
        QVERIFY(rx->width() > narrow);
        // The label ends up exactly as wide as it asks to be, neither cut off nor left with spare
        // room.
        QCOMPARE(rx->width(), rx->sizeHint().width());
    }

    void history_progress_texts_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        // One byte short of 1 MB, so the figures stay in bytes; the next row reaches 1048576 and
        // switches to KB. The unit follows the total, not the received count.
        QTest::newRow("bytes") << qint64(524288) << qint64(1048575)
                               << "Receiving buffer: 524288 / 1048575 bytes (50%)";
        QTest::newRow("KB") << qint64(524288) << qint64(1048576)
                            << "Receiving buffer: 512 / 1024 KB (50%)";
        // 1023 bytes are less than one KB, and both the amount and the percentage drop the
        // fraction.
        QTest::newRow("rounded down") << qint64(1023) << qint64(1048576)
                                      << "Receiving buffer: 0 / 1024 KB (0%)";
        // The percentage stops at 100, while the count is shown as it came, here the largest
        // unsigned 32-bit value.
        QTest::newRow("count past its total") << qint64(4294967295) << qint64(100)
                                              << "Receiving buffer: 4294967295 / 100 bytes (100%)";
        // A total of 0 allows no percentage, so the call leaves the earlier message standing.
        QTest::newRow("total of 0 changes nothing") << qint64(5) << qint64(0) << "before";
    }
    void history_progress_texts()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        MainWindowProbe p = probe();
        // A known message first, so that a call that writes nothing can be told from one that
        // does.
        p.set_status_text(QStringLiteral("before"));
        p.history_progress(received, total);
        QCOMPARE(p.status_bar()->currentMessage(), text);
    }

    // View settings go straight from a control strip to one byte view.
    // Switching the terminal mode away and back shows the terminal pane at
    // its size at once: its screen neither shrinks for a moment (which
    // scrolls lines off its top) nor reports sizes to the link that the
    // pane never had.
    void terminal_keeps_its_grid_across_mode_switches()
    {
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QComboBox *mode = OutputToolbarProbe{*probe().output_toolbar()}.terminal_mode();
        mode->setCurrentText(QStringLiteral("VT100"));
        TerminalView *view = probe().terminal_view();
        TerminalViewProbe tp{*view};
        // The emulator takes the pane's size only once the layout has settled, so its grid is read
        // after the two agree.
        QTRY_COMPARE(tp.emu().rows(), tp.grid_rows());
        const int cols = tp.emu().cols();
        const int rows = tp.emu().rows();
        QByteArray lines;
        for (int i = 0; i < rows + 10; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        view->feed(lines);
        // Fed bytes may still be queued; the history length is final only when none are waiting.
        QTRY_COMPARE(tp.waiting(), 0);
        const qint64 history = tp.history_len();
        // Created after the grid has settled, so the first sizing is not counted and any signal
        // from here on is a fault of the switch.
        QSignalSpy sizes(view, &TerminalView::size_changed);

        for (const char *other : {"Off", "Strip escapes"}) {
            mode->setCurrentText(QString::fromLatin1(other));
            // Lets the layout for the other pane really take place; switching straight back might
            // skip the case under test.
            QApplication::processEvents();
            mode->setCurrentText(QStringLiteral("VT100"));
            QTest::qWait(200); // any later layout pass too
            QCOMPARE(sizes.count(), 0);
            QCOMPARE(tp.emu().cols(), cols);
            QCOMPARE(tp.emu().rows(), rows);
            QCOMPARE(tp.history_len(), history);
            // Had the screen shrunk for a moment, lines would have scrolled off and a later one
            // would stand here.
            QCOMPARE(tp.row_text(0), QStringLiteral("line 11"));
        }
    }

    void wiring_to_views()
    {
        MainWindowProbe p = probe();
        DataViewProbe rx{*p.rx_view()};
        DataViewProbe tx{*p.tx_view()};

        // Autoscroll is the one setting here that reaches both byte views; the format and newline
        // signals below each go to a single view.
        emit p.output_toolbar()->autoscroll_changed(false);
        QVERIFY(!rx.autoscroll());
        QVERIFY(!tx.autoscroll());
        emit p.output_toolbar()->autoscroll_changed(true);
        QVERIFY(rx.autoscroll());
        QVERIFY(tx.autoscroll());

        // The toolbar's formats go to the received view and the input area's to the transmitted
        // one. Using a different format name for each shows any crossing over.
        emit p.output_toolbar()->format_changed({{"HEX", true}});
        QVERIFY(rx.formats().value("HEX"));
        QVERIFY(!tx.formats().value("HEX"));
        emit p.input_area()->tx_format_changed({{"BIN", true}});
        QVERIFY(tx.formats().value("BIN"));
        QVERIFY(!rx.formats().value("BIN"));

        const bool tx_before = tx.tx_newline();
        // This signal comes from the input area but changes the received view only. The value sent
        // is the opposite of that view's own setting, and the check below expects both views to
        // have started alike.
        emit p.input_area()->tx_newline_changed(!rx.tx_newline());
        QCOMPARE(rx.tx_newline(), !tx_before);
        QCOMPARE(tx.tx_newline(), tx_before);

        // A selection in the received view changes nothing in the window.
        emit p.rx_view()->selection_changed(0, 4, 1.5);
        QVERIFY(p.no_session());
    }
};

// Each test needs a real QApplication, which this main() creates. The moc output below belongs to
// TstMainWindow, whose Q_OBJECT macro stands in this source file.
QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
