/*
 * Drives a real output toolbar through a probe that exposes its inner widgets, and checks the
 * signals it emits, their order and the state it ends in. Log turns emissions into text lines, so
 * a test acts on the widgets, calls take() and compares one list. The log is attached after the
 * setup steps, which keeps their signals out of the comparison. The lamp tests leave the toolbar
 * aside and check a single StatusLed by rendered pixels and by counted paint events. The theme is
 * shared by the whole process, so cleanup() puts it back after every test.
 */
#include "ui/output_toolbar.h"
#include "ui/theme.h"
#include "ui/bar_probes.h"
#include "ui/signal_tap.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <functional>
#include <memory>

using namespace korvane;
using korvane::test::SignalTap;

// QTest::addColumn and QFETCH carry the config by its metatype. The macro specialises a Qt
// template, so it stands at global scope and spells out the full type name.
Q_DECLARE_METATYPE(korvane::ZiltaConfig)

namespace {

QString flag(bool b) { return b ? "true" : "false"; }

// Packs the map into four digits in the fixed order ASCII, HEX, DEC, BIN, whatever order the map
// itself keeps. A missing key reads as 0, so a map with just HEX set gives "0100".
QString formats_text(const FormatMap &m)
{
    QString s;
    for (const char *k : {"ASCII", "HEX", "DEC", "BIN"})
        s += m.value(k) ? '1' : '0';
    return s;
}

// Every toolbar signal as one line, in the order of emission. The newline
// signal also notes what the custom field held at that moment, and the
// resets what their counter showed when the receiver ran.
struct Log {
    QStringList lines;

    // The lambdas hold this log's address through add, so a Log must stay where it was built. The
    // connections have no context object and last as long as the toolbar; keep both in one scope
    // and emit nothing once the log is gone.
    explicit Log(OutputToolbar &t)
    {
        OutputToolbarProbe p{t};
        auto add = [this](const QString &s) { lines << s; };
        QObject::connect(&t, &OutputToolbar::clear_received, [=] { add("clear"); });
        QObject::connect(&t, &OutputToolbar::format_changed,
                         [=](const FormatMap &m) { add("format(" + formats_text(m) + ")"); });
        // The toolbar is captured by reference because a QObject can't be copied. The field is
        // read inside the receiver, which is what lets a test tell whether the text was set before
        // or after the signal.
        QObject::connect(&t, &OutputToolbar::newline_at_changed, [=, &t](const QString &s, bool on) {
            add(QString("newline_at(%1,%2,'%3')").arg(s, flag(on), t.newline_custom_text()));
        });
        QObject::connect(&t, &OutputToolbar::newline_interval_changed,
                         [=](int v) { add(QString("interval(%1)").arg(v)); });
        QObject::connect(&t, &OutputToolbar::newline_pause_changed,
                         [=](int v) { add(QString("pause(%1)").arg(v)); });
        QObject::connect(&t, &OutputToolbar::autoscroll_changed,
                         [=](bool b) { add("autoscroll(" + flag(b) + ")"); });
        QObject::connect(&t, &OutputToolbar::show_timestamp_changed,
                         [=](bool b) { add("timestamp(" + flag(b) + ")"); });
        QObject::connect(&t, &OutputToolbar::show_newline_chars_changed,
                         [=](bool b) { add("show_nl(" + flag(b) + ")"); });
        QObject::connect(&t, &OutputToolbar::newline_before_char_changed,
                         [=](bool b) { add("before(" + flag(b) + ")"); });
        QObject::connect(&t, &OutputToolbar::save_output_requested, [=] { add("save"); });
        QObject::connect(&t, &OutputToolbar::terminal_mode_changed,
                         [=](const QString &m) { add("mode(" + m + ")"); });
        // The copied probe reads the label while the signal is being delivered. A toolbar that
        // emitted first and zeroed later would log the old count here.
        QObject::connect(&t, &OutputToolbar::rx_count_reset,
                         [=] { add("rx_reset(" + p.rx_count()->text() + ")"); });
        QObject::connect(&t, &OutputToolbar::tx_count_reset,
                         [=] { add("tx_reset(" + p.tx_count()->text() + ")"); });
    }
    // Hands over the lines and leaves the list empty, so the next comparison covers just what
    // happened since this call.
    QStringList take() { return std::exchange(lines, {}); }
};

// Starts from a default config, so a data row spells out only the settings it changes.
ZiltaConfig config_with(const std::function<void(ZiltaConfig &)> &edit)
{
    ZiltaConfig c;
    edit(c);
    return c;
}

// The lamp drawn over a known background.
QImage render_led(detail::StatusLed &led)
{
    // The alpha format and the loud fill make untouched pixels recognisable. DrawChildren without
    // DrawWindowBackground keeps the widget's own background from covering the magenta, so a pixel
    // still magenta was not painted by the lamp.
    QImage img(led.size(), QImage::Format_ARGB32);
    img.fill(Qt::magenta);
    led.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

} // namespace

class TstOutputToolbar : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this after each test function, and after each data row, even when a check
    // failed. Without it a failure in the lamp test could leave the light theme on for later
    // tests.
    void cleanup() { ThemeManager::instance()->set_theme(Theme::DARK); }

