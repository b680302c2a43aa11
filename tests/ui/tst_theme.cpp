#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTest>

#include <memory>
#include <stdexcept>

using namespace korvane;

namespace {

// Records the address of every record theme_changed carries.
struct ChangeLog {
    QList<const PainterColors *> records;
    QMetaObject::Connection conn;
    explicit ChangeLog(ThemeManager *m)
    {
        conn = QObject::connect(m, &ThemeManager::theme_changed,
                                [this](const PainterColors &c) { records.append(&c); });
    }
    ~ChangeLog() { QObject::disconnect(conn); }
};

using ColorField = const QColor PainterColors::*;

} // namespace

// Runs before any QApplication exists.
class TstThemeNoApp : public QObject {
    Q_OBJECT
private slots:
    void switch_without_application()
    {
        QVERIFY(!QCoreApplication::instance());
        ThemeManager *m = ThemeManager::instance();
        QCOMPARE(ThemeManager::instance(), m);
        QVERIFY(!m->parent());
        QCOMPARE(m->current(), Theme::DARK);
        QCOMPARE(&m->colors(), &DARK_PAINTER);

        ChangeLog log(m);
        m->set_theme(Theme::LIGHT);
        QCOMPARE(m->current(), Theme::LIGHT);
        QCOMPARE(&m->colors(), &LIGHT_PAINTER);
        m->set_theme(Theme::LIGHT);
        QCOMPARE(log.records, (QList<const PainterColors *>{&LIGHT_PAINTER, &LIGHT_PAINTER}));
        QVERIFY(!QCoreApplication::instance());
    }
};

class TstTheme : public QObject {
    Q_OBJECT

    QPalette m_platform;

private slots:
    void initTestCase()
    {
        // The switch made before the application existed left nothing behind.
        QVERIFY(qApp->styleSheet().isEmpty());
        m_platform = QApplication::palette();
        QCOMPARE(ThemeManager::instance()->current(), Theme::LIGHT);
    }

    void fresh_manager_is_dark_and_applies_nothing()
    {
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
        ThemeManager m;
        QCOMPARE(m.current(), Theme::DARK);
        QCOMPARE(&m.colors(), &DARK_PAINTER);
        QVERIFY(qApp->styleSheet().isEmpty());
        QCOMPARE(QApplication::palette(), m_platform);
    }

    void theme_values()
    {
        QCOMPARE(theme_value(Theme::LIGHT), QStringLiteral("light"));
        QCOMPARE(theme_value(Theme::DARK), QStringLiteral("dark"));
        QCOMPARE(THEMES[0], Theme::LIGHT);
        QCOMPARE(THEMES[1], Theme::DARK);
    }

    void record_colours_data()
    {
        QTest::addColumn<ColorField>("field");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        auto row = [](const char *name, ColorField f, QColor l, QColor d) {
            QTest::newRow(name) << f << l << d;
        };
        row("rx_text", &PainterColors::rx_text, QColor(0, 0, 0), QColor(0, 0, 0));
        row("tx_text", &PainterColors::tx_text, QColor(0, 128, 0), QColor(0, 128, 0));
        row("selection_bg", &PainterColors::selection_bg, QColor(51, 153, 255, 80),
            QColor(0, 212, 170, 60));
        row("error_bg", &PainterColors::error_bg, QColor(255, 80, 80, 100), QColor(255, 71, 87, 100));
        row("ruler_bg", &PainterColors::ruler_bg, QColor(220, 220, 220), QColor(220, 220, 220));
        row("ruler_fg", &PainterColors::ruler_fg, QColor(80, 80, 80), QColor(80, 80, 80));
        row("infobar_bg", &PainterColors::infobar_bg, QColor(220, 220, 220), QColor(220, 220, 220));
        row("infobar_fg", &PainterColors::infobar_fg, QColor(60, 60, 60), QColor(60, 60, 60));
        row("widget_bg", &PainterColors::widget_bg, QColor(236, 236, 236), QColor(236, 236, 236));
        row("timestamp_fg", &PainterColors::timestamp_fg, QColor(120, 120, 120),
            QColor(120, 120, 120));
        row("led_off", &PainterColors::led_off, QColor(100, 100, 100), QColor(60, 60, 70));
        row("led_on", &PainterColors::led_on, QColor(0, 200, 0), QColor(0, 212, 170));
    }

