/*
 * Checks what the sequence dialog returns for given starting values, edits and number formats. The
 * tests build the dialog directly, find its editors by widget type, change them and read the
 * results back through item_name(), description() and sequence(). Most of the cases concern
 * sequence(), which trims the text and wraps it in a block such as h[...] unless the format is ASC
 * or the text already holds a block.
 */
#include "ui/sequence_edit_dialog.h"

#include "ui/widget_test_util.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

using namespace korvane;
using korvane::test::find_control;

namespace {

// Takes the first line edit in child order, so it depends on the dialog adding the name field
// before the sequence field.
QLineEdit *name_edit(const SequenceEditDialog &d) { return d.findChildren<QLineEdit *>().at(0); }
// The sequence field is recognised by its placeholder text. Giving the name field a placeholder
// too would make this return the wrong editor.
QLineEdit *seq_edit(const SequenceEditDialog &d)
{
    for (QLineEdit *edit : d.findChildren<QLineEdit *>())
        if (!edit->placeholderText().isEmpty())
            return edit;
    return nullptr;
}
QTextEdit *desc_edit(const SequenceEditDialog &d) { return d.findChild<QTextEdit *>(); }
QComboBox *format_combo(const SequenceEditDialog &d) { return d.findChild<QComboBox *>(); }

} // namespace

