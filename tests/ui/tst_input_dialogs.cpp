/*
 * Drives the autosend and send-file dialogs through their own child widgets, found by caption or
 * by type, and checks the labels, signals, results and stored values that follow. The autosend
 * tests mostly start a run and let the dialog's timer play it out in the event loop, watching what
 * each transmission reports. The send-file tests click and press keys, then read the choice back
 * from the dialog. A chooser stub is set up before "Browse..." is clicked and supplies the answers
 * in order, an empty one standing for a cancelled choice. Each test builds its own dialogs, so no
 * state passes between them.
 */
#include "ui/autosend_dialog.h"
#include "ui/send_file_dialog.h"

#include "ui/widget_test_util.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

using namespace korvane;
using korvane::test::ChooserStub;
using korvane::test::find_control;

namespace {

// Finds the label by the start of its text. The first match wins, and a dialog without such a
// label gives an empty string, which fails the comparison in the caller instead of crashing.
QString remaining(const AutosendDialog &dialog)
{
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Remaining: ")))
            return label->text();
    return {};
}

// A spin box has a line edit of its own inside it. findChild prefers the most direct match, so
// this relies on the path field sitting nearer to the dialog than those inner editors.
QLineEdit *autosend_path(const AutosendDialog &dialog)
{
    return dialog.findChild<QLineEdit *>();
}

// Whether the controls are in the idle state (true) or locked for a run.
bool idle_controls(const AutosendDialog &dialog)
{
    const bool idle = find_control(&dialog, QStringLiteral("Start"))->isEnabled();
    // True only when all four inputs are disabled, so a single enabled one is enough to count as
    // not locked.
    const bool locked = !find_control(&dialog, QStringLiteral("Send input line"))->isEnabled()
        && !find_control(&dialog, QStringLiteral("Send file"))->isEnabled()
        && !dialog.findChildren<QSpinBox *>().at(0)->isEnabled()
        && !dialog.findChildren<QSpinBox *>().at(1)->isEnabled();
    const bool stop = find_control(&dialog, QStringLiteral("Stop"))->isEnabled();
    // Start and Stop must also be in opposite states: Start enabled and Stop disabled.
    return idle && !locked && !stop;
}

} // namespace