    void record_colours()
    {
        QFETCH(ColorField, field);
        QFETCH(QColor, light);
        QFETCH(QColor, dark);
        QCOMPARE(LIGHT_PAINTER.*field, light);
        QCOMPARE(DARK_PAINTER.*field, dark);
    }

    void record_style_texts()
    {
        QVERIFY(!LIGHT_PAINTER.seq_list_style.has_value());
        QCOMPARE(LIGHT_PAINTER.seq_title_color, QStringLiteral("color: #444444;"));
        QCOMPARE(DARK_PAINTER.seq_title_color, QStringLiteral("color: rgba(255, 255, 255, 0.65);"));
        QVERIFY(DARK_PAINTER.seq_list_style.has_value());
        QCOMPARE(*DARK_PAINTER.seq_list_style,
                 QStringLiteral(
                     "QListWidget { background-color: #ececec; color: #222222; }"
                     "QListWidget::item { padding: 0px 2px; margin: 0px; border: none; }"
                     "QListWidget::item:selected { background-color: rgba(0, 212, 170, 0.25); "
                     "color: #006650; }"
                     "QListWidget::item:hover { background-color: #d8d8d8; }"));
    }

    void dark_palette_roles_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        const QColor bg(22, 22, 34), bg_alt(28, 28, 46), text(242, 242, 242),
            text_sec(166, 166, 166), accent(0, 212, 170);
        const struct {
            const char *name;
            QPalette::ColorRole role;
            QColor colour;
        } roles[] = {
            {"Window", QPalette::Window, bg},
            {"WindowText", QPalette::WindowText, text},
            {"Base", QPalette::Base, bg_alt},
            {"AlternateBase", QPalette::AlternateBase, bg},
            {"Text", QPalette::Text, text},
            {"Button", QPalette::Button, bg_alt},
            {"ButtonText", QPalette::ButtonText, text},
            {"BrightText", QPalette::BrightText, QColor(255, 255, 255)},
            {"Highlight", QPalette::Highlight, accent},
            {"HighlightedText", QPalette::HighlightedText, QColor(0, 0, 0)},
            {"ToolTipBase", QPalette::ToolTipBase, bg_alt},
            {"ToolTipText", QPalette::ToolTipText, text},
            {"PlaceholderText", QPalette::PlaceholderText, text_sec},
            {"Link", QPalette::Link, accent},
        };
        for (const auto &r : roles) {
            QTest::addRow("active %s", r.name) << int(QPalette::Active) << int(r.role) << r.colour;
            QTest::addRow("inactive %s", r.name) << int(QPalette::Inactive) << int(r.role) << r.colour;
        }
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            QTest::addRow("disabled %d", int(role)) << int(QPalette::Disabled) << int(role) << text_sec;
        QTest::addRow("disabled Window") << int(QPalette::Disabled) << int(QPalette::Window) << bg;
    }

    // Read back from the application, so this also proves the palette was applied.
    void dark_palette_roles()
    {
        QFETCH(int, group);
        QFETCH(int, role);
        QFETCH(QColor, colour);
        ThemeManager::instance()->set_theme(Theme::DARK);
        QCOMPARE(QApplication::palette().color(QPalette::ColorGroup(group), QPalette::ColorRole(role)),
                 colour);
    }

    void signal_carries_the_held_record()
    {
        ThemeManager *m = ThemeManager::instance();
        ChangeLog log(m);
        // A listener already finds the new palette, sheet and record in place.
        bool in_place = false;
        auto c = connect(m, &ThemeManager::theme_changed, [&](const PainterColors &rec) {
            in_place = &rec == &m->colors() && m->current() == Theme::DARK
                       && qApp->styleSheet() == dark_style_sheet()
                       && QApplication::palette().color(QPalette::Window) == QColor(22, 22, 34);
        });
        m->set_theme(Theme::LIGHT);
        m->set_theme(Theme::DARK);
        disconnect(c);
        QVERIFY(in_place);
        QCOMPARE(log.records, (QList<const PainterColors *>{&LIGHT_PAINTER, &DARK_PAINTER}));
        QCOMPARE(log.records.last(), &m->colors());
    }

    void same_theme_again_reapplies_and_emits()
    {
        ThemeManager *m = ThemeManager::instance();
        m->set_theme(Theme::DARK);
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
        ChangeLog log(m);
        m->set_theme(Theme::DARK);
        QCOMPARE(log.records, (QList<const PainterColors *>{&DARK_PAINTER}));
        QCOMPARE(qApp->styleSheet(), dark_style_sheet());
        QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(28, 28, 46));
    }

    void style_sheet_applied_and_removed()
    {
        QStringList warnings;
        static QStringList *sink = nullptr;
        sink = &warnings;
        const auto previous = qInstallMessageHandler(
            [](QtMsgType t, const QMessageLogContext &, const QString &msg) {
                if (t != QtDebugMsg && sink)
                    sink->append(msg);
            });

        ThemeManager *m = ThemeManager::instance();
        m->set_theme(Theme::DARK);
        auto input = std::make_unique<QLineEdit>();
        input->setObjectName(QStringLiteral("mixedFormatInput"));
        auto other = std::make_unique<QLineEdit>();
        auto label = std::make_unique<QLabel>(QStringLiteral("x"));
        for (QWidget *w : {static_cast<QWidget *>(input.get()), static_cast<QWidget *>(other.get()),
                           static_cast<QWidget *>(label.get())})
            w->ensurePolished();

        QCOMPARE(input->palette().color(QPalette::Base), QColor(0xec, 0xec, 0xec));
        QCOMPARE(input->palette().color(QPalette::Text), QColor(0x22, 0x22, 0x22));
        QCOMPARE(other->palette().color(QPalette::Base), QColor(0x2a, 0x2a, 0x40));
        QCOMPARE(other->palette().color(QPalette::Text).rgb(), qRgb(255, 255, 255));
        QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), qRgb(255, 255, 255));
        QVERIFY(qAbs(label->palette().color(QPalette::WindowText).alphaF() - 0.65) < 0.01);

        ChangeLog log(m);
        m->set_theme(Theme::LIGHT);
        QVERIFY(qApp->styleSheet().isEmpty());
        QCOMPARE(QApplication::palette(), m_platform);
        QCOMPARE(log.records.size(), 1);
        QVERIFY(!log.records.first()->seq_list_style.has_value());
        for (QWidget *w : {static_cast<QWidget *>(input.get()), static_cast<QWidget *>(other.get())})
            QCOMPARE(w->palette().color(QPalette::Base), m_platform.color(QPalette::Base));

        qInstallMessageHandler(previous);
        sink = nullptr;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    void unknown_theme_changes_nothing()
    {
        ThemeManager *m = ThemeManager::instance();
        m->set_theme(Theme::LIGHT);
        ChangeLog log(m);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m->set_theme(static_cast<Theme>(7)));
        QCOMPARE(m->current(), Theme::LIGHT);
        QCOMPARE(&m->colors(), &LIGHT_PAINTER);
        QVERIFY(log.records.isEmpty());
        QVERIFY(qApp->styleSheet().isEmpty());
    }
};

int main(int argc, char **argv)
{
    TstThemeNoApp before;
    if (int rc = QTest::qExec(&before, argc, argv))
        return rc;
    QApplication app(argc, argv);
    TstTheme with_app;
    return QTest::qExec(&with_app, argc, argv);
}

#include "tst_theme.moc"
