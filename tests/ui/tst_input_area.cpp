/*
 * Drives an InputArea widget as a user would, through key presses, clicks and combo choices, and
 * checks the signals and state that come out. Free helpers find the inner controls and type lines,
 * and Outcome turns the signals that follow a Return into an ordered list of strings, so a test
 * can compare what was emitted and in which order. The table-driven tests take their rows from the
 * slot of the same name ending in _data. Each test builds its own InputArea, so no widget state
 * passes from one to the next.
 */
#include "ui/input_area.h"

#include "ui/signal_tap.h"
#include "ui/widget_test_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace korvane;
using korvane::test::ChooserStub;
using korvane::test::find_control;

// Lets a FormatMap travel inside a QVariant. The FormatMap test columns, QFETCH and the
// value<FormatMap>() calls on spied signal arguments depend on it. It has to stand at global
// scope, with the type fully qualified.
Q_DECLARE_METATYPE(korvane::FormatMap)

namespace {

// Looks the field up by object name, so the name set in the widget is part of what these tests
// rely on. The result is null if no such child exists.
QLineEdit *line_of(const InputArea &area)
{
    return area.findChild<QLineEdit *>(QStringLiteral("mixedFormatInput"));
}

// Identifies a combo box by an entry it holds rather than by object name. findText matches the
// whole text and its case by default, and the result is null when no combo has the entry.
QComboBox *combo_with(const InputArea &area, const QString &item)
{
    for (QComboBox *combo : area.findChildren<QComboBox *>())
        if (combo->findText(item) >= 0)
            return combo;
    return nullptr;
}

// The marker entry must occur in one combo only. "None" would not do, because both the
// send-on-enter and the protocol combo offer it.
QComboBox *type_combo(const InputArea &a) { return combo_with(a, QStringLiteral("CMD")); }
QComboBox *soe_combo(const InputArea &a) { return combo_with(a, QStringLiteral("CR-LF")); }
QComboBox *protocol_combo(const InputArea &a) { return combo_with(a, QStringLiteral("ZTN")); }

// Replaces the field's content, types the text and presses Return. The modifiers go with the
// Return alone, so a row testing Alt+Return still types its letters plainly.
void type_line(QLineEdit *line, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    line->clear();
    // QTest types ASCII only; other text goes in as an input method would put it.
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(line, char(c.unicode()));
        else
            line->insert(c);
    }
    QTest::keyClick(line, Qt::Key_Return, mods);
}

// Every outcome of one Return as one text: the road taken and what it carried.
struct Outcome {
    QStringList events;
    // The lambdas hold this object's address, so an Outcome must stay in place while the area can
    // emit. A copy would not receive further events. Construct it after the set-up calls so that
    // the list starts with the action under test.
    explicit Outcome(InputArea *area)
    {
        // The bytes become lowercase hex with a space between them, so 41 0d reads "data:41 0d"
        // and control bytes stay visible in a failure message.
        QObject::connect(area, &InputArea::send_data, area, [this](const QByteArray &data) {
            events.append(QStringLiteral("data:") + QString::fromLatin1(data.toHex(' ')));
        });
        // An empty command list still gives the event "cmd:", which keeps "sent nothing to run"
        // apart from "sent no signal".
        QObject::connect(area, &InputArea::send_cmd, area, [this](const QList<Command> &cmds) {
            QStringList parts;
            for (const Command &c : cmds)
                parts.append(c.name + QLatin1Char('=') + QString::number(c.value));
            events.append(QStringLiteral("cmd:") + parts.join(QLatin1Char(';')));
        });
        QObject::connect(area, &InputArea::input_info, area,
                         [this](const QString &m) { events.append(QStringLiteral("info:") + m); });
        QObject::connect(area, &InputArea::input_error, area,
                         [this](const QString &m) { events.append(QStringLiteral("error:") + m); });
        QObject::connect(area, &InputArea::history_changed, area, [this](qint64 pos, qint64 total) {
            events.append(QStringLiteral("history:%1/%2").arg(pos).arg(total));
        });
    }
};

} // namespace