    void builds_silently_in_initial_state()
    {
        // Declared outside the inner block so that the toolbar outlives the tap and can still be
        // inspected below.
        std::unique_ptr<OutputToolbar> t;
        {
            // The tap takes the class's meta object, not an instance, because signals sent from
            // the constructor come before a test could connect to the new object.
            SignalTap tap(OutputToolbar::staticMetaObject);
            t = std::make_unique<OutputToolbar>();
            QCOMPARE(tap.names(), QStringList());
            // The tap does see the toolbar's signals.
            OutputToolbarProbe(*t).rx_reset()->click();
            QCOMPARE(tap.names(), QStringList{"rx_count_reset"});
        }
        OutputToolbarProbe p{*t};
        QCOMPARE(p.rx_count()->text(), "0");
        QCOMPARE(p.tx_count()->text(), "0");
        QCOMPARE(p.led_count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(p.led_name(i), (QStringList{"CTS", "DSR", "RI", "DCD"}.at(i)));
            QCOMPARE(p.led(i)->toolTip(), p.led_name(i));
            QVERIFY(!p.led(i)->is_active());
        }
        QCOMPARE(p.terminal_mode()->currentText(), "Off");
        QCOMPARE(p.newline_at()->currentText(), "LF");
        QCOMPARE(t->newline_at_text(), "LF");
        // isHidden() tells whether the field itself was hidden. isVisible() would be false here in
        // either case, as the toolbar is never shown.
        QVERIFY(p.newline_custom()->isHidden());
        QCOMPARE(p.newline_custom()->placeholderText(), "hex, e.g. 0A 0D");
        for (QSpinBox *s : {p.nl_interval(), p.nl_pause()}) {
            QCOMPARE(s->value(), 0);
            QCOMPARE(s->minimum(), 0);
            QCOMPARE(s->maximum(), 999999);
        }
        QCOMPARE(p.nl_interval()->suffix(), " chars");
        QCOMPARE(p.nl_pause()->suffix(), " ms");
        QCOMPARE(t->get_receive_formats(), ZiltaConfig::default_format_map());
        QVERIFY(t->autoscroll_checked());
        QVERIFY(p.show_timestamp()->isChecked());
        QVERIFY(!t->show_newline_chars_checked());
        QVERIFY(!t->newline_before_char_checked());
    }

