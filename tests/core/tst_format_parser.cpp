/*
 * Runs the mixed-format parser, the block finder and the command parser over tables of input text.
 * A row holds either the expected result or the full error message, and an empty error column
 * means the parse must succeed. The slots that run the rows check both outcomes in one try block,
 * so a missing error fails just as an unexpected one does. Whole messages are compared, so a
 * change of wording in the parser has to be repeated here.
 */
#include "core/errors.h"
#include "core/format_parser.h"

#include <QTest>

using namespace korvane;

// Lets a list of commands be stored in a test column and fetched again.
Q_DECLARE_METATYPE(QList<Command>)

namespace {

// %1 takes the offending token as the parser reports it. Hex tokens have three separate messages
// because width, digits and range are checked in that order.
const QString hex_width = QStringLiteral("Invalid hex value '%1': must be 1-2 hex digits (00-FF)");
const QString hex_digits = QStringLiteral("Invalid hex value '%1': not a valid hexadecimal number");
const QString hex_range = QStringLiteral("Hex value '%1' out of range: must be 00-FF");
const QString dec_digits = QStringLiteral("Invalid decimal value '%1': not a valid integer");
const QString dec_range = QStringLiteral("Decimal value %1 out of range: must be 0-255");
const QString bin_digits =
    QStringLiteral("Invalid binary value '%1': must be exactly 8 binary digits (e.g. 01010101)");
// The mode appears in upper case in the message, even if it was passed in lower case.
const QString bad_mode =
    QStringLiteral("Unknown default mode '%1': expected one of ['ASC', 'BIN', 'DEC', 'HEX']");
// Only the start of the message; rows add the character or the positions. It is also the prefix
// for bare text outside a block.
const QString non_ascii = QStringLiteral("Non-ASCII character in a[] block: ");

} // namespace

class TestFormatParser : public QObject {
    Q_OBJECT

private slots:
    void mixed_format_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // in hex
        QTest::addColumn<QString>("error");

        // fromHex skips characters that are not hex digits, so the blanks inside some expected
        // strings are only for reading.
        const auto ok = [](const char *tag, const QString &mode, const QString &text,
                           const char *hex) {
            QTest::newRow(tag) << mode << text << QByteArray::fromHex(hex) << QString();
        };
        const auto bad = [](const char *tag, const QString &mode, const QString &text,
                            const QString &error) {
            QTest::newRow(tag) << mode << text << QByteArray() << error;
        };
        const QString ASC = QStringLiteral("ASC");
        const QString HEX = QStringLiteral("HEX");