// QTest runs the private slots as separate test functions and treats a slot ending in _data as the
// row source of its namesake. Renaming one of such a pair without the other breaks the link.
class TestInputArea : public QObject {
    Q_OBJECT

private slots:
    void fresh_area_state()
    {
        // The tap has to exist before the area, because nobody can connect to an object that is
        // still being constructed. The optional allows it to be ended by reset() once the check is
        // done, before the rest of the test.
        std::optional<korvane::test::SignalTap> tap(std::in_place, InputArea::staticMetaObject);
        InputArea area;
        QCOMPARE(tap->names(), QStringList()); // construction emits nothing
        tap.reset();
        QLineEdit *line = line_of(area);
        QVERIFY(line);
        QVERIFY(line->text().isEmpty());
        QCOMPARE(line->placeholderText(), InputArea::DEFAULT_PLACEHOLDER);
        QCOMPARE(area.input_type(), QStringLiteral("ASC"));
        QCOMPARE(area.send_on_enter(), QStringLiteral("None"));
        QCOMPARE(area.protocol_selection(), QStringLiteral("None"));
        QCOMPARE(area.protocol_address(), QStringLiteral("0001"));
        QVERIFY(!area.dtr());
        QVERIFY(!area.rts());
        QVERIFY(area.tx_newline());
        // The expected map comes from ZiltaConfig, so the widget's starting state and the
        // configuration's defaults have to change together.
        QCOMPARE(area.transmit_format(), ZiltaConfig::default_format_map());
        QVERIFY(area.history().isEmpty());
        QCOMPARE(soe_combo(area)->count(), 7);
        QCOMPARE(type_combo(area)->count(), 5);

        // The middle slot sits under the control bar; a second widget lands above the first.
        auto *layout = qobject_cast<QVBoxLayout *>(area.layout());
        // The labels start without a parent. Once they sit in the area's layout they are its
        // children and are deleted with it.
        auto *first = new QLabel(QStringLiteral("first"));
        auto *second = new QLabel(QStringLiteral("second"));
        area.insert_middle_widget(first);
        area.insert_middle_widget(second);
        QCOMPARE(layout->count(), 4);
        QCOMPARE(layout->itemAt(1)->widget(), second);
        QCOMPARE(layout->itemAt(2)->widget(), first);
        // The newly inserted widget takes the spare height, while the outermost items keep stretch
        // 0 and so do not grow along with it.
        QCOMPARE(layout->stretch(1), 1);
        QCOMPARE(layout->stretch(0), 0);
        QCOMPARE(layout->stretch(3), 0);
    }