    void controls_report_changes()
    {
        OutputToolbar t;
        OutputToolbarProbe p{t};
        Log log(t);

        // The box starts at "Off", so "Off" comes last to count as a change and report too. The
        // signal carries short keys, not the shown text: "Strip escapes" arrives as "strip".
        p.terminal_mode()->setCurrentText("Strip escapes");
        p.terminal_mode()->setCurrentText("VT100");
        p.terminal_mode()->setCurrentText("Off");
        p.clear_rx()->click();
        p.save()->click();
        p.show_timestamp()->click();
        p.show_nl_chars()->click();
        p.newline_before()->click();
        p.nl_interval()->setValue(16);
        p.nl_pause()->setValue(250);
        p.autoscroll()->click();
        QCOMPARE(log.take(), (QStringList{"mode(strip)", "mode(vt100)", "mode(off)", "clear", "save",
                                          "timestamp(false)", "show_nl(true)", "before(true)",
                                          "interval(16)", "pause(250)", "autoscroll(false)"}));

        // Each box reports the whole map; all four off is allowed.
        p.formats()[1]->click();
        p.formats()[0]->click();
        p.formats()[1]->click();
        QCOMPARE(log.take(), (QStringList{"format(1100)", "format(0100)", "format(0000)"}));
        QCOMPARE(t.get_receive_formats(), (FormatMap{{"ASCII", false}, {"HEX", false},
                                                     {"DEC", false}, {"BIN", false}}));

        // Choosing Custom shows the field before the signal; finishing an
        // edit there reports the selection again.
        p.newline_at()->setCurrentText("Custom");
        QVERIFY(!p.newline_custom()->isHidden());
        // setText() does not emit editingFinished, so the signal is sent by hand. The log then
        // shows the trimmed '0A 0D', and the later switch to None hides the field but keeps its
        // text.
        p.newline_custom()->setText("  0A 0D ");
        emit p.newline_custom()->editingFinished();
        p.newline_at()->setCurrentText("None");
        QVERIFY(p.newline_custom()->isHidden());
        QCOMPARE(log.take(), (QStringList{"newline_at(Custom,true,'')", "newline_at(Custom,true,'0A 0D')",
                                          "newline_at(None,false,'0A 0D')"}));
    }

    // Each row gives a config, the signals expected when it is applied to a toolbar with default
    // settings, the newline choice afterwards and whether the custom field shows. Values equal to
    // the current ones produce no line.
    void set_from_config_reports_like_edits_data()
    {
        QTest::addColumn<ZiltaConfig>("config");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("custom_shown");

        QTest::newRow("defaults") << ZiltaConfig() << QStringList() << "LF" << false;
        // The enabled flag wins over the stored name: with it off the choice becomes None, even
        // though the config says Custom.
        QTest::newRow("newline off") << config_with([](ZiltaConfig &c) {
            c.newline_at_enabled = false;
            c.newline_at_selection = "Custom";
        }) << QStringList{"newline_at(None,false,'')"} << "None" << false;
        // A name that matches no entry, here or in the next row by case alone, leaves the
        // selection at LF and reports nothing.
        QTest::newRow("unknown name") << config_with([](ZiltaConfig &c) {
            c.newline_at_selection = "CR-LF";
        }) << QStringList() << "LF" << false;
        QTest::newRow("case variant") << config_with([](ZiltaConfig &c) {
            c.newline_at_selection = "custom";
        }) << QStringList() << "LF" << false;
        // The signal comes before the field takes the stored text.
        QTest::newRow("custom") << config_with([](ZiltaConfig &c) {
            c.newline_at_selection = "Custom";
            c.newline_at_custom = " 0A 0D ";
        }) << QStringList{"newline_at(Custom,true,'')"} << "Custom" << true;
        // The boxes are set one after another and each change reports the whole map. ASCII goes
        // off first, giving 0000, then HEX goes on, giving 0100; DEC and BIN were already off.
        QTest::newRow("hex alone") << config_with([](ZiltaConfig &c) {
            c.receive_format = {{"ASCII", false}, {"HEX", true}, {"DEC", false}, {"BIN", false}};
        }) << QStringList{"format(0000)", "format(0100)"} << "LF" << false;
        // A key absent from the map leaves its box as it was. ASCII therefore stays on and BIN
        // joins it, giving 1001 and not 0001.
        QTest::newRow("missing keys") << config_with([](ZiltaConfig &c) {
            c.receive_format = {{"BIN", true}};
        }) << QStringList{"format(1001)"} << "LF" << false;
        QTest::newRow("empty map") << config_with([](ZiltaConfig &c) { c.receive_format = {}; })
                                   << QStringList() << "LF" << false;
        QTest::newRow("64-bit values clamped") << config_with([](ZiltaConfig &c) {
            // Both numbers would become 1 if cut to 32 bits, so they tell clamping from
            // truncation. The first clamps to 999999; the second clamps to 0, which is the current
            // value, so no pause line follows.
            c.newline_interval = 4294967297LL;
            c.newline_by_pause = -4294967295LL;
        }) << QStringList{"interval(999999)"} << "LF" << false;
        // The assignments are deliberately in another order than the expected lines: the order of
        // the signals comes from set_from_config(), not from the config.
        QTest::newRow("step order") << config_with([](ZiltaConfig &c) {
            c.autoscroll = false;
            c.show_newline_chars = true;
            c.newline_by_pause = 20;
            c.newline_interval = 5;
            c.newline_before_char = true;
            c.newline_at_selection = "CR";
            c.receive_format["DEC"] = true;
        }) << QStringList{"newline_at(CR,true,'')", "before(true)", "interval(5)", "pause(20)",
                          "show_nl(true)", "format(1010)", "autoscroll(false)"}
           << "CR" << false;
    }

