// The slots behind the Options, View and Help menus.

#include "ui/main_window.h"

#include "ui/data_view.h"
#include "ui/main_window_p.h"
#include "ui/sequence_panel.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>
#include <QWindow>

namespace korvane {

void MainWindow::_on_combined_view_toggled(bool checked)
{
    {
        // The flag and the buffer in one lay-out: over a full buffer each
        // lay-out is some 10 ms, and the first one would be thrown away.
        const DataView::DeferredRebuildScope scope(*_rx_view);
        _rx_view->set_combined_view(checked);
        if (checked) {
            _rx_view->set_buffer(&_combined_buffer);
            _tx_view->hide();
        } else {
            _rx_view->set_buffer(&_rx_buffer);
            _tx_view->setVisible(_act_show_transmitted->isChecked());
        }
    }
    _rx_view->refresh_data();
}

// Changing the flags through setWindowFlags would hide and show a visible
// window, which the window's own focus handling would take for a focus loss.
// A shown window gets the flag on its native window instead.
void MainWindow::_on_always_on_top_toggled(bool checked)
{
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, checked);
    QWindow *native = windowHandle();
    if (isVisible() && native) {
        overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void MainWindow::_on_ruler_toggled(bool checked)
{
    _rx_view->set_ruler_visible(checked);
}

void MainWindow::_set_buffer_size(qint64 kb)
{
    const qint64 cap = kb > 0 ? kb * 1024 : 0;
    _rx_buffer.set_max_bytes(cap);
    _tx_buffer.set_max_bytes(cap);
    _combined_buffer.set_max_bytes(cap);
    // The views drop trimmed bytes now rather than at the next chunk, which
    // on an idle link may never come.
    _rx_view->refresh_data();
    _tx_view->refresh_data();

    for (QAction *action : std::as_const(_buffer_size_actions))
        action->setChecked(false);
    for (qsizetype i = 0; i < qsizetype(detail::BUF_CHOICES.size()); ++i) {
        if (detail::BUF_CHOICES[size_t(i)].kb == kb && i < _buffer_size_actions.size()) {
            _buffer_size_actions[i]->setChecked(true);
            break;
        }
    }
}

namespace {

void check_font_entry(const QList<QAction *> &actions, int size)
{
    const QString text = QString::number(size);
    for (QAction *action : actions)
        action->setChecked(action->text() == text);
}

} // namespace

void MainWindow::_set_rx_font_size(int size)
{
    _rx_view->set_font_size(size);
    check_font_entry(_rx_font_actions, size);
}

void MainWindow::_set_tx_font_size(int size)
{
    _tx_view->set_font_size(size);
    check_font_entry(_tx_font_actions, size);
}

void MainWindow::_set_theme(Theme theme)
{
    ThemeManager::instance()->set_theme(theme);
    for (auto it = _theme_actions.cbegin(); it != _theme_actions.cend(); ++it)
        it.value()->setChecked(it.key() == theme);
    _style_data_label();
    _rx_view->update();
    _tx_view->update();
}

void MainWindow::_style_data_label()
{
    _data_label->setStyleSheet(QStringLiteral("font-weight: bold; ") +
                               ThemeManager::instance()->colors().seq_title_color);
}

void MainWindow::_on_toggle_sequence_panel(bool visible)
{
    if (!visible && !_sequence_panel->isHidden())
        _h_sizes_before_hiding = _h_splitter->sizes();
    _sequence_panel->setVisible(visible);
}

// The transmitted view shows exactly when combined view is off and "Show
// Transmitted Data" is checked, whichever of the two changed last.
void MainWindow::_on_toggle_transmitted(bool visible)
{
    if (_act_combined_view->isChecked())
        _tx_view->hide();
    else
        _tx_view->setVisible(visible);
}

void MainWindow::_on_about()
{
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About Korvane"));
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral(
        "<div style=\"text-align: center;\">"
        "<b>Korvane 1.5.0 - a (not only) serial terminal</b><br><br>"
        "An all-in-one application for embedded work on serial, TCP, UDP and SSH enabled "
        "devices."
        "</div>"));
    box.exec();
}

} // namespace korvane