        ok("bare text then block", ASC, "Hello h[0D 0A]", "48656C6C6F0D0A");
        // Bare text loses blanks at its ends, but the three between the words stay as 20 20 20.
        ok("ends stripped, inner blanks kept", ASC, "  Hello   world  ", "48656C6C6F20202077 6F726C64");
        ok("blank only inside a block", ASC, "Hello h[20]world", "48656C6C6F20776F726C64");
        ok("a block keeps its blank", ASC, "a[Hello ]world", "48656C6C6F20776F726C64");
        ok("decimal block", ASC, "d[13 10]", "0D0A");
        ok("binary block", ASC, "b[01000001 01010101]", "4155");
        ok("adjacent blocks", ASC, "h[41]h[42]", "4142");
        ok("adjacent mixed blocks", ASC, "d[65]b[01010101]", "4155");
        // A specifier opens a block only at the start, after white space or after a closing
        // bracket. Behind another letter the whole text stays literal, brackets included.
        ok("letter glued to text", ASC, "xh[41]", "7868 5B34315D");
        ok("after a bracket", ASC, "]h[41]", "5D41");
        ok("upper-case specifier", ASC, "H[41]", "485B34315D");
        ok("blank before the bracket", ASC, "h [41]", "68205B34315D");
        // Without a closing bracket there is no block, and ASC mode takes the characters as they
        // stand.
        ok("unclosed block", ASC, "h[41", "685B3431");
        // The content ends at the first closing bracket, so "y]" is bare text again: 78, then 79
        // 5D.
        ok("first bracket closes", ASC, "a[x]y]", "78795D");
        ok("open bracket in content", ASC, "a[[x]", "5B78");
        ok("nested specifier is content", ASC, "a[h[41]", "685B3431");
        ok("empty blocks", ASC, "a[]h[]h[  ]", "");
        ok("line break in a block", ASC, "a[line1\nline2]", "6C696E65310A6C696E6532");
        ok("control characters in a block", ASC, QStringLiteral("a[\t\x01]"), "0901");
        ok("single hex digits", ASC, "h[4 1]", "0401");
        // A sign counts towards the two characters allowed: "+F" is 0F, and "-0" is accepted as
        // 00.
        ok("signed hex", ASC, "h[+F -0]", "0F00");
        ok("other white space splits", ASC, QStringLiteral("h[41\u300042\u001f43]"), "414243");
        // Leading zeros, a plus sign and single underscores between digits are allowed, so 1_0 is
        // ten, 0A.
        ok("decimal forms", ASC, "d[007 +7 1_0]", "07070A");
        // Long tokens are read in time linear in their digits.
        ok("many leading zeros", ASC, "d[" + QString(100000, u'0') + "65 +0_0_0_66]", "4142");
        ok("hex leading zeros kept short", ASC, "h[00 0f]", "000F");
        ok("hex bare text", HEX, "41 42 h[43]", "414243");
        ok("ascii block in hex mode", HEX, "01 a[AT] 0D", "0141540D");
        ok("all kinds in decimal mode", "DEC", "d[65] b[01010101] h[43]a[D]", "41554344");
        ok("mode in lower case", "hex", "41", "41");
        ok("empty text", ASC, "", "");
        ok("white space only", HEX, QStringLiteral(" \u00a0\u2028 "), "");