    void set_from_config_reports_like_edits()
    {
        QFETCH(ZiltaConfig, config);
        QFETCH(QStringList, expected);
        OutputToolbar t;
        OutputToolbarProbe p{t};
        // Non-default values, set before the log exists, so that a reset of these three by
        // set_from_config() would show in the checks below.
        p.terminal_mode()->setCurrentText("VT100");
        p.show_timestamp()->setChecked(false);
        t.update_rx_count(7);
        Log log(t);

        t.set_from_config(config);
        QCOMPARE(log.take(), expected);
        QTEST(t.newline_at_text(), "selection");
        QTEST(!p.newline_custom()->isHidden(), "custom_shown");
        // The field keeps the stored text as it is, outer spaces included; trimming happens on
        // reading through newline_custom_text().
        QCOMPARE(p.newline_custom()->text(), config.newline_at_custom);
        // Not settings: left alone.
        QCOMPARE(p.terminal_mode()->currentText(), "VT100");
        QVERIFY(!p.show_timestamp()->isChecked());
        QCOMPARE(p.rx_count()->text(), "7");

        // Applying the same config twice must be silent, which shows that the first pass reached
        // its final state.
        t.set_from_config(config);
        QCOMPARE(log.take(), QStringList());
    }

    void counters_take_64_bit_counts_and_reset_before_reporting()
    {
        OutputToolbar t;
        OutputToolbarProbe p{t};
        Log log(t);
        t.update_rx_count(1234567);
        QCOMPARE(p.rx_count()->text(), "1234567");
        // 6000000000 does not fit in 32 bits, and 2147483649 is just past the largest signed int.
        // The cast to qint64 comes before the shift because 1 << 31 on a plain int would not give
        // that value.
        t.update_rx_count(6000000000LL);
        t.update_tx_count((qint64(1) << 31) + 1);
        QCOMPARE(p.rx_count()->text(), "6000000000");
        QCOMPARE(p.tx_count()->text(), "2147483649");
        p.rx_reset()->click();
        QCOMPARE(p.tx_count()->text(), "2147483649");
        p.tx_reset()->click();
        QCOMPARE(log.take(), (QStringList{"rx_reset(0)", "tx_reset(0)"}));
    }

    void status_lines_and_plain_setters()
    {
        OutputToolbar t;
        OutputToolbarProbe p{t};
        // Lamp states as digits in the order CTS, DSR, RI, DCD.
        const auto lit = [&] {
            QString s;
            for (int i = 0; i < 4; ++i)
                s += p.led(i)->is_active() ? '1' : '0';
            return s;
        };
        // A map describes all four lines at once: a name left out turns its lamp off, and an
        // unknown one such as XYZ is ignored. That is why the second call gives 1000 after 1111,
        // and an empty map gives 0000.
        t.update_status_lines({{"CTS", true}, {"DSR", true}, {"RI", true}, {"DCD", true}});
        QCOMPARE(lit(), "1111");
        t.update_status_lines({{"CTS", true}, {"XYZ", true}});
        QCOMPARE(lit(), "1000");
        t.update_status_lines({{"DCD", true}, {"CTS", false}});
        QCOMPARE(lit(), "0001");
        t.update_status_lines({});
        QCOMPARE(lit(), "0000");

        // Only the ends are trimmed; the double space inside stays.
        p.newline_custom()->setText(" \t0A  0D \n");
        QCOMPARE(t.newline_custom_text(), "0A  0D");

        Log log(t);
        // The setter changes the box without a signal. The click afterwards shows that the silence
        // was temporary: it flips the box from off to on and gives the single logged line.
        t.set_autoscroll_checked(true);
        t.set_autoscroll_checked(false);
        QVERIFY(!t.autoscroll_checked());
        QVERIFY(!p.autoscroll()->signalsBlocked());
        p.autoscroll()->click();
        QCOMPARE(log.take(), QStringList{"autoscroll(true)"});
    }