    void send_path_data()
    {
        // Columns up to "line" are input and the rest is the expected result: the ordered events,
        // the history, and what is left in the field. The streamed values in a row must follow
        // this order and match these types.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("soe");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("field");

        // The column type is int, so modifiers are stored as int and turned back into
        // Qt::KeyboardModifiers in send_path().
        const int none = Qt::NoModifier;
        const QStringList empty;
        // The outer spaces are gone from both the sent bytes and the history entry: 61 62 63 is
        // "abc" and 0d 0a is the line ending. As in the other sending rows, the history signal
        // comes before the data.
        QTest::newRow("asc cr-lf, trimmed")
            << "ASC" << "CR-LF" << "None" << none << "  abc  "
            << QStringList{"history:1/1", "data:61 62 63 0d 0a"} << QStringList{"abc"} << "";
        QTest::newRow("asc stx/etx") << "ASC" << "STX/ETX" << "None" << none << "abc"
                                     << QStringList{"history:1/1", "data:02 61 62 63 03"}
                                     << QStringList{"abc"} << "";
        // Blocks mix notations in one line: a[x] gives 78 and h[41] gives 41. The space between
        // them is not sent, yet the history keeps the line as typed.
        QTest::newRow("asc none") << "ASC" << "None" << "None" << none << "a[x] h[41]"
                                  << QStringList{"history:1/1", "data:78 41"}
                                  << QStringList{"a[x] h[41]"} << "";
        // "Null" appends a 00 byte, whereas "None" appends nothing.
        QTest::newRow("null is a zero byte") << "ASC" << "Null" << "None" << none << "A"
                                             << QStringList{"history:1/1", "data:41 00"}
                                             << QStringList{"A"} << "";
        QTest::newRow("hex cr") << "HEX" << "CR" << "None" << none << "41 42"
                                << QStringList{"history:1/1", "data:41 42 0d"}
                                << QStringList{"41 42"} << "";
        // Decimal 65 is hex 41, and so is binary 01000001 in the next row.
        QTest::newRow("shift+return sends") << "DEC" << "None" << "None" << int(Qt::ShiftModifier)
                                            << "65" << QStringList{"history:1/1", "data:41"}
                                            << QStringList{"65"} << "";
        QTest::newRow("control+return sends")
            << "BIN" << "None" << "None" << int(Qt::ControlModifier) << "01000001"
            << QStringList{"history:1/1", "data:41"} << QStringList{"01000001"} << "";
        QTest::newRow("alt+return does nothing") << "ASC" << "CR" << "None" << int(Qt::AltModifier)
                                                 << "abc" << empty << empty << "abc";
        // The names come out in lowercase and the spaces around the pieces are dropped, but the
        // history keeps the typed form. Neither the CR nor a Quen frame appears, since CMD lines
        // leave through send_cmd and not send_data.
        QTest::newRow("cmd wins over protocol")
            << "CMD" << "CR" << "Quen" << none << "DTR=1; wait=500 ;dtr=0"
            << QStringList{"history:1/1", "cmd:dtr=1;wait=500;dtr=0"}
            << QStringList{"DTR=1; wait=500 ;dtr=0"} << "";
        // Empty pieces between separators are skipped without an error. The line still counts as
        // sent: it enters the history, clears the field and emits an empty command list.
        QTest::newRow("cmd separators only") << "CMD" << "None" << "None" << none << ";;"
                                             << QStringList{"history:1/1", "cmd:"}
                                             << QStringList{";;"} << "";
        // With a protocol chosen, the HEX type and the CR are both ignored: h[02] goes out as its
        // five characters and no 0d follows. The frame is 02, the address "0001" as 30 30 30 31,
        // the text, a check byte and 03. The address and text bytes add up to hex 2db, whose low
        // byte is db.
        QTest::newRow("quen packs blocks as typed")
            << "HEX" << "CR" << "Quen" << none << "h[02] x"
            << QStringList{"history:1/1", "data:02 30 30 30 31 68 5b 30 32 5d 20 78 db 03"}
            << QStringList{"h[02] x"} << "";
        // No address was set, so the packet carries ZTN's own default "0040" as 30 30 34 30,
        // followed by the text 41 42.
        QTest::newRow("ztn packet") << "ASC" << "None" << "ZTN" << none << "AB"
                                    << QStringList{"history:1/1", "data:21 30 30 34 30 41 42 c7 26"}
                                    << QStringList{"AB"} << "";
        // An address line is handled locally: it yields an info message and no data. It still
        // enters the history and clears the field.
        QTest::newRow("address command")
            << "ASC" << "CR" << "ZTN" << none << "+address=1234"
            << QStringList{"history:1/1", "info:ZTN address set to 1234"}
            << QStringList{"+address=1234"} << "";
        // The keyword is accepted in either case. A bad address is reported as info, not as an
        // error, and the line is recorded and cleared just like a good one.
        QTest::newRow("address refused")
            << "ASC" << "CR" << "Quen" << none << "+ADDRESS=12"
            << QStringList{"history:1/1",
                           "info:Invalid address: '12' (must be 4 digits, 0000-9999)"}
            << QStringList{"+ADDRESS=12"} << "";
        // On an error nothing is sent or recorded and the text stays in the field, ready to be
        // corrected. The same holds for the two error rows below.
        QTest::newRow("hex error keeps the line")
            << "HEX" << "CR" << "None" << none << "123"
            << QStringList{"error:Invalid hex value '123': must be 1-2 hex digits (00-FF)"}
            << empty << "123";
        QTest::newRow("protocol error keeps the line")
            << "ASC" << "None" << "Quen" << none << QString::fromUtf8("caf\u00e9")
            << QStringList{QString::fromUtf8("error:Quen protocol input must be ASCII: 'caf\u00e9'")}
            << empty << QString::fromUtf8("caf\u00e9");
        QTest::newRow("cmd error") << "CMD" << "None" << "None" << none << "dtr=2"
                                   << QStringList{"error:Value for 'dtr' must be 0 or 1, got 2"}
                                   << empty << "dtr=2";
        // A line of spaces is no error and no input: nothing is emitted or recorded, and even the
        // spaces stay in the field.
        QTest::newRow("blank line") << "ASC" << "CR" << "None" << none << "   " << empty << empty
                                    << "   ";
    }

