/*
 * Drives the sequence panel the way a user does and checks its rows, its signals and the files it
 * writes. Rows are compared as flat strings and files are read back from disk, so the widget state
 * and the stored state are checked separately. Menus and modal boxes block the code that opens
 * them, so their handler is registered before the step that makes them appear. The tests share one
 * temporary folder, and each writes the files it expects to exist before loading them. Row numbers
 * count header rows too: with one file loaded, its header is row 0 and its first sequence is row
 * 1.
 */
#include "ui/sequence_panel.h"

#include "core/sequence.h"
#include "ui/sequence_edit_dialog.h"
#include "ui/theme.h"

#include "core/file_helpers.h"
#include "ui/widget_test_util.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProxyStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

using namespace korvane;
using korvane::test::ChooserStub;
using korvane::test::menu_texts;
using korvane::test::on_next_menu;
using korvane::test::on_next_modal;
using korvane::test::read_bytes;
using korvane::test::write_bytes;

namespace {

using Panel = SequencePanel;

// Finds the list by type, so the helpers rely on the panel's first QListWidget child being the row
// list.
QListWidget *list_of(const Panel &panel) { return panel.findChild<QListWidget *>(); }

// The rows as "text|path-file-name|sequence", headers marked with "#".
QStringList rows_of(const Panel &panel)
{
    QStringList rows;
    // Three separate roles are read because the row text alone can't tell a header from a
    // sequence, or show which file a row belongs to. A new sequence has an empty path, so its
    // middle field is empty, as in "    New||n".
    const QListWidget *list = list_of(panel);
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *row = list->item(i);
        const QString file = QFileInfo(row->data(Panel::ROLE_FILE_PATH).toString()).fileName();
        rows.append((row->data(Panel::ROLE_IS_HEADER).toBool() ? QStringLiteral("#") : QString())
                    + row->text() + QLatin1Char('|') + file + QLatin1Char('|')
                    + row->data(Panel::ROLE_SEQUENCE).toString());
    }
    return rows;
}

// What a tool tip shows once its markup is rendered.
QString shown_tip(const QListWidgetItem *row)
{
    // Going through a document undoes the escaping: a description with literal tags comes back as
    // typed only if the panel escaped it, otherwise the tags would vanish here.
    QTextDocument doc;
    doc.setHtml(row->toolTip());
    return doc.toPlainText();
}

QStringList items_in(const QString &path)
{
    // Reads the disk and not the panel, which lets a test tell an unsaved change from a stored
    // one.
    QStringList lines;
    for (const SequenceItem &item : load_sequences(path).items)
        lines.append(item.name + QLatin1Char('|') + item.description + QLatin1Char('|')
                     + item.sequence);
    return lines;
}

void write_file(const QString &path, const QList<SequenceItem> &items)
{
    // Replaces whatever the path held. An empty list is allowed and gives a valid file without
    // sequences.
    SequenceFile file;
    file.items = items;
    save_sequences(file, path);
}

QPoint row_pos(const Panel &panel, int row)
{
    // The point is in viewport coordinates, which both the simulated clicks and the context-menu
    // signal take. It depends on the current layout, so take it afresh after rows have moved.
    return list_of(panel)->visualItemRect(list_of(panel)->item(row)).center();
}

// Opens the context menu at `pos`, returns its entries and chooses `entry`.
QStringList run_menu(Panel &panel, const QPoint &pos, const QString &entry = {})
{
    QStringList texts;
    // The handler captures locals by reference, so it has to run before the emit below returns;
    // that is also what fills the returned texts.
    on_next_menu([&](QMenu *menu) {
        texts = menu_texts(menu);
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == entry)
                chosen = action;
        // The menu is closed before the action fires, because the action may open a modal dialog,
        // which should not run under an open popup.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    // Emitting the signal sends no mouse press, so the current row stays as the test set it. The
    // test of Remove depends on this.
    emit list_of(panel)->customContextMenuRequested(pos);
    return texts;
}

// Answers the next message box with OK and gives "title: text".
void expect_box(QString *seen)
{
    // Call this before the step that opens the box, and keep the string alive until the box has
    // been answered, since the handler writes through the pointer.
    on_next_modal([seen](QWidget *w) {
        // A modal window of another kind yields "?" and is closed as well, so the test fails on
        // its comparison and does not hang in the dialog's event loop.
        auto *box = qobject_cast<QMessageBox *>(w);
        *seen = box ? box->windowTitle() + QStringLiteral(": ") + box->text() : QStringLiteral("?");
        if (box)
            box->accept();
        else
            w->close();
    });
}

// A desktop style that activates items on a single click.
class SingleClickStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        // Just this one hint is overridden; the others go to the base style, so the rest of the
        // list behaves as usual.
        if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

} // namespace