        // The same unclosed block that is plain text in ASC mode becomes one four-character token
        // in HEX mode and fails on its width.
        bad("unclosed block as hex tokens", HEX, "h[41", hex_width.arg("h[41"));
        bad("hex prefix", ASC, "h[0x41]", hex_width.arg("0x41"));
        // Two characters pass the width check, so this fails on its digits, while "0x41" above
        // already fails on width.
        bad("hex prefix alone", ASC, "h[0x]", hex_digits.arg("0x"));
        bad("comma is no separator", ASC, "h[41,42]", hex_width.arg("41,42"));
        // "-1" has a valid width and is a valid number, so it gets as far as the range check.
        bad("negative hex", ASC, "h[-1]", hex_range.arg("-1"));
        bad("hex underscore at the end", ASC, "h[1_]", hex_digits.arg("1_"));
        // This character takes two UTF-16 units, passes the width check and is refused as a digit.
        bad("one code point, not hex", ASC, QStringLiteral("h[\U0001F600]"),
            hex_digits.arg(QStringLiteral("\U0001F600")));
        bad("three code points", ASC, QStringLiteral("h[\U0001F600ab]"),
            hex_width.arg(QStringLiteral("\U0001F600ab")));
        bad("decimal above 255", ASC, "d[256]", dec_range.arg("256"));
        bad("negative decimal", ASC, "d[-1]", dec_range.arg("-1"));
        // The message shows the number without its plus sign and leading zeros, so +0300 is
        // reported as 300.
        bad("decimal shown plain", ASC, "d[+0300]", dec_range.arg("300"));
        // Far too long for a 64-bit integer, yet the message must carry each digit after the zeros
        // are dropped.
        bad("every digit shown", ASC, "d[-0001234567890123456789012345678901234567890]",
            dec_range.arg("-1234567890123456789012345678901234567890"));
        bad("hundred thousand digits", ASC, "d[" + QString(100000, u'9') + "]",
            dec_range.arg(QString(100000, u'9')));
        bad("decimal point", ASC, "d[1.5]", dec_digits.arg("1.5"));
        bad("double underscore", ASC, "d[1__0]", dec_digits.arg("1__0"));
        bad("sign alone", ASC, "d[-]", dec_digits.arg("-"));
        bad("short binary", ASC, "b[1010]", bin_digits.arg("1010"));
        bad("binary with a two", ASC, "b[01020101]", bin_digits.arg("01020101"));
        bad("later block fails", ASC, "41 h[zz]", hex_digits.arg("zz"));
        // Parts are read from left to right, so the bare "zz" is reported and not the "yy" in the
        // block.
        bad("bare text fails first", HEX, "zz h[yy]", hex_digits.arg("zz"));
        bad("binary bare tokens", "BIN", "0100 0001", bin_digits.arg("0100"));
        bad("command mode", "CMD", "dtr=1", bad_mode.arg("CMD"));
        // The mode is checked before the text, so even empty text does not hide a bad one.
        bad("unknown mode on empty text", "foo", "", bad_mode.arg("FOO"));
        bad("non-ASCII in a block", ASC, QStringLiteral("a[caf\u00e9]"),
            non_ascii + "cannot encode character U+00E9 in position 3: not in range 0-127");
        // Positions count code points, and the run ends at the first ASCII character: the two
        // characters at 2 and 3 are reported, the one at 5 is not.
        bad("non-ASCII run", ASC, QStringLiteral("a[ab\u00e9\U0001F600x\u00fc]"),
            non_ascii + "cannot encode characters in positions 2-3: not in range 0-127");
        bad("position counts code points", ASC, QStringLiteral("a[\U0001F600]"),
            non_ascii + "cannot encode character U+1F600 in position 0: not in range 0-127");
        // The position is counted after the blanks are stripped, hence 0 and not 2.
        bad("non-ASCII bare text, stripped", ASC, QStringLiteral("  \u00e9"),
            non_ascii + "cannot encode character U+00E9 in position 0: not in range 0-127");
        bad("non-ASCII token in hex mode", HEX, QStringLiteral("\u00e9"),
            hex_digits.arg(QStringLiteral("\u00e9")));
    }

    void mixed_format()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        try {
            // Returning normally on a row that expects an error is caught by the check on the next
            // line.
            const QByteArray result = parse_mixed_format(text, mode);
            QVERIFY2(error.isEmpty(), "no ValueError");
            // Comparing hex text makes a failure readable when the bytes are not printable.
            QCOMPARE(result.toHex(' ').toUpper(), bytes.toHex(' ').toUpper());
        } catch (const ValueError &e) {
            // On a row that should succeed, error is empty, so an unexpected exception fails here
            // and shows its message.
            QCOMPARE(e.message(), error);
        }
    }

    void default_mode_is_ascii()
    {
        // "hi" is valid neither as hex, decimal nor binary, so getting it back shows that ASC is
        // the default.
        QCOMPARE(parse_mixed_format(QStringLiteral("hi")), QByteArray("hi"));
    }

    // The end is one past the closing bracket: "h[41]" covers 2 to 6 and so ends at 7, where the
    // next block starts. The stray bracket before "d[]" and the unclosed "h[9" yield no blocks.
    void block_positions()
    {
        const QString text = QStringLiteral("x h[41]a[b c]]d[] h[9");
        const QList<FormatBlock> blocks = find_format_blocks(text);
        QCOMPARE(blocks.size(), 3);
        QCOMPARE(blocks[0].start, 2);
        QCOMPARE(blocks[0].end, 7);
        QCOMPARE(blocks[0].specifier, QLatin1Char('h'));
        QCOMPARE(blocks[1].content, QStringLiteral("b c"));
        QCOMPARE(blocks[2].specifier, QLatin1Char('d'));
        QCOMPARE(blocks[2].content, QString());
        QVERIFY(has_format_block(QStringLiteral("say d[13] now")));
        QVERIFY(has_format_block(QStringLiteral("\u2003b[]")));
        // Four near misses in one text: a letter in front, an upper-case specifier, a blank before
        // the bracket and a missing close.
        QVERIFY(!has_format_block(QStringLiteral("xh[41] H[41] h [41] h[41")));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Command>>("commands");
        QTest::addColumn<QString>("error");
        const auto ok = [](const char *tag, const QString &text, const QList<Command> &cmds) {
            QTest::newRow(tag) << text << cmds << QString();
        };
        const auto bad = [](const char *tag, const QString &text, const QString &error) {
            QTest::newRow(tag) << text << QList<Command>() << error;
        };
        const QString dtr = QStringLiteral("dtr"), rts = QStringLiteral("rts"),
                      wait = QStringLiteral("wait");

        ok("three commands", "dtr=1; wait=500; dtr=0", {{dtr, 1}, {wait, 500}, {dtr, 0}});
        // Names come back in lower case, blanks around the equals sign are dropped, and empty
        // pieces between semicolons are skipped.
        ok("any case, empty pieces", "DTR = 1;;RTS=0;", {{dtr, 1}, {rts, 0}});
        ok("empty text", "", {});
        ok("only separators", "  ; ;", {});
        ok("leading zero", "dtr = 01", {{dtr, 1}});
        ok("plus sign", "dtr=+1", {{dtr, 1}});
        ok("negative zero", "wait=-0", {{wait, 0}});
        ok("underscore", "Wait=1_000", {{wait, 1000}});
        // A wait too large for 64 bits is held at the largest value instead of being refused.
        ok("huge wait is held", "wait=99999999999999999999999", {{wait, LLONG_MAX}});
        ok("long zero run", "dtr=" + QString(100000, u'0') + "1", {{dtr, 1}});
        ok("unicode blanks", QStringLiteral("\u3000rts\u00a0=\u20021 "), {{rts, 1}});

        bad("no equals", "dtr", "Invalid command 'dtr': expected format 'name=value'");
        bad("unknown name", "foo=1", "Unknown command 'foo': expected 'dtr', 'rts', or 'wait'");
        // Both the name and the value are wrong; the name is the one reported.
        bad("name checked before value", "foo=abc",
            "Unknown command 'foo': expected 'dtr', 'rts', or 'wait'");
        bad("empty name", "=1", "Unknown command '': expected 'dtr', 'rts', or 'wait'");
        bad("empty value", "dtr=", "Invalid value '' for command 'dtr': must be an integer");
        bad("word value", "wait=abc", "Invalid value 'abc' for command 'wait': must be an integer");
        // The split is at the first equals sign, so the second one ends up in the value.
        bad("second equals", "dtr=1=2", "Invalid value '1=2' for command 'dtr': must be an integer");
        bad("blank is no separator", "dtr=1 rts=0",
            "Invalid value '1 rts=0' for command 'dtr': must be an integer");
        bad("line value two", "DTR=2", "Value for 'dtr' must be 0 or 1, got 2");
        // The value has more digits than 64 bits can hold, yet it is shown in full, without its
        // leading zeros.
        bad("line value in full", "rts=-000123456789012345678901",
            "Value for 'rts' must be 0 or 1, got -123456789012345678901");
        bad("negative wait", "wait=-5", "Wait duration must be non-negative, got -5");
        // The valid first command is not returned when a later one fails; the whole text is
        // refused.
        bad("no partial list", "dtr=1; foo", "Invalid command 'foo': expected format 'name=value'");
    }

    // Works like mixed_format(): the error column decides whether returning or throwing is the
    // right outcome.
    void commands()
    {
        QFETCH(QString, text);
        QFETCH(QList<Command>, commands);
        QFETCH(QString, error);
        try {
            const QList<Command> result = parse_cmd(text);
            QVERIFY2(error.isEmpty(), "no ValueError");
            QCOMPARE(result, commands);
        } catch (const ValueError &e) {
            QCOMPARE(e.message(), error);
        }
    }
};

QTEST_GUILESS_MAIN(TestFormatParser)
#include "tst_format_parser.moc"
