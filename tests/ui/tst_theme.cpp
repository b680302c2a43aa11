/*
 * Exercises the theme manager in two stages: first in a process that has no application object,
 * then with a QApplication in place. Both stages use the one shared manager, so the theme that the
 * first leaves behind is the one the second starts from, and main fixes that order. Some tests
 * compare the fixed colour records. Others switch the theme and read the result back from the
 * application's palette, its style sheet, a widget's palette or the pixels of a grabbed picture.
 * The helpers at the top take those pictures and measure grey levels and shapes in them, so a
 * check can rest on what is drawn instead of on what was set.
 */
#include "ui/theme.h"

#include "core/data_buffer.h"
#include "ui/data_view.h"
#include "ui/sequence_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace korvane;

namespace {

// Records the address of every record theme_changed carries.
struct ChangeLog {
    // Addresses and not copies, so a test can tell the manager's own record from another one with
    // equal colours.
    QList<const PainterColors *> records;
    QMetaObject::Connection conn;
    explicit ChangeLog(ThemeManager *m)
    {
        conn = QObject::connect(m, &ThemeManager::theme_changed,
                                [this](const PainterColors &c) { records.append(&c); });
    }
    // The manager outlives the log. Its lambda holds this, so a connection left behind would write
    // into a dead list on the next switch.
    ~ChangeLog() { QObject::disconnect(conn); }
};

using ColorField = const QColor PainterColors::*;

// The widget as the screen shows it, after the style sheet has polished it.
QImage shot(QWidget *w)
{
    // A widget is polished when it is shown, so a grab of a widget never shown could miss the
    // sheet and the final layout. The widget stays visible afterwards, and later calls draw it
    // again in its current state.
    w->show();
    QApplication::processEvents();
    return w->grab().toImage();
}

// Red and green alone decide. The accent 0, 212, 170 gives 212, and a quarter of it blended over
// the window colour 22, 22, 34 still gives about 53, while that window colour itself gives 0.
bool accent_like(QRgb p)
{
    // The accent and its blends over the dark backgrounds are green above red;
    // the sheet's greys and blue-blacks are not.
    return qGreen(p) - qRed(p) > 25;
}

// Pixels of the rectangle that stand out from its corner pixel, row by row:
// the width of each row that holds any.
QList<int> lit_widths(const QImage &img, QRect r)
{
    // Clipping keeps pixel() within the picture. A rectangle wholly outside it becomes empty, and
    // the result is an empty list.
    r &= img.rect();
    // The corner has to be background. Were it part of the shape, the surroundings would count as
    // lit and the widths would describe the wrong area, so callers pass a rectangle with some
    // margin around the shape.
    const QRgb bg = img.pixel(r.topLeft());
    QList<int> widths;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        int lit = 0;
        // Lit pixels are counted, not the span from first to last, so a gap within a row makes its
        // width smaller. A difference of 30 grey levels or less counts as background, which drops
        // faint smoothing at the edges.
        for (int x = r.left(); x <= r.right(); ++x)
            if (qAbs(qGray(img.pixel(x, y)) - qGray(bg)) > 30)
                ++lit;
        // Rows without a lit pixel are left out, so an index in the list is not an offset from the
        // top of the rectangle.
        if (lit)
            widths.append(lit);
    }
    return widths;
}

int mean_gray(const QImage &img, QRect r)
{
    r &= img.rect();
    qint64 sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += qGray(img.pixel(x, y));
    // An empty rectangle has a zero area. The lower bound of 1 avoids the division by zero and
    // makes the mean 0.
    return int(sum / std::max(1, r.width() * r.height()));
}

QRect slider_rect(QScrollBar *bar)
{
    // The scroll bar's own method for filling its option is protected, so the option is built by
    // hand. Range, position and page step decide the handle's length and place; leaving one out
    // would give a rectangle that does not match the drawn handle. The result is in the bar's own
    // coordinates.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.pageStep = bar->pageStep();
    opt.singleStep = bar->singleStep();
    opt.subControls = QStyle::SC_All;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
}