    void send_path()
    {
        QFETCH(QString, type);
        QFETCH(QString, soe);
        QFETCH(QString, protocol);
        QFETCH(int, mods);
        QFETCH(QString, line);
        QFETCH(QStringList, events);
        QFETCH(QStringList, history);
        QFETCH(QString, field);

        InputArea area;
        area.set_input_type(type);
        area.set_send_on_enter(soe);
        protocol_combo(area)->setCurrentText(protocol);
        // Attached after the type, ending and protocol are set, so the list covers just the typing
        // and the Return.
        Outcome outcome(&area);
        type_line(line_of(area), line, Qt::KeyboardModifiers(mods));
        QCOMPARE(outcome.events, events);
        QCOMPARE(area.history(), history);
        QCOMPARE(line_of(area)->text(), field);
    }

    void history_walk()
    {
        InputArea area;
        QLineEdit *line = line_of(area);
        Outcome outcome(&area);
        // Empty history: the arrows do nothing.
        QTest::keyClick(line, Qt::Key_Up);
        QTest::keyClick(line, Qt::Key_Down);
        QVERIFY(outcome.events.isEmpty());

        // The second "c" equals the newest entry, so it is not stored again. It is still sent, and
        // the history signal repeats 3/3.
        for (const char *text : {"a", "b", "c", "c"})
            type_line(line, QString::fromLatin1(text));
        QCOMPARE(area.history(), (QStringList{"a", "b", "c"}));
        QCOMPARE(outcome.events.mid(outcome.events.size() - 2),
                 (QStringList{"history:3/3", "data:63"}));

        outcome.events.clear();
        QStringList shown;
        // This "x" is an unsent draft. The walk has to keep it and bring it back when Down passes
        // the newest entry.
        QTest::keyClicks(line, QStringLiteral("x"));
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down,
                            Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}) {
            QTest::keyClick(line, key);
            shown.append(line->text());
        }
        // Eight key presses give six events. The fourth Up is already at the oldest entry and the
        // last Down is already back at the draft, so neither emits. Returning from "c" to the
        // draft does emit, again as 3/3.
        QCOMPARE(outcome.events, (QStringList{"history:3/3", "history:2/3", "history:1/3",
                                              "history:2/3", "history:3/3", "history:3/3"}));
        QCOMPARE(shown, (QStringList{"c", "b", "a", "a", "b", "c", "x", "x"}));

        // A recalled entry, edited and sent, becomes the newest.
        QTest::keyClick(line, Qt::Key_Up);
        // Two steps up from the draft reach "b". Typing then adds at its end, which gives "b2",
        // and the stored "b" stays unchanged.
        QTest::keyClick(line, Qt::Key_Up);
        QTest::keyClicks(line, QStringLiteral("2"));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(area.history(), (QStringList{"a", "b", "c", "b2"}));
        QVERIFY(line->text().isEmpty());

        // The history keeps the 20 newest lines; history() is a copy.
        for (int i = 0; i < 21; ++i)
            type_line(line, QString::number(i));
        // Four entries plus the 21 new ones make 25, so the five oldest go: a, b, c, b2 and 0.
        // That leaves "1" to "20".
        QCOMPARE(area.history().size(), 20);
        QCOMPARE(area.history().first(), QStringLiteral("1"));
        QCOMPARE(outcome.events.at(outcome.events.size() - 2), QStringLiteral("history:20/20"));
        QStringList copy = area.history();
        copy.clear();
        QCOMPARE(area.history().size(), 20);
    }

    void alt_keys_reach_the_line_under_a_menu_mnemonic()
    {
        // The menu's "&Help" claims Alt+H in the same window. The line has to get the key first,
        // or the menu would open instead of the type changing to HEX.
        QMainWindow window;
        QMenu *help = window.menuBar()->addMenu(QStringLiteral("&Help"));
        help->addAction(QStringLiteral("About"));
        auto *area = new InputArea;
        window.setCentralWidget(area);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QLineEdit *line = line_of(*area);
        line->setFocus();
        // Shortcuts and key focus depend on the active window, and activation may arrive late, so
        // the test waits for focus before it sends keys.
        QTRY_VERIFY_WITH_TIMEOUT(line->hasFocus(), 10000);

        QSignalSpy formats(area, &InputArea::input_format_changed);
        QTest::keyClick(line, Qt::Key_H, Qt::AltModifier);
        QCOMPARE(area->input_type(), QStringLiteral("HEX"));
        QVERIFY(!help->isVisible());
        QTest::keyClick(line, Qt::Key_B, Qt::AltModifier);
        QTest::keyClick(line, Qt::Key_D, Qt::AltModifier);
        QTest::keyClick(line, Qt::Key_A, Qt::AltModifier);
        // Four keys give four signals because each one is a real change: ASC to HEX, BIN, DEC and
        // back to ASC.
        QCOMPARE(formats.size(), 4);
        QCOMPARE(formats.at(0).at(0).toString(), QStringLiteral("HEX"));
        QCOMPARE(formats.at(3).at(0).toString(), QStringLiteral("ASC"));
        // The Alt letters select a type and must not leave characters in the line.
        QVERIFY(line->text().isEmpty());

        QSignalSpy sent(area, &InputArea::send_data);
        // Plain "h" must still type a letter. The last Alt key set the type to ASC, under which
        // "hi" is valid text.
        QTest::keyClicks(line, QStringLiteral("hi"));
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(sent.size(), 1);
    }

    void long_line_is_never_cut()
    {
        InputArea area;
        // QLineEdit cuts text at 32767 characters by default, so 100000 shows that the field has a
        // higher limit for both set text and typed keys.
        const QString text(100000, QLatin1Char('7'));
        area.set_input_text(text);
        QCOMPARE(line_of(area)->text(), text);
        QTest::keyClicks(line_of(area), QStringLiteral("8"));
        QCOMPARE(line_of(area)->text().size(), 100001);

        area.set_input_type(QStringLiteral("DEC"));
        // 50000 times "1 " is again 100000 characters, and each number becomes one 01 byte.
        // Send-on-enter is still "None", so no byte is added at the end.
        area.set_input_text(QStringLiteral("1 ").repeated(50000));
        QSignalSpy sent(&area, &InputArea::send_data);
        QTest::keyClick(line_of(area), Qt::Key_Return);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray(50000, '\x01'));
    }

    void set_input_text_and_focus()
    {
        InputArea area;
        QSignalSpy history(&area, &InputArea::history_changed);
        // Text set from code goes in verbatim. It is neither trimmed nor parsed, so the invalid
        // block h[zz] raises no objection here, and the history does not move.
        area.set_input_text(QStringLiteral("  h[zz]  "));
        QCOMPARE(line_of(area)->text(), QStringLiteral("  h[zz]  "));
        area.set_input_text(QString());
        QVERIFY(line_of(area)->text().isEmpty());
        QCOMPARE(history.size(), 0);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        area.activateWindow();
        area.focus_input();
        QTRY_VERIFY_WITH_TIMEOUT(line_of(area)->hasFocus(), 10000);
    }

    void controls_emit_their_signals()
    {
        InputArea area;
        QSignalSpy formats(&area, &InputArea::tx_format_changed);
        QSignalSpy dtr(&area, &InputArea::dtr_changed);
        QSignalSpy rts(&area, &InputArea::rts_changed);
        QSignalSpy newline(&area, &InputArea::tx_newline_changed);
        QSignalSpy clear(&area, &InputArea::clear_transmitted);
        QSignalSpy autosend(&area, &InputArea::autosend_requested);
        QSignalSpy files(&area, &InputArea::send_file);

        // ASCII is the one format that starts switched on, so a single click leaves all four off.
        // That is an allowed state and is reported as a full map.
        find_control<QCheckBox>(&area, QStringLiteral("Asc"))->click();
        QCOMPARE(formats.size(), 1);
        const FormatMap all_off{{"ASCII", false}, {"HEX", false}, {"DEC", false}, {"BIN", false}};
        QCOMPARE(formats.at(0).at(0).value<FormatMap>(), all_off);

        QPushButton *dtr_button = find_control<QPushButton>(&area, QStringLiteral("DTR"));
        dtr_button->click();
        dtr_button->click();
        // The second click already turned DTR off, so this call changes nothing and emits nothing.
        // The count therefore stays at 2.
        area.set_dtr(false);
        QCOMPARE(dtr.size(), 2);
        QCOMPARE(dtr.at(0).at(0).toBool(), true);
        QCOMPARE(dtr.at(1).at(0).toBool(), false);
        area.set_rts(true);
        // Setting the same value twice signals once, as with DTR.
        area.set_rts(true);
        QCOMPARE(rts.size(), 1);
        find_control<QCheckBox>(&area, QStringLiteral("Show TX in new line"))->click();
        QCOMPARE(newline.size(), 1);
        QCOMPARE(newline.at(0).at(0).toBool(), false);

        find_control(&area, QStringLiteral("Clear TX"))->click();
        find_control(&area, QStringLiteral("ASend"))->click();
        QCOMPARE(clear.size(), 1);
        QCOMPARE(autosend.size(), 1);

        ChooserStub chooser;
        // The empty first answer stands for a cancelled dialog, after which send_file must not be
        // emitted. The second has a space in its name and must arrive unchanged.
        chooser.answers = {QString(), QStringLiteral("/tmp/some file.bin")};
        QAbstractButton *send_file = find_control(&area, QStringLiteral("Send file"));
        send_file->click();
        QCOMPARE(files.size(), 0);
        send_file->click();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.at(0).at(0).toString(), QStringLiteral("/tmp/some file.bin"));
        QCOMPARE(chooser.requests.at(0).caption, QStringLiteral("Select file to send"));
        QCOMPARE(chooser.requests.at(0).filter, QStringLiteral("All Files (*)"));
        QCOMPARE(chooser.requests.at(0).kind, FileChooserKind::Open);
    }

    void protocol_switches_variant_and_placeholder()
    {
        InputArea area;
        QComboBox *protocol = protocol_combo(area);
        QLineEdit *line = line_of(area);
        QSignalSpy types(&area, &InputArea::input_format_changed);

        protocol->setCurrentText(QStringLiteral("ZTN"));
        // The placeholder tells whether a protocol is active, so it changes with the protocol
        // combo and returns on "None".
        QCOMPARE(line->placeholderText(), InputArea::PROTO_PLACEHOLDER);
        QCOMPARE(area.protocol_address(), QStringLiteral("0040"));
        type_line(line, QStringLiteral("+ADDRESS=0777"));
        protocol->setCurrentText(QStringLiteral("None"));
        QCOMPARE(line->placeholderText(), InputArea::DEFAULT_PLACEHOLDER);
        // "None" has no address of its own, so the area goes on reporting that of the protocol
        // chosen last.
        QCOMPARE(area.protocol_address(), QStringLiteral("0777")); // still ZTN's
        protocol->setCurrentText(QStringLiteral("Quen"));
        // Each protocol keeps its own address: setting 0777 under ZTN leaves Quen at 0001, and ZTN
        // gets 0777 back when it is chosen again.
        QCOMPARE(area.protocol_address(), QStringLiteral("0001"));
        protocol->setCurrentText(QStringLiteral("ZTN"));
        QCOMPARE(area.protocol_address(), QStringLiteral("0777"));

        area.set_input_type(QStringLiteral("CMD"));
        area.set_input_type(QStringLiteral("CMD"));
        // Three calls give one signal: repeating CMD is no change, and "hex" is refused because
        // type names must match in case. The type stays CMD.
        area.set_input_type(QStringLiteral("hex"));
        QCOMPARE(types.size(), 1);
        QCOMPARE(types.at(0).at(0).toString(), QStringLiteral("CMD"));
        QCOMPARE(line->placeholderText(), InputArea::PROTO_PLACEHOLDER);
    }

    void config_round_trip_data()
    {
        QTest::addColumn<QString>("input_format");
        QTest::addColumn<QString>("send_on_enter");
        QTest::addColumn<FormatMap>("formats");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("gathered");
        QTest::addColumn<FormatMap>("gathered_formats");

        const FormatMap defaults = ZiltaConfig::default_format_map();
        FormatMap hex_dec = defaults;
        hex_dec["ASCII"] = false;
        hex_dec["HEX"] = true;
        hex_dec["DEC"] = true;
        // The spaces around the address are trimmed before it is checked and stored, so " 1234 "
        // is gathered as "1234".
        QTest::newRow("all set") << "BIN" << "CR-LF" << hex_dec << "ZTN" << " 1234 "
                                 << QStringList{"BIN", "CR-LF", "ZTN", "1234"} << hex_dec;
        // A map with gaps and an extra key: the missing ASCII stays on as in the defaults, and
        // EXTRA does not show up in the gathered map.
        FormatMap only_hex{{"HEX", true}, {"EXTRA", true}};
        FormatMap hex_and_ascii = defaults;
        hex_and_ascii["HEX"] = true;
        // Names must match exactly, so "hex", "CR+LF" and "ztn" leave ASC, None and None in place.
        // "12a4" has four characters but is not all digits, so the address stays 0001.
        QTest::newRow("missing keys, unknown names")
            << "hex" << "CR+LF" << only_hex << "ztn" << "12a4"
            << QStringList{"ASC", "None", "None", "0001"} << hex_and_ascii;
        // The leading space makes " HEX" an unknown type, as names are not trimmed the way the
        // address is. "123" is a digit short and is refused, and the empty map leaves the default
        // formats.
        QTest::newRow("blank type, empty map, short address")
            << " HEX" << "Null" << FormatMap() << "Quen" << "123"
            << QStringList{"ASC", "Null", "Quen", "0001"} << defaults;
        // In a fresh area no protocol has been chosen yet, and an address loaded with "None" is
        // still kept and reported back.
        QTest::newRow("none keeps the address for quen")
            << "CMD" << "STX/ETX" << defaults << "None" << "0042"
            << QStringList{"CMD", "STX/ETX", "None", "0042"} << defaults;
    }

    void config_round_trip()
    {
        QFETCH(QString, input_format);
        QFETCH(QString, send_on_enter);
        QFETCH(FormatMap, formats);
        QFETCH(QString, protocol);
        QFETCH(QString, address);
        QFETCH(QStringList, gathered);
        QFETCH(FormatMap, gathered_formats);

        InputArea area;
        ZiltaConfig config;
        config.input_format = input_format;
        config.send_on_enter = send_on_enter;
        config.transmit_format = formats;
        config.protocol_selection = protocol;
        config.protocol_address = address;
        config.dtr = true;
        area.set_from_config(config);
        QCOMPARE((QStringList{area.input_type(), area.send_on_enter(), area.protocol_selection(),
                              area.protocol_address()}),
                 gathered);
        QCOMPARE(area.transmit_format(), gathered_formats);
        // Only dtr was set in the config, so this also shows that rts and the new-line option keep
        // their starting values.
        QVERIFY(area.dtr());
        QVERIFY(!area.rts());
        QVERIFY(area.tx_newline());

        // What was gathered loads back to itself.
        ZiltaConfig again;
        // The second load starts from cleaned values, so trimming and fallbacks must leave them
        // alone. Otherwise settings would drift with each save and load.
        again.input_format = area.input_type();
        again.send_on_enter = area.send_on_enter();
        again.transmit_format = area.transmit_format();
        again.protocol_selection = area.protocol_selection();
        again.protocol_address = area.protocol_address();
        again.dtr = area.dtr();
        InputArea other;
        other.set_from_config(again);
        QCOMPARE(other.transmit_format(), gathered_formats);
        QCOMPARE((QStringList{other.input_type(), other.send_on_enter(),
                              other.protocol_selection(), other.protocol_address()}),
                 gathered);
    }

    void set_from_config_emits_only_changes()
    {
        InputArea area;
        QSignalSpy formats(&area, &InputArea::tx_format_changed);
        QSignalSpy dtr(&area, &InputArea::dtr_changed);
        QSignalSpy types(&area, &InputArea::input_format_changed);
        QSignalSpy newline(&area, &InputArea::tx_newline_changed);
        // A fresh area already matches a default config, so loading one must stay silent.
        area.set_from_config(ZiltaConfig());
        QCOMPARE(formats.size() + dtr.size() + types.size() + newline.size(), 0);

        ZiltaConfig config;
        config.transmit_format = {{"ASCII", false}, {"HEX", true}};
        config.dtr = true;
        config.input_format = QStringLiteral("HEX");
        area.set_from_config(config);
        // Loading the same config again adds nothing to the counts below, because a signal needs
        // an actual change.
        area.set_from_config(config);
        QCOMPARE(types.size(), 1);
        QCOMPARE(dtr.size(), 1);
        // One signal comes for each box that flips, not one for the whole map. ASCII goes off
        // first, so the first map shows all four off, and the second has HEX on.
        QCOMPARE(formats.size(), 2);
        const FormatMap all_off{{"ASCII", false}, {"HEX", false}, {"DEC", false}, {"BIN", false}};
        QCOMPARE(formats.at(0).at(0).value<FormatMap>(), all_off);
        QCOMPARE(formats.at(1).at(0).value<FormatMap>().value("HEX"), true);

        // ZTN selected then back to "None": a loaded address goes to ZTN.
        protocol_combo(area)->setCurrentText(QStringLiteral("ZTN"));
        protocol_combo(area)->setCurrentText(QStringLiteral("None"));
        config.protocol_address = QStringLiteral("0555");
        // The config's protocol is still the default, so the address has to go to the protocol
        // chosen last, which is ZTN. Quen must keep 0001.
        area.set_from_config(config);
        protocol_combo(area)->setCurrentText(QStringLiteral("Quen"));
        QCOMPARE(area.protocol_address(), QStringLiteral("0001"));
        protocol_combo(area)->setCurrentText(QStringLiteral("ZTN"));
        QCOMPARE(area.protocol_address(), QStringLiteral("0555"));
    }
};

// Provides main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_MAIN(TestInputArea)
#include "tst_input_area.moc"