class TestInputDialogs : public QObject {
    Q_OBJECT

private slots:
    // Both settings share the range 0 to 999999, so one table serves the delay and the
    // repetitions.
    void autosend_values_are_clamped_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("held");
        QTest::newRow("negative") << qint64(-5) << qint64(0);
        QTest::newRow("in range") << qint64(250) << qint64(250);
        QTest::newRow("too large") << qint64(2000000) << qint64(999999);
        // 4294967796 is 2^32 + 500. Cut to 32 bits before the range check it would become 500 and
        // pass as valid, so this row demands that the clamp works on the full 64-bit value.
        QTest::newRow("beyond 32 bits") << qint64(4294967796) << qint64(999999);
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << qint64(0);
    }

    // Takes each value in by both routes, the constructor and the setters, which must hold the
    // same result.
    void autosend_values_are_clamped()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, held);
        AutosendDialog built(value, value);
        QCOMPARE(built.delay(), held);
        QCOMPARE(built.repetitions(), held);
        AutosendDialog set;
        set.set_delay(value);
        set.set_repetitions(value);
        QCOMPARE(set.delay(), held);
        QCOMPARE(set.repetitions(), held);
    }

    void autosend_fresh_state()
    {
        AutosendDialog dialog(0, 0);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Autosend"));
        // The spin boxes are told apart by position only: the delay comes first and the
        // repetitions second. A new spin box placed before them would shift these indexes.
        QCOMPARE(dialog.findChildren<QSpinBox *>().at(0)->text(), QStringLiteral("0 ms"));
        QCOMPARE(dialog.findChildren<QSpinBox *>().at(1)->text(), QStringLiteral("Infinite"));
        QCOMPARE(remaining(dialog), QStringLiteral("Remaining: --"));
        QVERIFY(idle_controls(dialog));
        // The path field and "Browse..." belong to file mode, which is off until "Send file" is
        // clicked.
        QVERIFY(!autosend_path(dialog)->isEnabled());
        QVERIFY(!find_control(&dialog, QStringLiteral("Browse..."))->isEnabled());
    }

    // The labels are those seen during the signal, before the count goes down: a run of 3 reports
    // 3, 2 and 1, and 0 does not appear.
    void autosend_counts_and_labels_data()
    {
        QTest::addColumn<qint64>("reps");
        QTest::addColumn<QStringList>("labels"); // the label as each transmission goes out
        QTest::newRow("once") << qint64(1) << QStringList{"Remaining: 1"};
        QTest::newRow("three times")
            << qint64(3) << QStringList{"Remaining: 3", "Remaining: 2", "Remaining: 1"};
        QTest::newRow("endless, stopped by Esc")
            << qint64(0)
            << QStringList{"Remaining: Infinite", "Remaining: Infinite", "Remaining: Infinite"};
    }

    void autosend_counts_and_labels()
    {
        QFETCH(qint64, reps);
        QFETCH(QStringList, labels);
        AutosendDialog dialog(0, reps);
        QTimer *timer = dialog.findChild<QTimer *>();
        QStringList seen;
        // The slot runs directly inside the emission, so it records the label exactly as it stands
        // when that transmission goes out.
        connect(&dialog, &AutosendDialog::send_triggered, &dialog,
                [&] { seen.append(remaining(dialog)); });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        find_control(&dialog, QStringLiteral("Start"))->click();
        // No event loop has run since the click, so this one cannot have come from the timer.
        QCOMPARE(seen.size(), 1); // the first one goes out at Start
        // A single repetition is used up by the send at Start, so the run is already over when
        // click() returns.
        if (reps == 1) {
            QVERIFY(!timer->isActive());
        } else {
            QVERIFY(dialog.running());
            QCOMPARE(timer->interval(), 1); // a delay of 0 runs every millisecond
            QVERIFY(!idle_controls(dialog));
            // An endless run may get past the expected number before the loop looks again, hence
            // "at least" here and the cut to the list's length further down.
            QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= labels.size(), 20000);
        }
        if (reps == 0) {
            QCOMPARE(remaining(dialog), QStringLiteral("Remaining: Infinite"));
            // Escape both rejects the dialog and ends the run. With 0 repetitions nothing else in
            // this test would end it.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            seen = seen.mid(0, labels.size());
        }
        QCOMPARE(seen, labels);
        QVERIFY(!dialog.running());
        QVERIFY(!timer->isActive());
        QCOMPARE(remaining(dialog), QStringLiteral("Remaining: --"));
        QVERIFY(idle_controls(dialog));
        QCOMPARE(dialog.repetitions(), reps); // a run leaves the settings as they were
    }

    // Covers three sides of file mode: choosing a path, running with a blank one, and running with
    // a path that changes on the way.
    void autosend_file_mode()
    {
        AutosendDialog dialog(0, 3);
        QSignalSpy lines(&dialog, &AutosendDialog::send_triggered);
        QSignalSpy files(&dialog, &AutosendDialog::send_file_triggered);
        find_control(&dialog, QStringLiteral("Send file"))->click();
        QLineEdit *path = autosend_path(dialog);
        QVERIFY(path->isEnabled());

        ChooserStub chooser;
        chooser.answers = {QStringLiteral("  /tmp/a b.bin  "), QString()};
        QAbstractButton *browse = find_control(&dialog, QStringLiteral("Browse..."));
        browse->click();
        browse->click(); // cancelled: the field keeps its text
        // The field keeps the blanks around the chosen path; they are removed only when the path
        // is sent.
        QCOMPARE(path->text(), QStringLiteral("  /tmp/a b.bin  "));

        // Blank path: nothing goes out, yet the count runs down.
        path->setText(QStringLiteral("   "));
        dialog.start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 20000);
        QCOMPARE(files.size(), 0);

        path->setText(QStringLiteral("  /tmp/a b.bin  "));
        // Changing the field during the first emission shows that the path is read afresh for each
        // transmission: the first file is "/tmp/a b.bin", the second "/tmp/next". A path stored at
        // the start would repeat the first.
        connect(&dialog, &AutosendDialog::send_file_triggered, &dialog,
                [&] { path->setText(QStringLiteral("/tmp/next")); });
        dialog.start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 20000);
        // The spy has watched both runs, so neither of them sent the input line.
        QCOMPARE(lines.size(), 0);
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.at(0).at(0).toString(), QStringLiteral("/tmp/a b.bin"));
        QCOMPARE(files.at(1).at(0).toString(), QStringLiteral("/tmp/next"));
    }

    void autosend_tick_never_reenters_and_stop_ends_run()
    {
        // A receiver that opens a modal box runs an event loop inside the
        // tick, in which the timer may come due again.
        AutosendDialog dialog(0, 5);
        QTimer *timer = dialog.findChild<QTimer *>();
        int depth = 0;
        int deepest = 0;
        int sends = 0;
        // Depth goes up on entry and down on exit, so a deepest value above 1 would mean that a
        // send began inside another one.
        connect(&dialog, &AutosendDialog::send_triggered, &dialog, [&] {
            ++sends;
            deepest = std::max(deepest, ++depth);
            // The first send comes from start() itself; the second is the first one made by a
            // timer tick, which is the case to test.
            if (sends == 2) {
                // Fires the timer's signal directly while its tick is still on the stack, so the
                // nested call happens for certain and does not depend on timing.
                QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
                QTest::qWait(20); // the box's own loop
                dialog.stop();    // the send failed: the window ends the run
            }
            --depth;
        });
        dialog.start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.running(), 20000);
        // Five were asked for. Two means that neither the forced timeout nor those due during the
        // wait sent anything, and that stop() ended the rest.
        QCOMPARE(sends, 2);
        QCOMPARE(deepest, 1);
        QVERIFY(!timer->isActive());
        // The tick that was stopped from inside does not count on afterwards.
        QCOMPARE(remaining(dialog), QStringLiteral("Remaining: --"));
        QVERIFY(idle_controls(dialog));
    }

    void autosend_start_and_stop_edges()
    {
        // The delay of 100 seconds keeps the timer from firing during the test, so each line
        // counted comes from a call to start().
        AutosendDialog dialog(100000, 0);
        QSignalSpy lines(&dialog, &AutosendDialog::send_triggered);
        dialog.stop(); // idle: only the label and the controls
        QVERIFY(idle_controls(dialog));
        dialog.start();
        dialog.start(); // ignored while running
        QCOMPARE(lines.size(), 1);
        // The run is endless, so only the close can have ended it.
        dialog.close(); // closing stops the run
        QVERIFY(!dialog.running());
        QVERIFY(!dialog.findChild<QTimer *>()->isActive());
    }

    void send_file_fresh_state()
    {
        SendFileDialog dialog;
        auto *path = dialog.findChild<QLineEdit *>();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Send File"));
        QVERIFY(path->isReadOnly());
        QCOMPARE(path->placeholderText(), QStringLiteral("No file selected"));
        QVERIFY(dialog.file_path().isEmpty());
        QVERIFY(dialog.binary());
        QVERIFY(!dialog.xonxoff());
        QVERIFY(!find_control(&dialog, QStringLiteral("Send"))->isEnabled());
    }

    // Return is sent to "Browse..." because a focused push button in a dialog normally takes that
    // key as a press. Here it must act on "Send" or do nothing.
    void send_file_return_needs_a_path()
    {
        ChooserStub chooser;
        SendFileDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *browse = find_control<QPushButton>(&dialog, QStringLiteral("Browse..."));

        QTest::keyClick(browse, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(chooser.requests.size(), 0); // Return did not press "Browse..." either

        chooser.answers = {QStringLiteral(" /tmp/with blanks "), QString()};
        browse->click();
        browse->click(); // cancelled: the first path stays
        QCOMPARE(dialog.file_path(), QStringLiteral(" /tmp/with blanks "));
        QCOMPARE(chooser.requests.at(0).caption, QStringLiteral("Select file to send"));

        // Each click flips a default, binary from on to off and XON/XOFF from off to on, so the
        // values read at the end differ from those of a fresh dialog.
        find_control<QCheckBox>(&dialog, QStringLiteral("Binary (raw)"))->click();
        find_control<QCheckBox>(&dialog, QStringLiteral("XON/XOFF"))->click();
        // The focus is still on "Browse...": Return must press "Send".
        browse->setFocus();
        QTest::keyClick(browse, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10000);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Still the two requests from the clicks: the last Return opened no third chooser.
        QCOMPARE(chooser.requests.size(), 2);
        QVERIFY(!dialog.binary());
        QVERIFY(dialog.xonxoff());
    }

    // A second choice replaces the first. Cancel leaves the path readable, so a caller has to look
    // at the result and not at whether a path is present.
    void send_file_cancel_keeps_the_choice()
    {
        ChooserStub chooser;
        chooser.answers = {QStringLiteral("/tmp/first"), QStringLiteral("/tmp/second")};
        SendFileDialog dialog;
        QAbstractButton *browse = find_control(&dialog, QStringLiteral("Browse..."));
        browse->click();
        browse->click();
        QCOMPARE(dialog.file_path(), QStringLiteral("/tmp/second"));
        QVERIFY(find_control(&dialog, QStringLiteral("Send"))->isEnabled());
        dialog.show();
        find_control(&dialog, QStringLiteral("Cancel"))->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.file_path(), QStringLiteral("/tmp/second"));
        QVERIFY(dialog.binary());
    }
};

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestInputDialogs)
#include "tst_input_dialogs.moc"