// The handle stands out from the track beside it by at least `contrast`
// grey levels, measured in the parent's picture.
void check_handle_shows(QWidget *parent, QScrollBar *bar, int contrast)
{
    // The parent must have been shown before the call, as a bar in a hidden parent is not visible.
    // A failed check leaves just this helper: the test is marked as failed, but its caller carries
    // on.
    QVERIFY(bar->isVisible());
    const QImage img = shot(parent);
    const QPoint at = bar->mapTo(parent, QPoint(0, 0));
    // Moved into the parent's coordinates, since the picture is of the parent, and shrunk by two
    // pixels a side to keep the handle's edge out of the mean.
    const QRect handle = slider_rect(bar).translated(at).adjusted(2, 2, -2, -2);
    // Track at whichever end the handle leaves free.
    const bool vertical = bar->orientation() == Qt::Vertical;
    // A value in the upper half puts the handle near the end, so the track is sampled at the
    // start, and the other way round. With a range of 0 to 100 and value 0, a bar 240 pixels tall
    // is sampled at rows 234 to 237; with value 100, at rows 2 to 5.
    const bool at_start = bar->value() > (bar->minimum() + bar->maximum()) / 2;
    const int along = at_start ? 2 : (vertical ? bar->height() : bar->width()) - 6;
    const QRect track = vertical ? QRect(handle.left(), at.y() + along, handle.width(), 4)
                                 : QRect(at.x() + along, handle.top(), 4, handle.height());
    // A handle that nearly fills the bar would overlap the sample, and the comparison would then
    // measure the handle against itself.
    QVERIFY2(!handle.intersects(track), "the handle must leave track free at one end");
    // The absolute difference accepts a handle darker than its track as well as a lighter one.
    const int diff = qAbs(mean_gray(img, handle) - mean_gray(img, track));
    QVERIFY2(diff >= contrast, qPrintable(QStringLiteral("handle and track differ by %1").arg(diff)));
}

} // namespace

// Runs before any QApplication exists.
class TstThemeNoApp : public QObject {
    Q_OBJECT
private slots:
    void switch_without_application()
    {
        // Guards the premise of the test: with an application already in place, the calls below
        // would not show that the manager works without one.
        QVERIFY(!QCoreApplication::instance());
        ThemeManager *m = ThemeManager::instance();
        QCOMPARE(ThemeManager::instance(), m);
        // With no parent, no other object's destruction deletes the shared manager.
        QVERIFY(!m->parent());
        // Holds as long as nothing has switched the shared manager earlier in the process.
        QCOMPARE(m->current(), Theme::DARK);
        // Compares addresses: the manager hands out the constant record itself.
        QCOMPARE(&m->colors(), &DARK_PAINTER);

        ChangeLog log(m);
        m->set_theme(Theme::LIGHT);
        QCOMPARE(m->current(), Theme::LIGHT);
        QCOMPARE(&m->colors(), &LIGHT_PAINTER);
        // Choosing the current theme again still emits, hence two entries in the log. The test
        // ends with light in force, which TstTheme::initTestCase checks.
        m->set_theme(Theme::LIGHT);
        QCOMPARE(log.records, (QList<const PainterColors *>{&LIGHT_PAINTER, &LIGHT_PAINTER}));
        QVERIFY(!QCoreApplication::instance());
    }
};

// Runs with an application. The theme, palette and sheet are global to the process and carry over
// from one test to the next, so a test that depends on them sets its own starting theme first.
class TstTheme : public QObject {
    Q_OBJECT

    QPalette m_platform;
    // Compared after a return to light, to show that the style in use is again the one from before
    // the first switch.
    QString m_platform_style;

private slots:
    void initTestCase()
    {
        // The switch made before the application existed left nothing behind.
        QVERIFY(qApp->styleSheet().isEmpty());
        // Must be read before a test switches to dark, since the application palette is replaced
        // then. Later tests use this copy as the expected result of going back to light.
        m_platform = QApplication::palette();
        m_platform_style = qApp->style()->name();
        // Carried over from the stage without an application. A manager that had not been switched
        // yet would report dark here.
        QCOMPARE(ThemeManager::instance()->current(), Theme::LIGHT);
    }

