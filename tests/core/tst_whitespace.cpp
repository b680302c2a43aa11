/*
 * Checks the white-space helpers at two levels: the one-character test against a full list of code
 * points, then stripping, splitting and counting on strings with edge cases.
 */
#include "core/whitespace.h"

#include <QTest>

using namespace korvane;

class TestWhiteSpace : public QObject {
    Q_OBJECT

private slots:
    void exactly_the_set()
    {
        const QList<char32_t> expected{0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
                                       0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                       0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
        QList<char32_t> found;
        // Code points are tried in ascending order, surrogates included, so the expected list must
        // stay sorted.
        for (char32_t c = 0; c <= 0x10FFFF; ++c)
            if (is_white_space(c))
                found.append(c);
        QCOMPARE(found, expected);
        QVERIFY(!is_white_space(QChar(0x180E))); // Mongolian vowel separator
        QVERIFY(!is_white_space(QChar(0x200B))); // zero-width space
        QVERIFY(!is_white_space(QChar(0xFEFF)));
    }

    void strip_and_split()
    {
        // U+200B is not white space, so stripping from the end stops there; splitting takes the
        // space and U+2028 as one gap, with no empty piece.
        const QString text = QStringLiteral("\u3000\x1f a\u00a0b \u2028c\u200b\u0085 ");
        QCOMPARE(strip_white_space(text), QStringLiteral("a\u00a0b \u2028c\u200b"));
        QCOMPARE(split_white_space(text),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c\u200b")}));
        QCOMPARE(strip_white_space(QStringLiteral(" \t ")), QString());
        QVERIFY(split_white_space(QStringLiteral(" \t ")).isEmpty());
        QCOMPARE(code_point_count(QStringLiteral("a\U0001F600b")), 3);
        // A low surrogate before a high one forms no pair, so each counts alone.
        QCOMPARE(code_point_count(QString(QChar(0xDC00)) + QChar(0xD800)), 2);
    }
};

QTEST_GUILESS_MAIN(TestWhiteSpace)
#include "tst_whitespace.moc"