class TestSequencePanel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Cleaned because the tests compare these strings directly with the paths the panel reports.
    // The file need not exist.
    QString path(const QString &name) const { return QDir::cleanPath(m_dir.filePath(name)); }

    std::unique_ptr<Panel> shown_panel()
    {
        // The fixed height leaves blank space below the few rows used here, which tests need in
        // order to open the menu over no row.
        auto panel = std::make_unique<Panel>();
        panel->resize(300, 600);
        panel->show();
        // Only a warning, since QVERIFY returns without a value and can't be used in a function
        // that returns one.
        if (!QTest::qWaitForWindowExposed(panel.get()))
            qWarning("panel not exposed");
        return panel;
    }

private slots:
    void loads_header_and_rows()
    {
        const QString file = path("bench.zqs");
        // The three items cover markup in a description, an empty description, and blanks around a
        // name and a sequence together with a line break in a description.
        write_file(file, {{"Reset", "<b>not bold</b>", "h[02] a[R] h[03]"},
                          {"Ping", "", "a[ping]"},
                          {" Spaced ", "two\nlines", " 01 "}});
        Panel panel;
        panel.load_file(file);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Each row shows four blanks and then the name as stored, so " Spaced " appears with five
        // blanks in front.
        QCOMPARE(rows_of(panel), (QStringList{"#bench|bench.zqs|", "    Reset|bench.zqs|h[02] a[R] h[03]",
                                              "    Ping|bench.zqs|a[ping]",
                                              "     Spaced |bench.zqs| 01 "}));
        QListWidget *list = list_of(panel);
        QListWidgetItem *header = list->item(0);
        QVERIFY(header->font().bold());
        // Exactly this one flag: a header can't be selected, edited or dragged, but it is not
        // greyed out.
        QCOMPARE(header->flags(), Qt::ItemIsEnabled);
        QCOMPARE(shown_tip(header), file);
        QCOMPARE(shown_tip(list->item(1)), QStringLiteral("<b>not bold</b>"));
        // An empty description must give no tool tip at all, not an empty rich-text one.
        QVERIFY(list->item(2)->toolTip().isEmpty());
        QCOMPARE(shown_tip(list->item(3)), QStringLiteral("two\nlines"));
        QCOMPARE(panel.get_open_files(), QStringList{file});

        // Saved back, names lose their blanks while the rows keep showing them.
        panel.save_file(file);
        // Only the name is trimmed. The blanks in " 01 " are part of the sequence and the line
        // break is part of the description, so both survive the round trip.
        QCOMPARE(items_in(file).at(2), QStringLiteral("Spaced|two\nlines| 01 "));
        QCOMPARE(list->item(3)->text(), QStringLiteral("     Spaced "));

        // The row-height cap: no row is taller than the font's line height plus 4.
        const QStyleOptionViewItem option = [&] {
            // Taking the option from the list gives the delegate the same font metrics that the
            // real rows are measured with.
            QStyleOptionViewItem o;
            o.initFrom(list);
            return o;
        }();
        const int limit = option.fontMetrics.height() + detail::CompactItemDelegate::VERTICAL_PAD;
        // The row's own hint sets a height only. Its width of -1 is no real width, and the next
        // check shows that the row still spans the viewport.
        QCOMPARE(list->item(1)->data(Qt::SizeHintRole).toSize(),
                 QSize(-1, QFontMetrics(list->item(1)->font()).height() + 4));
        QCOMPARE(list->visualItemRect(list->item(1)).width(), list->viewport()->width());
        QVERIFY(list->visualItemRect(list->item(0)).height() <= limit);
        // The cap is an upper bound and not a fixed height: a hint of 100 comes back as the limit,
        // while a hint of 3 stays 3.
        list->item(1)->setData(Qt::SizeHintRole, QSize(-1, 100));
        QCOMPARE(list->itemDelegate()->sizeHint(option, list->model()->index(1, 0)).height(), limit);
        list->item(1)->setData(Qt::SizeHintRole, QSize(-1, 3));
        QCOMPARE(list->itemDelegate()->sizeHint(option, list->model()->index(1, 0)).height(), 3);
    }

    void header_names_data()
    {
        // The header is the file name cut at its last dot, so "a.b.zqs" gives "a.b". When only
        // dots come before the last one, nothing is cut: "..zqs" stays whole instead of becoming
        // ".".
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("header");
        QTest::newRow("extension") << "bench.zqs" << "bench";
        QTest::newRow("two dots") << "a.b.zqs" << "a.b";
        QTest::newRow("none") << "noext" << "noext";
        QTest::newRow("leading dot") << ".zqs" << ".zqs";
        QTest::newRow("leading dots") << "..zqs" << "..zqs";
        QTest::newRow("trailing dot") << "name." << "name";
    }

    void header_names()
    {
        QFETCH(QString, component);
        QFETCH(QString, header);
        Panel panel;
        // The folder "missing" is never created, so this also shows that a path which can't be
        // found still gets a header and counts as open.
        const QString missing = path(QStringLiteral("missing/") + component);
        panel.load_file(missing); // a header without rows
        QCOMPARE(rows_of(panel), QStringList{"#" + header + "|" + component + "|"});
        QCOMPARE(panel.get_open_files(), QStringList{missing});
    }

    void working_dir_data()
    {
        // An existing folder is held as given. Otherwise the part before the last slash is held,
        // which is empty when there is no slash and "/" for a file in the root. Slashes at the end
        // of that part are dropped but inner ones stay, so "/data//sub//x.zqs" gives "/data//sub".
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("held");
        QTest::newRow("existing folder") << m_dir.path() << m_dir.path();
        QTest::newRow("file path") << "/data/bench.zqs" << "/data";
        QTest::newRow("bare name") << "bench.zqs" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("in the root") << "/bench.zqs" << "/";
        QTest::newRow("doubled slashes") << "/data//sub//x.zqs" << "/data//sub";
    }

    void working_dir()
    {
        QFETCH(QString, given);
        QFETCH(QString, held);
        Panel panel;
        panel.set_working_dir(given);
        QCOMPARE(panel.working_dir(), held);

        // Both dialogs start there and leave it as it was.
        ChooserStub chooser;
        // Needed for the second dialog: with no new sequence to save, "Save as..." over the blank
        // area shows a message and never asks for a file.
        panel.add_sequence(QStringLiteral("s"), QStringLiteral("x"));
        auto *list = list_of(panel);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // Two pixels above the viewport's lower edge lies below the single row, so the menu opens
        // over no row.
        run_menu(panel, QPoint(5, list->viewport()->height() - 2), QStringLiteral("Load file..."));
        run_menu(panel, QPoint(5, list->viewport()->height() - 2), QStringLiteral("Save as..."));
        QCOMPARE(chooser.requests.size(), 2);
        QCOMPARE(chooser.requests.at(0).directory, held);
        QCOMPARE(chooser.requests.at(0).caption, QStringLiteral("Open Sequence File"));
        QCOMPARE(chooser.requests.at(1).directory, held);
        QCOMPARE(chooser.requests.at(1).kind, FileChooserKind::Save);
        QCOMPARE(chooser.requests.at(1).filter,
                 QStringLiteral("Zilta Sequence Files (*.zqs);;All Files (*)"));
        QCOMPARE(panel.working_dir(), held);
    }

    void two_spellings_are_one_group()
    {
        const QString file = path("rel.zqs");
        write_file(file, {{"One", "", "01"}, {"Two", "", "02"}});
        const QString previous = QDir::currentPath();
        // The current folder has to be the temporary one for the relative names to mean the same
        // file as the absolute path.
        QDir::setCurrent(m_dir.path());
        Panel panel;
        panel.load_file(QStringLiteral("rel.zqs"));
        panel.add_sequence(QStringLiteral("New"), QStringLiteral("n"));
        // This file was never written, so it adds a header alone and gives the reload another
        // group to be placed after.
        panel.load_file(path("other.zqs"));
        // An unsaved change is dropped by the reload under the other spelling.
        list_of(panel)->item(1)->setText(QStringLiteral("    Changed"));
        panel.load_file(file);
        panel.load_file(QStringLiteral("./sub/../rel.zqs"));
        // Restored before the first check, because a failing QCOMPARE leaves the function at once
        // and later tests would run in the wrong folder.
        QDir::setCurrent(previous);

        QCOMPARE(panel.get_open_files(), (QStringList{path("other.zqs"), file}));
        // Before the reloads the order was rel, One, Two, New, other. A reload takes out the
        // group's own rows and adds the group again at the end, so New, which belongs to no file,
        // ends up first.
        QCOMPARE(rows_of(panel), (QStringList{"    New||n", "#other|other.zqs|", "#rel|rel.zqs|",
                                              "    One|rel.zqs|01", "    Two|rel.zqs|02"}));
    }

    void context_menu_shapes()
    {
        const QString file = path("bench.zqs");
        write_file(file, {{"One", "", "01"}});
        auto panel = shown_panel();
        panel->load_file(file);
        // Lands in row 2, below the file's last row, yet belongs to no file. That is why its menu
        // lacks the Save and Close entries.
        panel->add_sequence(QStringLiteral("New"), QString());
        // A "-" stands for a separator. The order matters, as the lists are joined and compared
        // whole.
        const QStringList row_entries{"Send", "Insert to input line", "Edit...", "-", "Move Up",
                                      "Move Down", "-", "Remove", "-"};
        const QStringList tail{"Load file...", "Save as...", "-", "New sequence"};
        const QStringList file_entries{"Save (bench.zqs)", "Close (bench.zqs)"};

        QCOMPARE(run_menu(*panel, row_pos(*panel, 1)), row_entries + file_entries + tail);
        QCOMPARE(run_menu(*panel, row_pos(*panel, 2)), row_entries + tail);
        QCOMPARE(run_menu(*panel, row_pos(*panel, 0)), file_entries + tail);
        // A point below the last row gives the shortest menu: only the entries that need neither a
        // row nor a file.
        const int below = list_of(*panel)->viewport()->height() - 2;
        QCOMPARE(run_menu(*panel, QPoint(5, below)), tail);
    }

    void sending_and_inserting()
    {
        const QString file = path("send.zqs");
        write_file(file, {{"Blanks", "", "  a[x]  "}, {"Empty", "", ""}});
        SingleClickStyle style; // outlives the panel that uses it
        auto panel = shown_panel();
        panel->load_file(file);
        QListWidget *list = list_of(*panel);
        QSignalSpy sent(panel.get(), &Panel::send_sequence);
        QSignalSpy inserted(panel.get(), &Panel::insert_to_input);
        list->setStyle(&style);
        // Confirms that the style is in force on the list; without this the single-click check
        // below could pass for the wrong reason.
        QCOMPARE(list->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick), 1);

        // A single click never sends, whatever the style; a double click does.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row_pos(*panel, 1));
        QCOMPARE(sent.size(), 0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row_pos(*panel, 1));
        QCOMPARE(sent.size(), 1);
        // The sequence is sent with its outer blanks, not trimmed.
        QCOMPARE(sent.at(0).at(0).toString(), QStringLiteral("  a[x]  "));
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(sent.size(), 2);
        // This and the next three actions must emit nothing: a double click on a header, Enter on
        // an empty sequence, and both menu entries for that same row. The counts stay at 2 and 0.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row_pos(*panel, 0)); // header
        list->setCurrentRow(2);
        QTest::keyClick(list, Qt::Key_Enter); // empty sequence
        run_menu(*panel, row_pos(*panel, 2), QStringLiteral("Send"));
        run_menu(*panel, row_pos(*panel, 2), QStringLiteral("Insert to input line"));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(inserted.size(), 0);

        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Send"));
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Insert to input line"));
        // One from the double click, one from Return and one from the menu. Inserting does not
        // count as sending.
        QCOMPARE(sent.size(), 3);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(0).toString(), QStringLiteral("  a[x]  "));
    }

    void moves_stop_at_headers()
    {
        write_file(path("a.zqs"), {{"A1", "", "1"}, {"A2", "", "2"}});
        write_file(path("b.zqs"), {{"B1", "", "3"}});
        auto panel = shown_panel();
        panel->load_file(path("a.zqs"));
        panel->load_file(path("b.zqs"));
        panel->add_sequence(QStringLiteral("N"), QString());
        // The rows are now 0 header a, 1 A1, 2 A2, 3 header b, 4 B1, 5 N, which the row numbers
        // below refer to.
        const QStringList start = rows_of(*panel);

        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Move Up"));   // first under header
        run_menu(*panel, row_pos(*panel, 2), QStringLiteral("Move Down")); // header follows
        run_menu(*panel, row_pos(*panel, 5), QStringLiteral("Move Down")); // last row
        QCOMPARE(rows_of(*panel), start);

        // A new sequence may move up among b's rows and still belongs to no file.
        run_menu(*panel, row_pos(*panel, 5), QStringLiteral("Move Up"));
        // The moved row stays current at its new place, so repeated moves act on the same
        // sequence.
        QCOMPARE(list_of(*panel)->currentRow(), 4);
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Move Down"));
        QCOMPARE(rows_of(*panel), (QStringList{"#a|a.zqs|", "    A2|a.zqs|2", "    A1|a.zqs|1",
                                               "#b|b.zqs|", "    N||", "    B1|b.zqs|3"}));
        // N now lies between b's header and B1 but is left out of the file: a row belongs to a
        // file by its stored path, not by its position.
        panel->save_file(path("b.zqs"));
        QCOMPARE(items_in(path("b.zqs")), QStringList{"B1||3"});

        // Only new sequences: Move Up on the first row does nothing.
        Panel fresh;
        // With no header in the list, the top edge itself has to stop the move.
        fresh.add_sequence(QStringLiteral("X"), QString());
        fresh.add_sequence(QStringLiteral("Y"), QString());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        run_menu(fresh, row_pos(fresh, 0), QStringLiteral("Move Up"));
        QCOMPARE(rows_of(fresh), (QStringList{"    X||", "    Y||"}));
    }

    void remove_acts_on_the_current_row()
    {
        // The menu opened over "Keep" while "Drop" is current: Remove takes
        // the current row, as the toolbar's Remove does.
        write_file(path("rm.zqs"), {{"Keep", "", "1"}, {"Drop", "", "2"}});
        auto panel = shown_panel();
        panel->load_file(path("rm.zqs"));
        list_of(*panel)->setCurrentRow(2);
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Remove"));
        QCOMPARE(rows_of(*panel), (QStringList{"#rm|rm.zqs|", "    Keep|rm.zqs|1"}));
        // Keep is the last sequence left. Once it is gone the header remains, so the file is still
        // open and can be closed from the menu.
        list_of(*panel)->setCurrentRow(1);
        panel->remove_selected(); // the current row
        run_menu(*panel, row_pos(*panel, 0), QStringLiteral("Close (rm.zqs)"));
        QVERIFY(rows_of(*panel).isEmpty());
        QVERIFY(panel->get_open_files().isEmpty());
        QCOMPARE(items_in(path("rm.zqs")), (QStringList{"Keep||1", "Drop||2"})); // disk untouched
    }

    void save_as_new_sequences_and_reload()
    {
        ChooserStub chooser;
        auto panel = shown_panel();
        QString box;
        // Registered first, since the message opens as soon as the menu entry is chosen.
        expect_box(&box);
        const QPoint empty_area(5, list_of(*panel)->viewport()->height() - 2);
        run_menu(*panel, empty_area, QStringLiteral("Save as..."));
        QTRY_COMPARE_WITH_TIMEOUT(box, QStringLiteral("Save Sequence File: No sequences to save."),
                                  20000);
        // The check for something to save comes before the file dialog, so the user is not asked
        // for a name in vain.
        QVERIFY(chooser.requests.isEmpty());

        write_file(path("open.zqs"), {{"O", "", "o"}});
        panel->load_file(path("open.zqs"));
        run_menu(*panel, empty_area, QStringLiteral("New sequence"));
        run_menu(*panel, empty_area, QStringLiteral("New sequence"));
        // Adding a sequence from the menu makes no row current.
        QCOMPARE(list_of(*panel)->currentRow(), -1);
        panel->add_sequence(QStringLiteral("Third"), QStringLiteral("h[03]"), QStringLiteral("d"));

        const QString target = path("fresh_name"); // no extension is added
        chooser.answers = {target};
        // Row 2 is the first new sequence. Choosing "Save as..." there saves every row without a
        // file, not just that one, and turns them into a group of the new file.
        run_menu(*panel, row_pos(*panel, 2), QStringLiteral("Save as..."));
        QCOMPARE(items_in(target),
                 (QStringList{"New Sequence||", "New Sequence||", "Third|d|h[03]"}));
        QCOMPARE(panel->get_open_files(), (QStringList{path("open.zqs"), target}));
        const QStringList expected{"#open|open.zqs|", "    O|open.zqs|o", "#fresh_name|fresh_name|",
                                   "    New Sequence|fresh_name|", "    New Sequence|fresh_name|",
                                   "    Third|fresh_name|h[03]"};
        QCOMPARE(rows_of(*panel), expected);
        QCOMPARE(shown_tip(list_of(*panel)->item(5)), QStringLiteral("d"));
        // Reloading gives the same rows, so what was written matches what the panel showed after
        // the save.
        panel->load_file(target);
        QCOMPARE(rows_of(*panel), expected);

        // An open file saved under a new name keeps its place; onto another
        // open file, that file's rows go first.
        panel->save_file_as(path("open.zqs"), path("renamed.zqs"));
        QCOMPARE(rows_of(*panel).first(), QStringLiteral("#renamed|renamed.zqs|"));
        // The rows keep their place, but in the list of open files the new name goes last.
        QCOMPARE(panel->get_open_files(), (QStringList{target, path("renamed.zqs")}));
        // The target is open with three sequences of its own. They are dropped from the panel and
        // from the disk, and the single sequence O takes their place.
        panel->save_file_as(path("renamed.zqs"), target);
        QCOMPARE(rows_of(*panel),
                 (QStringList{"#fresh_name|fresh_name|", "    O|fresh_name|o"}));
        QCOMPARE(items_in(target), QStringList{"O||o"});
        QCOMPARE(panel->get_open_files(), QStringList{target});
    }

    void edit_keeps_a_long_sequence()
    {
        // With its 100003 characters this is longer than the 32767 a QLineEdit holds by default,
        // so a plain line edit anywhere on the way would cut it.
        const QString long_sequence = QStringLiteral("a[") + QString(100000, QLatin1Char('z'))
            + QLatin1Char(']');
        write_file(path("long.zqs"), {{"Long", "tip", long_sequence}});
        auto panel = shown_panel();
        panel->load_file(path("long.zqs"));

        bool seen = false;
        on_next_modal([&](QWidget *w) {
            // A QVERIFY in this handler leaves only the handler, so the flag checked after the
            // menu call is what proves that the right dialog appeared with the right contents.
            auto *dialog = qobject_cast<SequenceEditDialog *>(w);
            QVERIFY(dialog);
            seen = dialog->item_name() == QStringLiteral("Long")
                && dialog->description() == QStringLiteral("tip")
                && dialog->sequence() == long_sequence;
            // The first line edit holds the name. The blanks around it are trimmed when the dialog
            // is accepted, so the row reads "    Renamed".
            dialog->findChildren<QLineEdit *>().at(0)->setText(QStringLiteral("  Renamed "));
            // Clears the description, which must also remove the row's tool tip.
            dialog->findChild<QTextEdit *>()->clear();
            dialog->accept();
        });
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Edit..."));
        QTRY_VERIFY_WITH_TIMEOUT(seen, 20000);
        QListWidgetItem *row = list_of(*panel)->item(1);
        QCOMPARE(row->text(), QStringLiteral("    Renamed"));
        // The sequence was not touched in the dialog, so accepting must give it back in full
        // length.
        QCOMPARE(row->data(Panel::ROLE_SEQUENCE).toString(), long_sequence);
        QVERIFY(row->toolTip().isEmpty());

        // Cancelled: nothing changes.
        on_next_modal([](QWidget *w) {
            static_cast<QDialog *>(w)->findChildren<QLineEdit *>().at(0)->setText("x");
            static_cast<QDialog *>(w)->reject();
        });
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Edit..."));
        QCOMPARE(row->text(), QStringLiteral("    Renamed"));

        QSignalSpy inserted(panel.get(), &Panel::insert_to_input);
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Insert to input line"));
        QCOMPARE(inserted.at(0).at(0).toString(), long_sequence);
        panel->save_file(path("long.zqs"));
        QCOMPARE(items_in(path("long.zqs")), QStringList{"Renamed||" + long_sequence});
    }

    void failed_save_leaves_the_panel_unchanged()
    {
        const QString file = path("fail.zqs");
        write_file(file, {{"One", "", "01"}});
        // Raw bytes are kept, not parsed items, so even a rewrite with equal contents but other
        // formatting would show.
        const QByteArray on_disk = read_bytes(file);
        ChooserStub chooser;
        auto panel = shown_panel();
        panel->load_file(file);
        const QStringList rows = rows_of(*panel);

        // A folder as the target.
        QDir(m_dir.path()).mkpath(QStringLiteral("folder.zqs"));
        chooser.answers = {path("folder.zqs")};
        QString box;
        expect_box(&box);
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Save as..."));
        QTRY_VERIFY_WITH_TIMEOUT(box.startsWith(QStringLiteral("Save Sequence File: ")), 20000);
        // After the failure the row still belongs to the old file: the group takes the new name
        // only once the write has succeeded.
        QCOMPARE(rows_of(*panel), rows);
        QCOMPARE(panel->get_open_files(), QStringList{file});

        // A control character the file cannot store.
        list_of(*panel)->item(1)->setData(Panel::ROLE_DESCRIPTION, QStringLiteral("bad\x01"));
        // Emptied so that the first message can't satisfy the wait for the second.
        box.clear();
        expect_box(&box);
        run_menu(*panel, row_pos(*panel, 1), QStringLiteral("Save (fail.zqs)"));
        QTRY_VERIFY_WITH_TIMEOUT(box.contains(QStringLiteral("U+0001")), 20000);
        QVERIFY(box.startsWith(QStringLiteral("Save Sequence File: ")));
        QCOMPARE(rows_of(*panel), rows);
        // The old file must survive a refused save byte for byte, not be left empty or half
        // written.
        QCOMPARE(read_bytes(file), on_disk);
    }

    void unreadable_file_is_reported_and_kept()
    {
        const QString file = path("broken.zqs");
        // Both elements are left open, so the parser reaches the end of the data too early.
        const QByteArray garbage("<ZiltaSequenceFile><ItemList>");
        QVERIFY(write_bytes(file, garbage));
        auto panel = shown_panel();
        QString box;
        expect_box(&box);
        panel->load_file(file);
        // Checked without waiting, as loading returns only after its message has been answered.
        QVERIFY(box.startsWith(QStringLiteral("Open Sequence File: ")));
        QVERIFY(box.contains(file));
        // The group stays open without rows, so the user can reload it once the file is mended.
        QCOMPARE(rows_of(*panel), QStringList{"#broken|broken.zqs|"});

        box.clear();
        expect_box(&box);
        // The panel holds no rows for this file, so a save that went through would replace the
        // unreadable data with an empty list. It has to be refused and the bytes kept.
        run_menu(*panel, row_pos(*panel, 0), QStringLiteral("Save (broken.zqs)"));
        QTRY_VERIFY_WITH_TIMEOUT(box.startsWith(QStringLiteral("Save Sequence File: ")), 20000);
        QCOMPARE(read_bytes(file), garbage);

        // Mended on disk and reloaded, it saves as usual.
        write_file(file, {});
        // A successful load lifts the refusal to save.
        panel->load_file(file);
        panel->save_file(file);
    }

    void follows_the_theme()
    {
        Panel panel;
        auto *title = panel.findChild<QLabel *>();
        // The theme belongs to the whole process and the panel is not told directly: it has to
        // follow the manager's change by itself. Both themes are set after the panel was built, so
        // the styles can't simply be left from its construction.
        ThemeManager::instance()->set_theme(Theme::LIGHT);
        QCOMPARE(title->styleSheet(), QStringLiteral("font-weight: bold; color: #444444;"));
        QCOMPARE(list_of(panel)->styleSheet(),
                 QStringLiteral("QListWidget::item { padding: 0px 2px; margin: 0px; }"));
        ThemeManager::instance()->set_theme(Theme::DARK);
        QCOMPARE(title->styleSheet(),
                 QStringLiteral("font-weight: bold; ") + DARK_PAINTER.seq_title_color);
        // The dark list style comes from the palette as a whole, while the title adds only a
        // colour to its fixed bold weight.
        QCOMPARE(list_of(panel)->styleSheet(), *DARK_PAINTER.seq_list_style);
    }
};

// Supplies main() with an application object, which widgets need. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSequencePanel)
#include "tst_sequence_panel.moc"
