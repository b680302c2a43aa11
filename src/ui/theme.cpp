#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace korvane {

QString theme_value(Theme theme)
{
    switch (theme) {
    case Theme::LIGHT:
        return QStringLiteral("light");
    case Theme::DARK:
        return QStringLiteral("dark");
    }
    return QString();
}

namespace {

// The byte view keeps its light look in both themes; only selection, error
// marks, lamps and the sequence panel differ.
PainterColors painter(QColor selection_bg, QColor error_bg, QColor led_off, QColor led_on,
                      std::optional<QString> seq_list_style, QString seq_title_color)
{
    return PainterColors{
        .rx_text = QColor(0, 0, 0),
        .tx_text = QColor(0, 128, 0),
        .selection_bg = selection_bg,
        .error_bg = error_bg,
        .ruler_bg = QColor(220, 220, 220),
        .ruler_fg = QColor(80, 80, 80),
        .infobar_bg = QColor(220, 220, 220),
        .infobar_fg = QColor(60, 60, 60),
        .widget_bg = QColor(236, 236, 236),
        .timestamp_fg = QColor(120, 120, 120),
        .led_off = led_off,
        .led_on = led_on,
        .seq_list_style = std::move(seq_list_style),
        .seq_title_color = std::move(seq_title_color),
    };
}

} // namespace

const PainterColors LIGHT_PAINTER =
    painter(QColor(51, 153, 255, 80), QColor(255, 80, 80, 100), QColor(100, 100, 100),
            QColor(0, 200, 0), std::nullopt, QStringLiteral("color: #444444;"));

const PainterColors DARK_PAINTER = painter(
    QColor(0, 212, 170, 60), QColor(255, 71, 87, 100), QColor(60, 60, 70), QColor(0, 212, 170),
    QStringLiteral("QListWidget { background-color: #ececec; color: #222222; }"
                   "QListWidget::item { padding: 0px 2px; margin: 0px; border: none; }"
                   "QListWidget::item:selected { background-color: rgba(0, 212, 170, 0.25); "
                   "color: #006650; }"
                   "QListWidget::item:hover { background-color: #d8d8d8; }"),
    QStringLiteral("color: rgba(255, 255, 255, 0.65);"));

QPalette light_palette()
{
    // No role set: applied to the application it brings back the platform's look.
    return QPalette();
}

QPalette dark_palette()
{
    const QColor bg(22, 22, 34);
    const QColor bg_alt(28, 28, 46);
    const QColor text(242, 242, 242);
    const QColor text_sec(166, 166, 166);
    const QColor accent(0, 212, 170);
    const QColor highlight_text(0, 0, 0);

    QPalette p;
    p.setColor(QPalette::Window, bg);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, bg_alt);
    p.setColor(QPalette::AlternateBase, bg);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, bg_alt);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 255, 255));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, highlight_text);
    p.setColor(QPalette::ToolTipBase, bg_alt);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, text_sec);
    p.setColor(QPalette::Link, accent);

    p.setColor(QPalette::Disabled, QPalette::WindowText, text_sec);
    p.setColor(QPalette::Disabled, QPalette::Text, text_sec);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, text_sec);
    return p;
}

QString light_style_sheet()
{
    return QString();
}

namespace {

struct ThemeEntry {
    Theme theme;
    QString (*style_sheet)();
    QPalette (*palette)();
    const PainterColors *colors;
};

// Functions, not their results: every switch builds the palette anew.
const ThemeEntry THEME_TABLE[] = {
    {Theme::LIGHT, &light_style_sheet, &light_palette, &LIGHT_PAINTER},
    {Theme::DARK, &dark_style_sheet, &dark_palette, &DARK_PAINTER},
};

ThemeManager *g_instance = nullptr;

// Applies the unchanged application sheet anew: each polished widget is
// polished once more (a widget with a sheet of its own gets that sheet set
// again), then every widget hears of the style change, as after a new style.
// Setting the sheet over itself would polish each widget once per ancestor,
// and a new style would first unpolish every widget back to the bare style.
void repolish_all(QApplication *app)
{
    QStyle *style = app->style();
    const QWidgetList all = QApplication::allWidgets();
    for (QWidget *w : all) {
        if (w->windowType() == Qt::Desktop || !w->testAttribute(Qt::WA_WState_Polished))
            continue;
        if (w->style() == style)
            style->polish(w);
        else
            w->setStyleSheet(w->styleSheet());
    }
    QEvent change(QEvent::StyleChange);
    for (QWidget *w : all) {
        if (w->windowType() == Qt::Desktop || w->testAttribute(Qt::WA_SetStyle))
            continue;
        QCoreApplication::sendEvent(w, &change);
        w->update();
    }
}

} // namespace

ThemeManager::ThemeManager(QObject *parent)
    : QObject(parent), _current(Theme::DARK), _colors(&DARK_PAINTER)
{
}

ThemeManager *ThemeManager::instance()
{
    if (!g_instance)
        g_instance = new ThemeManager();
    return g_instance;
}

void ThemeManager::set_theme(Theme theme)
{
    const ThemeEntry *entry = nullptr;
    for (const ThemeEntry &e : THEME_TABLE) {
        if (e.theme == theme)
            entry = &e;
    }
    if (!entry)
        throw std::out_of_range("no theme " + std::to_string(static_cast<int>(theme)));

    _current = theme;
    _colors = entry->colors;

    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QString sheet = entry->style_sheet();
        const bool again = !sheet.isEmpty() && app->styleSheet() == sheet;
        // A sheet replacing another is set afresh: set over the other, it
        // would polish each widget once per ancestor.
        if (!again && !sheet.isEmpty() && !app->styleSheet().isEmpty())
            app->setStyleSheet(QString());
        // Palette first: the style sheet is resolved against it.
        app->setPalette(entry->palette());
        if (again)
            repolish_all(app);
        else
            app->setStyleSheet(sheet);
    }
    emit theme_changed(*_colors);
}

} // namespace korvane
