/*
 * Checks the byte formatters in two ways: a sweep over all 256 values that parses the text back,
 * and tables of literal results for chosen bytes. Further slots pin down name lookup, byte strings
 * joined into rows, and the rounding of durations and clock times. In each pair of slots, Qt Test
 * runs the one ending in _data first, and the other then runs once per row and fetches its columns
 * by name. The slots share no state, so they can run in any order.
 */
#include "core/formatter.h"

#include <QTest>

using namespace korvane;

class TestFormatter : public QObject {
    Q_OBJECT

private slots:
    // Every cell of every table reads back as its byte and has its format's width.
    void tables_round_trip()
    {
        for (int i = 0; i < 256; ++i) {
            const auto b = quint8(i);
            bool ok = false;
            QCOMPARE(format_byte_hex(b).toInt(&ok, 16), i);
            QVERIFY(ok);
            QCOMPARE(format_byte_hex(b), format_byte_hex(b).toUpper());
            QCOMPARE(format_byte_dec(b).trimmed().toInt(), i);
            QCOMPARE(format_byte_bin(b).toInt(&ok, 2), i);
            QVERIFY(ok);
            // Only 32 to 126 may show as themselves. Control bytes, 127 and the high half must
            // come out as the box U+25AF, so a cell stays one character wide.
            const QChar shown = format_byte_ascii(b).at(0);
            QCOMPARE(shown.unicode(), (i >= 32 && i <= 126) ? char16_t(i) : char16_t(0x25AF));
            // A cell's size must equal cell_width() for its format, or columns laid out from that
            // width would drift.
            for (QLatin1StringView fmt : FORMATS)
                QCOMPARE(byte_formatter(fmt)(b).size(), cell_width(fmt));
        }
        // Handed out from the table, not made per call.
        QCOMPARE(&format_byte_hex(7), &format_byte_hex(7));
    }

    void cells_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<QString>("ascii");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("dec");
        QTest::addColumn<QString>("bin");
        const QString box(QChar(0x25AF));
        QTest::newRow("nul") << 0 << box << "00" << "  0" << "00000000";
        QTest::newRow("bell") << 7 << box << "07" << "  7" << "00000111";
        QTest::newRow("tab") << 9 << box << "09" << "  9" << "00001001";
        QTest::newRow("line feed") << 10 << box << "0A" << " 10" << "00001010";
        QTest::newRow("blank") << 32 << " " << "20" << " 32" << "00100000";
        QTest::newRow("tilde") << 126 << "~" << "7E" << "126" << "01111110";
        QTest::newRow("delete") << 127 << box << "7F" << "127" << "01111111";
        QTest::newRow("high") << 255 << box << "FF" << "255" << "11111111";
    }

    void cells()
    {
        QFETCH(int, byte);
        QTEST(format_byte_ascii(quint8(byte)), "ascii");
        QTEST(format_byte_hex(quint8(byte)), "hex");
        QTEST(format_byte_dec(quint8(byte)), "dec");
        QTEST(format_byte_bin(quint8(byte)), "bin");
    }

    void names()
    {
        QCOMPARE(FORMATS[0], QLatin1StringView("ASCII"));
        QCOMPARE(FORMATS[3], QLatin1StringView("BIN"));
        // Cells are joined by one blank with none at the end: 0x41 0x42 0x0A gives A, B and the
        // box.
        QCOMPARE(format_bytes("AB\n", u"ASCII"), QString("A B ") + QChar(0x25AF));
        QCOMPARE(format_bytes("\x01\xff", u"HEX"), QStringLiteral("01 FF"));
        QCOMPARE(format_bytes("\x05", u"DEC"), QStringLiteral("  5"));
        QCOMPARE(format_bytes("", u"BIN"), QString());
        // Names match by exact case: an unknown one gives empty text, a null formatter or width 0,
        // not an exception.
        QCOMPARE(format_bytes("A", u"hex"), QString());
        QVERIFY(!byte_formatter(u"ASC"));
        QCOMPARE(cell_width(u"nope"), 0);
        QCOMPARE(format_shortcut(u"ASC"), QStringLiteral("ASCII"));
        QCOMPARE(format_shortcut(u"DEC"), QStringLiteral("DEC"));
        QCOMPARE(format_shortcut(u"CMD"), QString());
    }

    void timedelta_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00:00.000.0";
        QTest::newRow("tenths of a millisecond") << 1.23456 << "00:00:01.234.6";
        QTest::newRow("every field") << 3723.0456 << "01:02:03.045.6";
        // 59.99996 s is 599999.6 tenths of a millisecond and rounds to 600000, which is one full
        // minute. Rounding must therefore come before the split into fields, or the seconds could
        // show 60.
        QTest::newRow("carry through all fields") << 59.99996 << "00:01:00.000.0";
        // 0.00025 s is 2.5 tenths of a millisecond and goes to 2, while 3.5 in the next row goes
        // to 4.
        QTest::newRow("half rounds down to even") << 0.00025 << "00:00:00.000.2";
        QTest::newRow("half rounds up to even") << 0.00035 << "00:00:00.000.4";
        QTest::newRow("a day less 50 us") << 86399.99995 << "24:00:00.000.0";
        QTest::newRow("hours do not wrap") << 90000.0 << "25:00:00.000.0";
        QTest::newRow("three-digit hours") << 360000.0 << "100:00:00.000.0";
    }

    void timedelta()
    {
        QFETCH(double, seconds);
        QTEST(format_timedelta(seconds), "text");
    }

    void timestamp_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("rounds to the millisecond") << 3723.0456 << "01:02:03.046";
        QTest::newRow("half to even") << 0.0025 << "00:00:00.002";
        // A clock time drops whole days, unlike a duration: 86461.5 s leaves 61.5 s, shown as
        // 00:01:01.500.
        QTest::newRow("wraps at a day") << 86400.0 + 61.5 << "00:01:01.500";
        // 1700000000 s is 19675 days and 80000 s, and 80000 s is 22:13:20.
        QTest::newRow("epoch seconds") << 1700000000.125 << "22:13:20.125";
    }

    void timestamp()
    {
        QFETCH(double, seconds);
        QTEST(format_timestamp(seconds), "text");
    }
};

QTEST_GUILESS_MAIN(TestFormatter)
#include "tst_formatter.moc"