    // Pixels: a 12 px circle in the theme's colour, a clear 1 px margin, and
    // a theme switch showing without any set_active.
    void lamp_paints_theme_colours()
    {
        ThemeManager *tm = ThemeManager::instance();
        tm->set_theme(Theme::LIGHT);
        detail::StatusLed led("CTS");
        QCOMPARE(led.size(), QSize(14, 14));
        QCOMPARE(led.toolTip(), "CTS");

        QImage img = render_led(led);
        QCOMPARE(img.pixelColor(7, 7), LIGHT_PAINTER.led_off);
        for (QPoint edge : {QPoint(0, 7), QPoint(7, 0), QPoint(13, 7), QPoint(7, 13), QPoint(0, 0),
                            QPoint(13, 13)})
            QCOMPARE(img.pixelColor(edge), QColor(Qt::magenta));
        // The circle covers pixels 1 to 12 on each axis. These samples sit one pixel further in,
        // at 2 and 11, away from the blended rim.
        for (QPoint inside : {QPoint(2, 7), QPoint(11, 7), QPoint(7, 2), QPoint(7, 11)})
            QCOMPARE(img.pixelColor(inside), LIGHT_PAINTER.led_off);

        led.set_active(true);
        QCOMPARE(render_led(led).pixelColor(7, 7), LIGHT_PAINTER.led_on);
        tm->set_theme(Theme::DARK);
        QCOMPARE(render_led(led).pixelColor(7, 7), DARK_PAINTER.led_on);
        // If both themes used the same colour, the check after the theme switch would pass without
        // proving anything.
        QVERIFY(DARK_PAINTER.led_on != LIGHT_PAINTER.led_on);
    }

    void lamp_repaints_only_on_change()
    {
        QWidget host;
        // Declared after its parent so that it is destroyed first and leaves the host's child
        // list. In the other order the host would try to delete an object that lives on the stack.
        detail::StatusLed led("DSR", &host);
        host.resize(40, 40);
        host.show();
        // Qt sends no paint events to a window that isn't exposed, so counting must wait for this.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        int paints = 0;
        struct Counter : QObject {
            // A reference to the test's own counter, so setting paints to 0 restarts the count
            // here as well.
            int &n;
            explicit Counter(int &count) : n(count) {}
            bool eventFilter(QObject *, QEvent *e) override
            {
                n += e->type() == QEvent::Paint;
                return false;
            }
        } counter(paints);
        led.installEventFilter(&counter);

        // A real change paints; once it has, repeats of the same state don't.
        led.set_active(true);
        QTRY_VERIFY_WITH_TIMEOUT(paints > 0, 10000);
        // Lets paints still queued from the real change arrive before the count restarts;
        // otherwise they would be blamed on the repeated call.
        QCoreApplication::processEvents();
        paints = 0;
        led.set_active(true);
        QCoreApplication::processEvents();
        QCOMPARE(paints, 0);
        led.set_active(false);
        QTRY_VERIFY_WITH_TIMEOUT(paints > 0, 10000);
        QCoreApplication::processEvents();
        paints = 0;
        led.set_active(false);
        QCoreApplication::processEvents();
        QCOMPARE(paints, 0);
        led.removeEventFilter(&counter);
    }
};

QTEST_MAIN(TstOutputToolbar)
#include "tst_output_toolbar.moc"
