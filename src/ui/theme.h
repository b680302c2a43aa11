#pragma once

// Application look: the Qt palette and style sheet every standard widget
// takes from the application object, plus the colour record that the
// custom-painted widgets read at every paint through
// ThemeManager::instance()->colors() (they keep no copy, so a switch shows
// at their next repaint).
//
//   Theme                      LIGHT ("light"), DARK ("dark"), in menu order
//   theme_value(t)             the member's text
//   THEMES                     both members, in order
//   PainterColors              immutable record; LIGHT_PAINTER, DARK_PAINTER
//   ThemeManager::instance()   the one process-wide manager (never deleted)
//     current(), colors()      theme and record now in force
//     set_theme(t)             applies palette then style sheet (when a
//                              QApplication exists) and emits theme_changed
//                              with the very record colors() then returns

#include <QColor>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QPalette;

namespace korvane {

enum class Theme { LIGHT, DARK };

inline constexpr std::array<Theme, 2> THEMES{Theme::LIGHT, Theme::DARK};

// "light" or "dark".
QString theme_value(Theme theme);

// Shared, never copied by its readers: hold it by reference.
struct PainterColors {
    const QColor rx_text;
    const QColor tx_text;
    const QColor selection_bg;
    const QColor error_bg;
    const QColor ruler_bg;
    const QColor ruler_fg;
    const QColor infobar_bg;
    const QColor infobar_fg;
    const QColor widget_bg;
    const QColor timestamp_fg;
    const QColor led_off;
    const QColor led_on;
    // Style sheet for the sequence list; no value means the reader's own default.
    const std::optional<QString> seq_list_style;
    const QString seq_title_color;
};

extern const PainterColors LIGHT_PAINTER;
extern const PainterColors DARK_PAINTER;

// The palettes and style sheets of the two themes, built anew on each call.
QPalette light_palette();
QPalette dark_palette();
QString light_style_sheet();
QString dark_style_sheet();

// Holds the current theme; interface thread only.
class ThemeManager : public QObject {
    Q_OBJECT

public:
    explicit ThemeManager(QObject *parent = nullptr);

    // Made without a parent on first use; lives until the process ends.
    static ThemeManager *instance();

    Theme current() const { return _current; }
    const PainterColors &colors() const { return *_colors; }

    // Switches even to the current theme (re-applies and re-emits).
    // Throws std::out_of_range for a value that is not a Theme member.
    void set_theme(Theme theme);

signals:
    void theme_changed(const korvane::PainterColors &colors);

private:
    Theme _current = Theme::DARK;
    const PainterColors *_colors;
};

} // namespace korvane
