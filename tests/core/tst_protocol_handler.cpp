/*
 * Builds framed packets for two protocol variants and compares them byte by byte, then drives the
 * address through typed commands and direct calls. A packet is a start byte, four address digits,
 * the text, a checksum and an end byte, so an address set through either path shows up in the next
 * packet built. Each variant keeps its own address, and switching back finds it again. Refused
 * input is tested for its exact message and for leaving the address as it was.
 */
#include "core/errors.h"
#include "core/protocol_handler.h"

#include <QTest>

using namespace korvane;

class TestFrameProtocol : public QObject {
    Q_OBJECT

private slots:
    void packets_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("packet"); // in hex
        // The address digits 0001 sum to 193 and HELLO to 372, together 565. The remainder by 128
        // is 53, and adding 128 gives 181, which is B5.
        QTest::newRow("Quen HELLO") << "Quen" << "HELLO" << QByteArray("02303030314845 4C4C4FB503");
        QTest::newRow("ZTN AT") << "ZTN" << "AT" << QByteArray("213030343041 54D926");
        QTest::newRow("empty text") << "Quen" << "" << QByteArray("0230303031C103");
        // Text equal to the start or end byte is neither escaped nor refused. 0040 sums to 196,
        // and adding 33 and 38 gives 267, so the checksum is 11 + 128 = 139, or 8B.
        QTest::newRow("framing bytes copied as they are")
            << "ZTN" << "!&" << QByteArray("2130303430 2126 8B26");
        QTest::newRow("control bytes copied as they are")
            << "Quen" << "\x02\x03" << QByteArray("0230303031 0203 C603");
        // Variant names are case-sensitive, and one that is not known gets the Quen framing and
        // address instead of an error.
        QTest::newRow("unknown variant is Quen") << "ztn" << "" << QByteArray("0230303031C103");
        // The packet column is empty, so packets() skips the literal comparison and relies on its
        // own sum: 193 + 60 * 127 = 7813, which leaves 5, so the byte is 133.
        QTest::newRow("checksum keeps the low seven bits")
            << "Quen" << QString(60, QLatin1Char('\x7f')) << QByteArray();
    }

    void packets()
    {
        QFETCH(QString, variant);
        QFETCH(QString, text);
        QFETCH(QByteArray, packet);
        const FrameProtocol proto(variant);
        const QByteArray built = proto.build_packet(text);
        // Seven bytes surround the text: start, four address digits, checksum and end.
        QCOMPARE(built.size(), text.size() + 7);
        if (!packet.isEmpty())
            QCOMPARE(built.toHex().toUpper(), QByteArray::fromHex(packet).toHex().toUpper());
        // Drops the start byte in front and the checksum and end byte behind, because the sum
        // covers only address and text.
        const QByteArray body = built.mid(1, built.size() - 3);
        int sum = 0;
        for (char c : body)
            sum += quint8(c);
        QCOMPARE(quint8(built.at(built.size() - 2)), quint8((sum % 128) + 128));
    }

    void non_ascii_text_refused()
    {
        FrameProtocol proto(QStringLiteral("ZTN"));
        try {
            // The apostrophe is there on purpose: it makes the message quote the text in double
            // quotes.
            proto.build_packet(QStringLiteral("caf\u00e9 it's"));
            QFAIL("no ValueError");
        } catch (const ValueError &e) {
            QCOMPARE(e.message(), QStringLiteral("ZTN protocol input must be ASCII: \"caf\u00e9 it's\""));
        }
    }

    // The quoted form of the address part in the refusal.
    void refusal_quoting_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letters") << "12a4" << "'12a4'";
        QTest::newRow("nothing") << "" << "''";
        QTest::newRow("second equals") << "1=2" << "'1=2'";
        QTest::newRow("too short") << "42" << "'42'";
        QTest::newRow("too long") << "12345" << "'12345'";
        QTest::newRow("sign") << "+042" << "'+042'";
        QTest::newRow("point") << "0.42" << "'0.42'";
        // Single quotes are the normal choice. Text with a single quote but no double quote
        // switches to double quotes, and text with both keeps single quotes and escapes the inner
        // ones.
        QTest::newRow("single quote") << "it's" << "\"it's\"";
        QTest::newRow("both quotes") << "a'b\"c" << "'a\\'b\"c'";
        QTest::newRow("backslash") << "a\\b" << "'a\\\\b'";
        QTest::newRow("tab, line feed, return") << "1\t2\n3\r4" << "'1\\t2\\n3\\r4'";
        QTest::newRow("other controls") << "1\x01\x7f" << "'1\\x01\\x7f'";
        QTest::newRow("C1 control and no-break space")
            << QStringLiteral("1\u0085\u00a02") << "'1\\x85\\xa02'";
        QTest::newRow("non-ASCII digits and letters") << QStringLiteral("\u0660\u0661\u00e92")
                                                      << QStringLiteral("'\u0660\u0661\u00e92'");
        QTest::newRow("format, separators, private use")
            << QStringLiteral("1\u200b\u2028\u3000\ue0002") << "'1\\u200b\\u2028\\u3000\\ue0002'";
        QTest::newRow("unassigned") << QStringLiteral("1\u03782") << "'1\\u03782'";
        QTest::newRow("astral") << QStringLiteral("1\U0001F600\U000E00012")
                                << QStringLiteral("'1\U0001F600\\U000e00012'");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "'\\ud800'";
    }

    void refusal_quoting()
    {
        QFETCH(QString, part);
        QFETCH(QString, shown);
        FrameProtocol proto;
        const auto reply = proto.try_address_command(QStringLiteral("+ADDRESS=") + part);
        QVERIFY(reply);
        QCOMPARE(*reply,
                 QStringLiteral("Invalid address: ") + shown + " (must be 4 digits, 0000-9999)");
        // A refused command still yields a reply, so the unchanged address is what proves that
        // nothing was stored.
        QCOMPARE(proto.address(), QStringLiteral("0001"));
    }

    void address_command()
    {
        FrameProtocol proto;
        QCOMPARE(proto.variant(), QStringLiteral("Quen"));
        // Blanks around the command and around the digits are ignored, and so is the case of the
        // keyword.
        QCOMPARE(proto.try_address_command(QStringLiteral("  +address= 0042 ")),
                 QStringLiteral("Quen address set to 0042"));
        QCOMPARE(proto.build_packet(QString()).mid(1, 4), QByteArray("0042"));

        proto.set_variant(QStringLiteral("ZTN"));
        QCOMPARE(proto.address(), QStringLiteral("0040"));
        QCOMPARE(proto.try_address_command(QStringLiteral("+AdDrEsS=9999")),
                 QStringLiteral("ZTN address set to 9999"));
        proto.set_variant(QStringLiteral("Quen"));
        QCOMPARE(proto.address(), QStringLiteral("0042"));
        proto.set_variant(QStringLiteral("ZTN"));
        QCOMPARE(proto.address(), QStringLiteral("9999"));

        // Text counts as an address command only if it starts with the plus sign and keyword and
        // has the equals sign. Other text must return nothing, so that a caller can tell it from a
        // refusal.
        for (const char *plain : {"hello", "", "say +ADDRESS=0001", "+ADDRESS 0001", "ADDRESS=0001"})
            QVERIFY2(!proto.try_address_command(QString::fromLatin1(plain)), plain);
        QCOMPARE(proto.address(), QStringLiteral("9999"));
    }

    void set_address()
    {
        FrameProtocol proto;
        QVERIFY(proto.set_address(QStringLiteral("\u3000 0042\t")));
        QCOMPARE(proto.address(), QStringLiteral("0042"));
        // Digits from other scripts are refused as well: the four Arabic-Indic ones count as
        // digits in Unicode but are not 0 to 9.
        for (const QString &bad : {QStringLiteral("42"), QStringLiteral("12345"), QStringLiteral("12a4"),
                                   QString(), QStringLiteral("-123"), QStringLiteral("1.23"),
                                   QStringLiteral("\u0661\u0662\u0663\u0664"), QStringLiteral("00 4")})
            QVERIFY(!proto.set_address(bad));
        QCOMPARE(proto.address(), QStringLiteral("0042"));
        QCOMPARE(FrameProtocol::checksum(QByteArray()), 0x80);
        // Bytes must be summed as unsigned: 3 * 255 = 765, whose low seven bits are 125, so the
        // result is 253. Signed chars would add up to -3.
        QCOMPARE(FrameProtocol::checksum(QByteArray(3, '\xff')), 0x80 | (765 & 127));
    }
};

QTEST_GUILESS_MAIN(TestFrameProtocol)
#include "tst_protocol_handler.moc"
