// The menu bar: File, Options, View and Help with every action, its initial
// check and its slot. Switches drive their slots through toggled, so a check
// set by code runs the slot as a click does; choices use triggered, which a
// slot re-checking an entry does not fire.

#include "ui/main_window.h"

#include "ui/main_window_p.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace korvane {

namespace {

// A checkable action made with the window as parent, added to `menu`.
QAction *add_switch(QMenu *menu, QObject *owner, const QString &text, bool checked)
{
    // QMenu::addAction(QAction *) does not take ownership of an action handed to it, so the parent
    // given here is what deletes the action with the window.
    auto *action = new QAction(text, owner);
    action->setCheckable(true);
    // Set before the caller connects toggled, so a switch that starts checked, such as "Ruler",
    // does not run its slot while the menu is built. The widgets therefore have to start out in
    // the state these defaults show.
    action->setChecked(checked);
    menu->addAction(action);
    return action;
}

// A checkable entry of a submenu that the submenu owns.
QAction *add_choice(QMenu *menu, const QString &text, bool checked)
{
    QAction *action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    return action;
}

// Upper-cases the first character and lower-cases the rest, so "dARK" gives "Dark". Empty text
// stays empty, since left() and mid() accept positions past the end.
QString capitalised(const QString &text)
{
    return text.left(1).toUpper() + text.mid(1).toLower();
}

} // namespace

// Meant to run once per window: the font and buffer lists are appended to and never cleared here,
// so a second call would add the menus again and leave duplicate entries in those lists.
void MainWindow::_build_menu_bar()
{
    QMenuBar *bar = menuBar();

    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    _act_load_config = file->addAction(QStringLiteral("Load Config..."));
    connect(_act_load_config, &QAction::triggered, this, &MainWindow::_on_load_config);
    _act_save_config = file->addAction(QStringLiteral("Save Config..."));
    connect(_act_save_config, &QAction::triggered, this, &MainWindow::_on_save_config);
    file->addSeparator();
    _act_send_file = file->addAction(QStringLiteral("Send File..."));
    connect(_act_send_file, &QAction::triggered, this, &MainWindow::_on_send_file_dialog);
    file->addSeparator();
    _act_export_session = file->addAction(QStringLiteral("Export Session..."));
    connect(_act_export_session, &QAction::triggered, this, &MainWindow::_export_session);
    _act_import_session = file->addAction(QStringLiteral("Import Session..."));
    connect(_act_import_session, &QAction::triggered, this, &MainWindow::_import_session);
    file->addSeparator();
    // Goes through QWidget::close, so leaving from the menu raises the same close event as the
    // window's own close button.
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, this, &QWidget::close);

    QMenu *options = bar->addMenu(QStringLiteral("&Options"));
    _act_combined_view =
        add_switch(options, this, QStringLiteral("Combined view transmit and receive"), false);
    connect(_act_combined_view, &QAction::toggled, this, &MainWindow::_on_combined_view_toggled);
    _act_always_on_top = add_switch(options, this, QStringLiteral("Always on top"), false);
    connect(_act_always_on_top, &QAction::toggled, this, &MainWindow::_on_always_on_top_toggled);
    // No slot: the activation handling reads this check.
    _act_focus_loss_disconnect =
        add_switch(options, this, QStringLiteral("Focus loss disconnect"), false);
    _act_ruler = add_switch(options, this, QStringLiteral("Ruler"), true);
    connect(_act_ruler, &QAction::toggled, this, &MainWindow::_on_ruler_toggled);

    options->addSeparator();
    QMenu *buffer = options->addMenu(QStringLiteral("Buffer size"));
    for (const detail::BufferChoice &choice : detail::BUF_CHOICES) {
        // Copied to a local so that the lambda below can hold it by value; it runs on a click,
        // long after the loop has ended.
        const qint64 kb = choice.kb;
        // Only the mark is set here; _set_buffer_size is not called for the default.
        QAction *action = add_choice(buffer, QString::fromLatin1(choice.label),
                                     kb == detail::DEFAULT_BUFFER_KB);
        // No QActionGroup ties the entries together, so Qt does not uncheck the previous choice. A
        // click flips just the clicked entry before triggered fires, and clicking the checked one
        // clears it; exclusive marks have to be set through the stored actions.
        connect(action, &QAction::triggered, this, [this, kb] { _set_buffer_size(kb); });
        // Kept in the order of BUF_CHOICES, so an index is valid for both.
        _buffer_size_actions.append(action);
    }

    options->addSeparator();
    QMenu *font = options->addMenu(QStringLiteral("Font"));
    // Both size submenus: the point sizes ascending, none checked yet.
    const auto add_font_sizes = [this, font](const QString &title, QList<QAction *> &actions,
                                             void (MainWindow::*set_size)(int)) {
        QMenu *sizes = font->addMenu(title);
        for (int size = detail::MIN_FONT_SIZE; size <= detail::MAX_FONT_SIZE; ++size) {
            QAction *action = add_choice(sizes, QString::number(size), false);
            // set_size and size are captured by value because this inner lambda outlives the call
            // that creates it, while the actions reference is used only during that call.
            connect(action, &QAction::triggered, this, [this, set_size, size] {
                (this->*set_size)(size);
            });
            // Both bounds are included, so index i holds size MIN_FONT_SIZE + i: index 0 is the
            // smallest size and index 2 is two points larger.
            actions.append(action);
        }
    };
    // The list and the setter must belong to the same box, as nothing checks that they match.
    add_font_sizes(QStringLiteral("Receive box font size"), _rx_font_actions,
                   &MainWindow::_set_rx_font_size);
    add_font_sizes(QStringLiteral("Transmit box font size"), _tx_font_actions,
                   &MainWindow::_set_tx_font_size);

    options->addSeparator();
    QMenu *theme_menu = options->addMenu(QStringLiteral("Theme"));
    // Read once while building, so it decides only the initial mark.
    const Theme current = ThemeManager::instance()->current();
    for (const Theme theme : THEMES) {
        QAction *action =
            add_choice(theme_menu, capitalised(theme_value(theme)), theme == current);
        connect(action, &QAction::triggered, this, [this, theme] { _set_theme(theme); });
        // Keyed by theme, so finding an entry does not depend on the order of THEMES.
        _theme_actions.insert(theme, action);
    }

    QMenu *view = bar->addMenu(QStringLiteral("&View"));
    _act_show_sequence_panel = add_switch(view, this, QStringLiteral("Show Sequence Panel"), true);
    connect(_act_show_sequence_panel, &QAction::toggled, this,
            &MainWindow::_on_toggle_sequence_panel);
    _act_show_transmitted = add_switch(view, this, QStringLiteral("Show Transmitted Data"), true);
    connect(_act_show_transmitted, &QAction::toggled, this, &MainWindow::_on_toggle_transmitted);

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    connect(help->addAction(QStringLiteral("About")), &QAction::triggered, this,
            &MainWindow::_on_about);
}

} // namespace korvane