    void fresh_manager_is_dark_and_applies_nothing()
    {
        // Sheet and palette are reset first, so the checks below see what constructing a manager
        // does and not what an earlier test left.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
        // A separate object beside the shared one. It reports dark while the application keeps the
        // platform palette and an empty sheet: a theme takes effect through set_theme, not through
        // construction.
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
        // The order is part of the check, because code that loops over THEMES gets light first.
        QCOMPARE(THEMES[0], Theme::LIGHT);
        QCOMPARE(THEMES[1], Theme::DARK);
    }

    void record_colours_data()
    {
        // The column holds a pointer to member, so one test body reads a different field of both
        // records for each row.
        QTest::addColumn<ColorField>("field");
        QTest::addColumn<QColor>("light");
        QTest::addColumn<QColor>("dark");
        auto row = [](const char *name, ColorField f, QColor l, QColor d) {
            QTest::newRow(name) << f << l << d;
        };
        // Rows with the same colour twice are meant to match: text, ruler, info bar, widget
        // background and timestamp do not change with the theme. Selection, error and LED colours
        // do.
        row("rx_text", &PainterColors::rx_text, QColor(0, 0, 0), QColor(0, 0, 0));
        row("tx_text", &PainterColors::tx_text, QColor(0, 128, 0), QColor(0, 128, 0));
        // The fourth number is the alpha value. Comparing two QColor values includes it, so a
        // change of opacity alone fails the row.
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
        // Light has no list style at all, which is different from having an empty one.
        QVERIFY(!LIGHT_PAINTER.seq_list_style.has_value());
        QCOMPARE(LIGHT_PAINTER.seq_title_color, QStringLiteral("color: #444444;"));
        QCOMPARE(DARK_PAINTER.seq_title_color, QStringLiteral("color: rgba(255, 255, 255, 0.65);"));
        // Has to come before the dereference below; on failure the macro returns from the test, so
        // an empty optional is not read.
        QVERIFY(DARK_PAINTER.seq_list_style.has_value());
        // The text is compared character by character, so even a change of spacing in the record
        // has to be made here too.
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
        // Active and inactive windows share their colours, so the 14 roles give 28 rows. The
        // disabled group adds four: three text roles take the secondary text colour, and the
        // window background stays as it is.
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
        // Group and role travel through the data table as int and become enums again here.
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
            // Each emission overwrites the flag, so its final value comes from the switch to dark.
            // The light emission leaves it false, and so would a signal sent before the palette or
            // the sheet was set.
            in_place = &rec == &m->colors() && m->current() == Theme::DARK
                       && qApp->styleSheet() == dark_style_sheet()
                       && QApplication::palette().color(QPalette::Window) == QColor(22, 22, 34);
        });
        m->set_theme(Theme::LIGHT);
        m->set_theme(Theme::DARK);
        // The lambda refers to a local variable, so the connection must end before the test does;
        // later switches emit from the same manager.
        disconnect(c);
        QVERIFY(in_place);
        QCOMPARE(log.records, (QList<const PainterColors *>{&LIGHT_PAINTER, &DARK_PAINTER}));
        QCOMPARE(log.records.last(), &m->colors());
    }

    void same_theme_again_reapplies_and_emits()
    {
        ThemeManager *m = ThemeManager::instance();
        m->set_theme(Theme::DARK);
        // Sheet and palette are cleared behind the manager's back while it still holds dark. If
        // set_theme returned early for an unchanged theme, both would stay cleared and the checks
        // below would fail.
        qApp->setStyleSheet(QString());
        QApplication::setPalette(QPalette());
        ChangeLog log(m);
        m->set_theme(Theme::DARK);
        QCOMPARE(log.records, (QList<const PainterColors *>{&DARK_PAINTER}));
        QCOMPARE(qApp->styleSheet(), dark_style_sheet());
        QCOMPARE(QApplication::palette().color(QPalette::Base), QColor(28, 28, 46));
    }

    // The dark sheet chosen again leaves shown widgets, one with a sheet of
    // its own among them, looking exactly as the switch from light does; the
    // light theme after it looks as it did before.
    void dark_again_looks_as_dark_from_light()
    {
        ThemeManager *m = ThemeManager::instance();
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *connect_button = new QPushButton(QStringLiteral("Connect"));
        connect_button->setObjectName(QStringLiteral("connectButton"));
        auto *own = new QLabel(QStringLiteral("Data"));
        own->setStyleSheet(QStringLiteral("font-weight: bold; color: #444444;"));
        auto *combo = new QComboBox;
        combo->addItem(QStringLiteral("Serial"));
        auto *check = new QCheckBox(QStringLiteral("Autoscroll"));
        check->setChecked(true);
        // Adding a widget to the layout makes it a child of the window, which deletes it at the
        // end of the test.
        for (QWidget *w : std::initializer_list<QWidget *>{
                 new QPushButton(QStringLiteral("Send")), connect_button, new QLineEdit(QStringLiteral("x")),
                 new QLabel(QStringLiteral("Port")), own, combo, check, new QSpinBox})
            layout->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        m->set_theme(Theme::LIGHT);
        // Delivers pending layout and style events before the grab; otherwise the picture could
        // show a state between two themes.
        QCoreApplication::sendPostedEvents();
        const QImage light = window.grab().toImage();
        m->set_theme(Theme::DARK);
        QCoreApplication::sendPostedEvents();
        const QImage from_light = window.grab().toImage();
        const QPalette own_from_light = own->palette();

        // The switch under test: dark on top of dark. The picture and the label's palette must
        // equal those taken after light to dark.
        m->set_theme(Theme::DARK);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(qApp->styleSheet(), dark_style_sheet());
        QCOMPARE(own->palette(), own_from_light);
        QCOMPARE(window.grab().toImage(), from_light);

        m->set_theme(Theme::LIGHT);
        QCoreApplication::sendPostedEvents();
        // Removing the sheet must also bring back the platform's style, not just its colours.
        QCOMPARE(qApp->style()->name(), m_platform_style);
        QCOMPARE(window.grab().toImage(), light);
        m->set_theme(Theme::DARK);
    }

    // Chosen again, the sheet is matched anew: a line renamed after its
    // polish takes the rule its new name selects, and loses it again.
    void dark_again_matches_the_sheet_anew()
    {
        ThemeManager *m = ThemeManager::instance();
        m->set_theme(Theme::DARK);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *line = new QLineEdit;
        auto *own = new QLabel(QStringLiteral("Data"));
        own->setStyleSheet(QStringLiteral("color: #444444;"));
        layout->addWidget(line);
        layout->addWidget(own);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The base colour of a line edit without a name, kept to compare with after the renames.
        const QColor dark_base = line->palette().color(QPalette::Base);

        line->setObjectName(QStringLiteral("mixedFormatInput"));
        // Qt does not match selectors again when an object name changes, so the old colour stays
        // until the sheet is applied anew.
        QCOMPARE(line->palette().color(QPalette::Base), dark_base);
        m->set_theme(Theme::DARK);
        QCOMPARE(line->palette().color(QPalette::Base), QColor(0xec, 0xec, 0xec));
        // The label's own sheet must still win over the application's after the repeated switch.
        QCOMPARE(own->palette().color(QPalette::WindowText), QColor(0x44, 0x44, 0x44));

        // Without the name, the special rule no longer applies, and the next switch has to bring
        // back the general line edit colour.
        line->setObjectName(QString());
        m->set_theme(Theme::DARK);
        QCOMPARE(line->palette().color(QPalette::Base), dark_base);
    }

    void style_sheet_applied_and_removed()
    {
        QStringList warnings;
        // A message handler is a plain function pointer, so the lambda cannot capture the list.
        // The static pointer is its way to reach it.
        static QStringList *sink = nullptr;
        sink = &warnings;
        const auto previous = qInstallMessageHandler(
            [](QtMsgType t, const QMessageLogContext &, const QString &msg) {
                // Debug output is ignored; everything from info upwards is collected. Qt reports a
                // sheet it cannot parse as a warning, so the handler is installed before the sheet
                // is set.
                if (t != QtDebugMsg && sink)
                    sink->append(msg);
            });

        ThemeManager *m = ThemeManager::instance();
        m->set_theme(Theme::DARK);
        auto input = std::make_unique<QLineEdit>();
        input->setObjectName(QStringLiteral("mixedFormatInput"));
        auto other = std::make_unique<QLineEdit>();
        auto label = std::make_unique<QLabel>(QStringLiteral("x"));
        // These widgets are never shown, so they are polished explicitly; before that their
        // palettes do not carry the sheet's colours.
        for (QWidget *w : {static_cast<QWidget *>(input.get()), static_cast<QWidget *>(other.get()),
                           static_cast<QWidget *>(label.get())})
            w->ensurePolished();

        QCOMPARE(input->palette().color(QPalette::Base), QColor(0xec, 0xec, 0xec));
        QCOMPARE(input->palette().color(QPalette::Text), QColor(0x22, 0x22, 0x22));
        QCOMPARE(other->palette().color(QPalette::Base), QColor(0x2a, 0x2a, 0x40));
        QCOMPARE(other->palette().color(QPalette::Text).rgb(), qRgb(255, 255, 255));
        QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), qRgb(255, 255, 255));
        // rgb() drops the alpha value, so opacity is checked on its own, with a tolerance because
        // the stored value is rounded.
        QVERIFY(qAbs(label->palette().color(QPalette::WindowText).alphaF() - 0.65) < 0.01);

        ChangeLog log(m);
        m->set_theme(Theme::LIGHT);
        QVERIFY(qApp->styleSheet().isEmpty());
        QCOMPARE(QApplication::palette(), m_platform);
        QCOMPARE(log.records.size(), 1);
        QVERIFY(!log.records.first()->seq_list_style.has_value());
        // Under dark the two inputs had different base colours, one by name and one by type. Both
        // must fall back to the platform's.
        for (QWidget *w : {static_cast<QWidget *>(input.get()), static_cast<QWidget *>(other.get())})
            QCOMPARE(w->palette().color(QPalette::Base), m_platform.color(QPalette::Base));

        qInstallMessageHandler(previous);
        sink = nullptr;
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // Every control type the sheet styles dims its text when disabled.
    void disabled_text_dims_data()
    {
        QTest::addColumn<QString>("type");
        for (const char *t : {"QPushButton", "QCheckBox", "QRadioButton", "QComboBox", "QLineEdit",
                              "QSpinBox", "QLabel", "QListWidget"})
            QTest::newRow(t) << QString::fromLatin1(t);
    }

    void disabled_text_dims()
    {
        QFETCH(QString, type);
        ThemeManager::instance()->set_theme(Theme::DARK);
        const std::function<QWidget *()> makers[] = {
            [] { return new QPushButton(QStringLiteral("Send")); },
            [] { return new QCheckBox(QStringLiteral("CTS")); },
            [] { return new QRadioButton(QStringLiteral("One")); },
            [] { return new QComboBox; },
            [] { return new QLineEdit; },
            [] { return new QSpinBox; },
            [] { return new QLabel(QStringLiteral("Port")); },
            [] { return new QListWidget; },
        };
        // Creates the widgets in turn until the class name matches the row; those that do not
        // match are deleted at the end of their pass.
        for (const auto &make : makers) {
            std::unique_ptr<QWidget> w(make());
            if (QString::fromLatin1(w->metaObject()->className()) != type)
                continue;
            w->setEnabled(false);
            w->ensurePolished();
            const QPalette pal = w->palette();
            // Which palette role paints the text differs among widget types, so the widget is
            // asked for it.
            const QColor on = pal.color(QPalette::Active, w->foregroundRole());
            const QColor off = pal.color(QPalette::Disabled, w->foregroundRole());
            // Dimming is measured by opacity, not by hue. A label's enabled text has an alpha of
            // about 0.65 and so passes the limit of 0.6 narrowly.
            QVERIFY2(off.alphaF() < 0.3 && on.alphaF() > 0.6,
                     qPrintable(QStringLiteral("%1: enabled %2, disabled %3")
                                    .arg(type, on.name(QColor::HexArgb), off.name(QColor::HexArgb))));
            return;
        }
        // Reached when a row names a type without a maker, so such a row fails instead of passing
        // unchecked.
        QFAIL("no maker for the type");
    }

    // As drawn: dim text, and no accent on a checked control.
    void disabled_look_as_drawn()
    {
        ThemeManager::instance()->set_theme(Theme::DARK);
        QPushButton live(QStringLiteral("Send")), dead(QStringLiteral("Send"));
        dead.setEnabled(false);
        // The text is lighter than the dark button, so the brightest pixel stands for the text's
        // grey level.
        const auto brightest = [](const QImage &img) {
            int most = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    most = std::max(most, qGray(img.pixel(x, y)));
            return most;
        };
        const int live_text = brightest(shot(&live));
        const int dead_text = brightest(shot(&dead));
        // Asks for a gap of more than 80 grey levels: with enabled text at 240, disabled text must
        // stay below 160.
        QVERIFY2(dead_text + 80 < live_text,
                 qPrintable(QStringLiteral("text grey %1 enabled, %2 disabled").arg(live_text).arg(dead_text)));

        QPushButton checked(QStringLiteral("DTR"));
        checked.setCheckable(true);
        checked.setChecked(true);
        QCheckBox box(QStringLiteral("CTS"));
        box.setChecked(true);
        for (QWidget *w : {static_cast<QWidget *>(&checked), static_cast<QWidget *>(&box)}) {
            const auto has_accent = [](const QImage &img) {
                for (int y = 0; y < img.height(); ++y)
                    for (int x = 0; x < img.width(); ++x)
                        if (accent_like(img.pixel(x, y)))
                            return true;
                return false;
            };
            // The accent must be found while the control is enabled; otherwise its absence after
            // disabling would prove nothing.
            QVERIFY(has_accent(shot(w)));
            w->setEnabled(false);
            QVERIFY2(!has_accent(shot(w)), w->metaObject()->className());
        }
    }

    // The arrow under a combo box's or spin box's button is a triangle with
    // its point the way it shows, not a filled bar.
    void arrows_are_triangles_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("pointing_down");
        QTest::newRow("combo box") << 0 << true;
        QTest::newRow("spin box up") << 1 << false;
        QTest::newRow("spin box down") << 2 << true;
    }

    void arrows_are_triangles()
    {
        QFETCH(int, which);
        QFETCH(bool, pointing_down);
        ThemeManager::instance()->set_theme(Theme::DARK);
        std::unique_ptr<QWidget> w;
        QStyle::ComplexControl control;
        QStyle::SubControl arrow;
        // Points at one of the two options below, so the shared steps after the branch need not
        // know which control is tested.
        QStyleOptionComplex *opt;
        QStyleOptionComboBox combo_opt;
        QStyleOptionSpinBox spin_opt;
        if (which == 0) {
            auto *combo = new QComboBox;
            combo->addItems({QStringLiteral("None"), QStringLiteral("Odd")});
            w.reset(combo);
            control = QStyle::CC_ComboBox;
            arrow = QStyle::SC_ComboBoxArrow;
            opt = &combo_opt;
        } else {
            auto *spin = new QSpinBox;
            spin->setRange(0, 100);
            // A value away from both ends of the range keeps both step directions available; at an
            // end, one arrow could be drawn as disabled.
            spin->setValue(50);
            w.reset(spin);
            control = QStyle::CC_SpinBox;
            arrow = which == 1 ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
            // Set by hand, because initFrom fills in just the state common to all widgets.
            spin_opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
            opt = &spin_opt;
        }
        w->resize(120, 28);
        // The picture is thrown away. The call shows and polishes the widget, so the option and
        // the arrow's rectangle below are taken from its final style and size.
        shot(w.get());
        opt->initFrom(w.get());
        opt->subControls = QStyle::SC_All;
        const QRect area = w->style()->subControlRect(control, opt, arrow, w.get());
        QVERIFY(area.isValid());
        // Inside the button, clear of the box's border line.
        const QList<int> widths = lit_widths(shot(w.get()), area.adjusted(2, 2, -2, -2));
        const QString seen = QStringLiteral("row widths %1").arg(
            [&] {
                QStringList t;
                for (int n : widths)
                    t << QString::number(n);
                return t.join(QLatin1Char(' '));
            }());
        // With fewer than three rows, a triangle could not be told from a bar.
        QVERIFY2(widths.size() >= 3, qPrintable(seen));
        const int wide = pointing_down ? widths.first() : widths.last();
        const int narrow = pointing_down ? widths.last() : widths.first();
        // Row widths of 7, 5, 3, 1 pointing down pass, as 7 is at least 1 + 4. A bar with rows of
        // 7, 7, 7 fails, as 7 is less than 11.
        QVERIFY2(wide >= narrow + 4, qPrintable(seen));
        // Going down the rows, widths may stay equal but must not change against the arrow's
        // direction, which rules out a diamond or a ragged shape.
        for (qsizetype i = 1; i < widths.size(); ++i)
            QVERIFY2(pointing_down ? widths[i] <= widths[i - 1] : widths[i] >= widths[i - 1],
                     qPrintable(seen));
    }

    // The byte views and the sequence list keep a light background in the
    // dark theme; their scroll-bar handles must still show, both ways.
    void scroll_handles_show_on_light_views()
    {
        ThemeManager::instance()->set_theme(Theme::DARK);
        // Declared before the view that is given its address, so it is destroyed after the view.
        DataBuffer buffer;
        // 400 lines are far more than a view 240 pixels high can show, so there is something to
        // scroll.
        for (int i = 0; i < 400; ++i)
            buffer.append(QByteArray("line of received text\n"), DataSource::RX);
        DataView view;
        view.set_buffer(&buffer);
        view.resize(400, 240);
        shot(&view);
        // The range may be set by a later event, so this polls until there is something to scroll
        // instead of checking once.
        QTRY_VERIFY(view.findChild<QScrollBar *>()->maximum() > 0);
        check_handle_shows(&view, view.findChild<QScrollBar *>(), 40);

        SequencePanel panel;
        auto *list = panel.findChild<QListWidget *>();
        QVERIFY(list);
        // Sixty rows overflow the panel's height and the long names its width, so both scroll bars
        // appear.
        for (int i = 0; i < 60; ++i)
            list->addItem(QStringLiteral("a long sequence name that runs past the panel edge %1").arg(i));
        panel.resize(180, 240);
        shot(&panel);
        for (QScrollBar *bar : {list->verticalScrollBar(), list->horizontalScrollBar()})
            check_handle_shows(&panel, bar, 40);
    }

    void unknown_theme_changes_nothing()
    {
        ThemeManager *m = ThemeManager::instance();
        // Starts from light, since a wrong fall back to dark would go unnoticed if dark were
        // already in force.
        m->set_theme(Theme::LIGHT);
        ChangeLog log(m);
        // The exception must come before any state is touched: theme, record and sheet stay as
        // they were, and no signal is sent.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, m->set_theme(static_cast<Theme>(7)));
        QCOMPARE(m->current(), Theme::LIGHT);
        QCOMPARE(&m->colors(), &LIGHT_PAINTER);
        QVERIFY(log.records.isEmpty());
        QVERIFY(qApp->styleSheet().isEmpty());
    }
};

// Written by hand because QTEST_MAIN would create the application before the first test class
// could run.
int main(int argc, char **argv)
{
    TstThemeNoApp before;
    // qExec returns the number of failed tests, so any failure in the first stage ends the run
    // with that number as the exit code.
    if (int rc = QTest::qExec(&before, argc, argv))
        return rc;
    // Created between the two stages and destroyed after the second test object, so an application
    // exists for the whole of that stage.
    QApplication app(argc, argv);
    TstTheme with_app;
    return QTest::qExec(&with_app, argc, argv);
}

#include "tst_theme.moc"