class TestSequenceEditDialog : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the chosen format, the text the dialog starts with and what sequence() must
    // return.
    void sequence_wrapping_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        QTest::newRow("hex, trimmed first") << "HEX" << "  0A FF  " << "h[0A FF]";
        QTest::newRow("dec") << "DEC" << "13 10" << "d[13 10]";
        QTest::newRow("bin") << "BIN" << "01010101" << "b[01010101]";
        QTest::newRow("asc never wraps") << "ASC" << " 0A FF " << "0A FF";
        // Text that is empty after trimming stays empty and does not become "h[]".
        QTest::newRow("empty") << "HEX" << "" << "";
        QTest::newRow("blank") << "DEC" << " \t " << "";
        // A no-break space and an ideographic space count as white space at the ends, while the
        // zero-width space in the next row is kept and wrapped with the rest.
        QTest::newRow("project white space trimmed")
            << "HEX" << QString::fromUtf8("\u00a0 41\u3000") << "h[41]";
        QTest::newRow("zero-width space is no white space")
            << "HEX" << QString::fromUtf8("41\u200b") << QString::fromUtf8("h[41\u200b]");
        // One block anywhere leaves the whole text as typed, so the loose 03 is not wrapped
        // although DEC is chosen.
        QTest::newRow("a block stops wrapping") << "DEC" << "h[02] 03" << "h[02] 03";
        QTest::newRow("any kind of block") << "HEX" << "a[hello]" << "a[hello]";
        QTest::newRow("empty block counts") << "DEC" << "h[]" << "h[]";
        QTest::newRow("block after bracket") << "HEX" << "d[1]h[2]" << "d[1]h[2]";
        // The letter that opens a block may follow a bracket but not another letter: "]d[1]" holds
        // a block, while "xh[02]" in the next row does not and is wrapped whole.
        QTest::newRow("block after stray bracket") << "HEX" << "]d[1]" << "]d[1]";
        QTest::newRow("letter after x is no block") << "HEX" << "xh[02]" << "h[xh[02]]";
        QTest::newRow("upper case is no block") << "HEX" << "H[02]" << "h[H[02]]";
        QTest::newRow("x is no block letter") << "HEX" << "x[01]" << "h[x[01]]";
        // Without a closing bracket there is no block, so the text is wrapped as it stands, its
        // own bracket included.
        QTest::newRow("unclosed") << "HEX" << "a[x" << "h[a[x]";
        QTest::newRow("bracket not escaped") << "HEX" << "01]02" << "h[01]02]";
    }

    void sequence_wrapping()
    {
        QFETCH(QString, format);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        SequenceEditDialog dialog(nullptr, QStringLiteral("n"), QString(), text);
        // Changed after construction, since the dialog starts in ASC. Rows that expect wrapping
        // thus show that sequence() uses the format chosen at the time of the call.
        format_combo(dialog)->setCurrentText(format);
        QCOMPARE(dialog.sequence(), expected);
        // A second read must give the same result: wrapping happens on the returned value and is
        // not written back to the line.
        QCOMPARE(dialog.sequence(), expected);
        QCOMPARE(seq_edit(dialog)->text(), text); // the line keeps the unwrapped text
    }

    void fresh_dialog_and_trimming()
    {
        SequenceEditDialog empty;
        QCOMPARE(empty.windowTitle(), QStringLiteral("Edit Sequence"));
        QVERIFY(empty.item_name().isEmpty());
        QVERIFY(empty.description().isEmpty());
        QVERIFY(empty.sequence().isEmpty());
        QCOMPARE(format_combo(empty)->currentText(), QStringLiteral("ASC"));
        QCOMPARE(seq_edit(empty)->placeholderText(),
                 QStringLiteral("e.g. h[02] a[hello] d[13 10] b[01010101]"));
        QVERIFY(!desc_edit(empty)->acceptRichText());

        // Trimming takes the outer spaces and line breaks only; the blank line between the two
        // paragraphs survives.
        SequenceEditDialog dialog(nullptr, QStringLiteral("  Probe 1 "),
                                  QStringLiteral("\n\n  first\n\nsecond  \n"), QString());
        QCOMPARE(dialog.item_name(), QStringLiteral("Probe 1"));
        QCOMPARE(dialog.description(), QStringLiteral("first\n\nsecond"));
    }

    void undo_restores_the_editors_but_not_the_format()
    {
        SequenceEditDialog dialog(nullptr, QStringLiteral("name"), QStringLiteral("desc"),
                                  QStringLiteral("0A FF"));
        name_edit(dialog)->setText(QStringLiteral("other"));
        desc_edit(dialog)->setPlainText(QStringLiteral("changed"));
        // This edit contains a block and would come back unwrapped. The final h[0A FF] therefore
        // needs both the restored text and the HEX choice that Undo left alone.
        seq_edit(dialog)->setText(QStringLiteral("h[01]"));
        format_combo(dialog)->setCurrentText(QStringLiteral("HEX"));
        dialog.show();
        find_control(&dialog, QStringLiteral("Undo"))->click();
        QVERIFY(dialog.isVisible()); // Undo neither accepts nor rejects
        QCOMPARE(dialog.item_name(), QStringLiteral("name"));
        QCOMPARE(dialog.description(), QStringLiteral("desc"));
        QCOMPARE(format_combo(dialog)->currentText(), QStringLiteral("HEX"));
        QCOMPARE(dialog.sequence(), QStringLiteral("h[0A FF]"));
    }

    void long_sequence_is_never_cut()
    {
        // This makes 120003 characters, well above the 32767 that a QLineEdit holds by default, so
        // the test fails if that limit applies.
        const QString text = QStringLiteral("h[") + QStringLiteral("AB ").repeated(40000)
            + QLatin1Char(']');
        SequenceEditDialog dialog(nullptr, QString(), QString(), text);
        QCOMPARE(dialog.sequence(), text);
        // Typing goes through the line edit's own length check, unlike the constructor's text. The
        // added text ends in a letter because a trailing space would be trimmed.
        QTest::keyClicks(seq_edit(dialog), QStringLiteral(" x"));
        QCOMPARE(dialog.sequence(), text + QStringLiteral(" x"));
        const QString name(40000, QLatin1Char('n'));
        name_edit(dialog)->setText(name);
        QCOMPARE(dialog.item_name(), name);
    }
};

QTEST_MAIN(TestSequenceEditDialog)
#include "tst_sequence_edit_dialog.moc"
