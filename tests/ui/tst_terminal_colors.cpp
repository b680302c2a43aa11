/*
 * Checks how a cell's colour attribute becomes a QColor. Each row of the table is resolved twice,
 * with the default foreground and then the default background as fallback, so a recognised
 * attribute gives one colour both times and an unrecognised one gives two. The palette is then
 * checked at chosen entries, and finally the emulator's own output is resolved against it.
 */
#include "ui/terminal_colors.h"

#include "core/vt100_emu.h"

#include <QTest>

using korvane::_resolve_color;
namespace detail = korvane::detail;

class TstTerminalColors : public QObject {
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void palette();
    void palette_round_trip();
};

void TstTerminalColors::resolve_data()
{
    QTest::addColumn<QString>("attr");
    QTest::addColumn<QColor>("fg");
    QTest::addColumn<QColor>("bg");

    const QColor fg = detail::DEFAULT_FG;
    const QColor bg = detail::DEFAULT_BG;
    QTest::newRow("default") << "default" << QColor(229, 229, 229) << QColor(0, 0, 0);
    QTest::newRow("brown") << "brown" << QColor(205, 205, 0) << QColor(205, 205, 0);
    QTest::newRow("brightyellow") << "brightyellow" << QColor(255, 255, 0) << QColor(255, 255, 0);
    QTest::newRow("white is the default fg") << "white" << fg << fg;
    QTest::newRow("brightblue") << "brightblue" << QColor(92, 92, 255) << QColor(92, 92, 255);
    QTest::newRow("cube hex") << "5fd700" << QColor(95, 215, 0) << QColor(95, 215, 0);
    QTest::newRow("black hex") << "000000" << QColor(0, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("upper-case hex") << "FF0080" << QColor(255, 0, 128) << QColor(255, 0, 128);
    // The fallback rows expect fg and bg to differ, which shows that the caller's default is
    // returned.
    QTest::newRow("name outside the table") << "yellow" << fg << bg;
    QTest::newRow("empty") << "" << fg << bg;
    QTest::newRow("seven digits") << "12c0000" << fg << bg;
    QTest::newRow("five digits") << "12c00" << fg << bg;
    QTest::newRow("not hex") << "12g000" << fg << bg;
}

void TstTerminalColors::resolve()
{
    QFETCH(QString, attr);
    QFETCH(QColor, fg);
    QFETCH(QColor, bg);
    QCOMPARE(_resolve_color(attr, detail::DEFAULT_FG), fg);
    QCOMPARE(_resolve_color(attr, detail::DEFAULT_BG), bg);
}

void TstTerminalColors::palette()
{
    QCOMPARE(detail::XTERM256.size(), size_t(256));
    for (size_t k = 0; k < 16; ++k)
        QCOMPARE(detail::XTERM256[k], detail::ANSI_NAMES[k].color);
    QCOMPARE(detail::ANSI_NAMES[3].name, QStringLiteral("brown"));
    QCOMPARE(detail::ANSI_NAMES[11].name, QStringLiteral("brightyellow"));
    // Entries 16 to 231 are a 6 x 6 x 6 cube: 76 - 16 = 60 = 1 * 36 + 4 * 6 + 0, so red is level 1
    // (95), green level 4 (215) and blue 0. Greys start at 232 with 8 and rise by 10 to 238.
    const std::pair<int, QColor> telling[] = {
        {16, QColor(0, 0, 0)},    {21, QColor(0, 0, 255)},       {76, QColor(95, 215, 0)},
        {196, QColor(255, 0, 0)}, {231, QColor(255, 255, 255)}, {232, QColor(8, 8, 8)},
        {255, QColor(238, 238, 238)},
    };
    for (const auto &[n, color] : telling)
        QCOMPARE(detail::XTERM256[size_t(n)], color);
    QCOMPARE(detail::CURSOR_COLOR, QColor(200, 200, 200));
    QCOMPARE(detail::SELECTION_BG, QColor(60, 80, 140));
}

void TstTerminalColors::palette_round_trip()
{
    // What the emulator delivers for 38;5;n paints in palette entry n.
    korvane::VT100Emulator emu(4, 2);
    for (int n = 0; n < 256; ++n) {
        // The carriage return puts each X back in column 0, so cell (0, 0) holds the newest
        // colour.
        emu.feed("\x1b[38;5;" + QByteArray::number(n) + "m\rX");
        const QString fg = emu.buffer()[0][0].fg;
        // Six characters mean a hex value, also for n below 16, where names exist.
        QCOMPARE(fg.size(), 6);
        QCOMPARE(_resolve_color(fg, detail::DEFAULT_FG), detail::XTERM256[size_t(n)]);
    }
}

QTEST_GUILESS_MAIN(TstTerminalColors)
#include "tst_terminal_colors.moc"
