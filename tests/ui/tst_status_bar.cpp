/*
 * Checks the texts and the look of the status bar by driving its update calls and reading the
 * labels back through a probe. The text tests build a new bar, push values in and compare whole
 * strings, with data functions supplying rows for buffer sizes and connection states. The last two
 * tests show a real window, since label visibility and rendered pixels depend on it.
 */
#include "status_bar_probe.h"

#include "ui/theme.h"

#include <QBoxLayout>
#include <QTest>

#include <optional>

using namespace korvane;

class TstStatusBar : public QObject {
    Q_OBJECT

private slots:
    void initial_texts()
    {
        StatusBar bar;
        StatusBarProbe p{bar};
        // The buffer text stays empty until the first usage update, while the other two labels
        // have text from construction.
        QCOMPARE(p.buffer(), QString());
        QCOMPARE(p.history(), QStringLiteral("History ~0/0"));
        QCOMPARE(p.connection(), QStringLiteral("Not connected"));
    }

    void buffer_usage_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<QString>("text");
        // This is 10240 * 1024 bytes, so it reads as 10240 KB in the rows below.
        const qint64 cap = 10485760;
        // A cap of zero or below means no limit and prints as "unlimited".
        QTest::newRow("empty, no cap") << qint64(0) << qint64(0)
                                       << "Buffer: 0 KB / unlimited";
        QTest::newRow("negative cap") << qint64(2048) << qint64(-1)
                                      << "Buffer: 2 KB / unlimited";
        QTest::newRow("511") << qint64(511) << cap << "Buffer: 0 KB / 10240 KB";
        // Exact halves go to the even neighbour: 512 / 1024 is 0.5 and gives 0, 1.5 gives 2, 2.5
        // also gives 2, and 3.5 gives 4. One byte more, 513, is past the half and gives 1.
        QTest::newRow("half to even 0") << qint64(512) << cap << "Buffer: 0 KB / 10240 KB";
        QTest::newRow("513") << qint64(513) << cap << "Buffer: 1 KB / 10240 KB";
        QTest::newRow("half to even 2 from 1.5") << qint64(1536) << cap
                                                << "Buffer: 2 KB / 10240 KB";
        QTest::newRow("half to even 2 from 2.5") << qint64(2560) << cap
                                                << "Buffer: 2 KB / 10240 KB";
        QTest::newRow("half to even 4") << qint64(3584) << cap << "Buffer: 4 KB / 10240 KB";
        QTest::newRow("above cap, not clamped") << qint64(2048) << qint64(1024)
                                                << "Buffer: 2 KB / 1 KB";
        // The cap is positive but rounds from 0.5 to 0, so it must print "0 KB" and not
        // "unlimited": the limit is decided on bytes, before rounding.
        QTest::newRow("cap of half a KB") << qint64(1000) << qint64(512) << "Buffer: 1 KB / 0 KB";
        // Sizes past 32 bits keep every digit and no grouping.
        QTest::newRow("64-bit") << (qint64(1) << 42) << (qint64(1) << 50)
                                << "Buffer: 4294967296 KB / 1099511627776 KB";
    }
    void buffer_usage()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, max);
        QFETCH(QString, text);
        StatusBar bar;
        bar.update_buffer_usage(used, max);
        QCOMPARE(StatusBarProbe{bar}.buffer(), text);
    }

    void connection_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<std::optional<QString>>("info");
        QTest::addColumn<QString>("text");
        QTest::newRow("connected") << true << std::optional<QString>("TCP 10.0.0.1:23")
                                   << "Connected to TCP 10.0.0.1:23";
        // Being connected is not enough: absent info and an empty string both fall back to "Not
        // connected".
        QTest::newRow("no info") << true << std::optional<QString>() << "Not connected";
        QTest::newRow("empty info") << true << std::optional<QString>("") << "Not connected";
        QTest::newRow("closed with info") << false << std::optional<QString>("x")
                                          << "Not connected";
        // A peer's text is shown as it is, never read as markup.
        QTest::newRow("markup shown as text") << true << std::optional<QString>("<b>x</b>")
                                              << "Connected to <b>x</b>";
    }
    void connection()
    {
        QFETCH(bool, connected);
        QFETCH(std::optional<QString>, info);
        QFETCH(QString, text);
        StatusBar bar;
        // A new bar already reads "Not connected", so starting from a connected state proves that
        // the second call replaces the old text.
        bar.update_connection(true, QStringLiteral("before"));
        bar.update_connection(connected, info);
        StatusBarProbe p{bar};
        QCOMPARE(p.connection(), text);
        // The label returns the same string whatever its format, so only this check would catch
        // markup being rendered.
        QCOMPARE(p.connection_label()->textFormat(), Qt::PlainText);
    }

    void history()
    {
        StatusBar bar;
        bar.update_history(3, 12);
        QCOMPARE(StatusBarProbe{bar}.history(), QStringLiteral("History ~3/12"));
        bar.update_history(0, 0);
        QCOMPARE(StatusBarProbe{bar}.history(), QStringLiteral("History ~0/0"));
    }

    // A message hides the two normal labels; the connection label stays.
    void message_hides_normal_labels()
    {
        // The host owns the bar and deletes it when it goes out of scope.
        QWidget host;
        auto *bar = new StatusBar(&host);
        host.show();
        // A child counts as visible only while its window is shown, so the checks below need this.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        StatusBarProbe p{*bar};
        bar->update_buffer_usage(2048, 0);
        bar->update_history(1, 2);
        QVERIFY(p.buffer_label()->isVisible());
        // Without a timeout the message stays until it is cleared, so no timer can disturb the
        // checks.
        bar->showMessage(QStringLiteral("note"));
        QVERIFY(!p.buffer_label()->isVisible());
        QVERIFY(!p.history_label()->isVisible());
        QVERIFY(p.connection_label()->isVisible());
        bar->clearMessage();
        QVERIFY(p.buffer_label()->isVisible());
        QCOMPARE(p.buffer(), QStringLiteral("Buffer: 2 KB / unlimited"));
        QCOMPARE(p.history(), QStringLiteral("History ~1/2"));
    }

    // The buffer figure sits in a box of its own; in either theme the bar
    // must look as one whose labels sit in it directly.
    void looks_as_plain_labels_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }
    void looks_as_plain_labels()
    {
        QFETCH(bool, dark);
        // The theme is set on a shared instance before either bar exists, so both are built under
        // the same one.
        ThemeManager::instance()->set_theme(dark ? Theme::DARK : Theme::LIGHT);
        QWidget host;
        auto *column = new QVBoxLayout(&host);
        // Neither bar gets a parent here; adding them to the layout hands them to the host.
        auto *bar = new StatusBar;
        auto *plain = new QStatusBar;
        column->addWidget(bar);
        column->addWidget(plain);
        // These must match what the updates below produce: 5000000 / 1024 is about 4882.8, which
        // rounds to 4883.
        const QString texts[] = {QStringLiteral("Buffer: 4883 KB / 10240 KB"),
                                 QStringLiteral("History ~1/2"),
                                 QStringLiteral("Connected to /dev/ttyS0")};
        for (int i = 0; i < 3; ++i) {
            auto *label = new QLabel(texts[i]);
            label->setTextFormat(Qt::PlainText);
            // Buffer and history are normal widgets and the connection is a permanent one,
            // matching how the bar under test places them.
            i < 2 ? plain->addWidget(label) : plain->addPermanentWidget(label);
        }
        host.resize(700, 80);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        bar->update_buffer_usage(5000000, 10485760);
        bar->update_history(1, 2);
        bar->update_connection(true, QStringLiteral("/dev/ttyS0"));
        // Gives pending layout and paint events time to run before the two bars are compared.
        QTest::qWait(20);
        QCOMPARE(bar->size(), plain->size());
        QCOMPARE(bar->grab().toImage(), plain->grab().toImage());
        // The theme outlives this test, so dark is put back for whatever runs next.
        ThemeManager::instance()->set_theme(Theme::DARK);
    }
};

QTEST_MAIN(TstStatusBar)
#include "tst_status_bar.moc"
