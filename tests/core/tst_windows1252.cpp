/*
 * Checks the decoder one byte at a time over all 256 values, then on whole strings, where a single
 * undefined byte must leave no result at all.
 */
#include "core/windows1252.h"

#include <QTest>

using namespace korvane;

class TestWindows1252 : public QObject {
    Q_OBJECT

private slots:
    void every_byte() {
        const QList<int> undefined = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
        // A few of the 0x80-0x9F block, checked against the published table.
        const QMap<int, char16_t> block = {{0x80, 0x20AC}, {0x82, 0x201A}, {0x8A, 0x0160},
                                           {0x8E, 0x017D}, {0x91, 0x2018}, {0x96, 0x2013},
                                           {0x99, 0x2122}, {0x9C, 0x0153}, {0x9F, 0x0178}};
        for (int b = 0; b < 256; ++b) {
            // The count constructor keeps byte 0x00 as a one-byte input.
            const QByteArray one(1, char(b));
            const std::optional<QString> text = decode_windows1252(one);
            if (undefined.contains(b)) {
                QVERIFY2(!text, qPrintable(QString::number(b, 16)));
                continue;
            }
            QVERIFY(text && text->size() == 1);
            const char16_t c = text->at(0).unicode();
            // Outside 0x80-0x9F a byte equals its code point; bytes inside it but not in the block
            // need only land above 0xFF, so 0x85 left as U+0085 would fail.
            if (b < 0x80 || b >= 0xA0)
                QCOMPARE(c, char16_t(b));
            else if (block.contains(b))
                QCOMPARE(c, block[b]);
            else
                QVERIFY2(c > 0xFF, qPrintable(QString::number(b, 16)));
        }
    }

    void undefined_byte_anywhere_fails_the_whole_text() {
        QCOMPARE(decode_windows1252("abc\xe4"), std::optional<QString>(QString::fromUtf8("abc\xc3\xa4")));
        // The literal is split because d, e and f are hex digits and would extend the \x9d escape.
        QVERIFY(!decode_windows1252("abc\x9d" "def"));
        // Empty input succeeds with an empty string, distinct from the empty optional that means
        // failure.
        QCOMPARE(decode_windows1252(""), std::optional<QString>(QString()));
    }
};

QTEST_GUILESS_MAIN(TestWindows1252)
#include "tst_windows1252.moc"
