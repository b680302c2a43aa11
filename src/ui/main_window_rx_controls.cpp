// The receive-side controls that act through the window: newline rules,
// the receive pause, clearing, the autoscroll echo between the two byte
// views and the toolbar, counter resets and the terminal mode.

#include "ui/main_window.h"

#include "connection/relay_server.h"
#include "ui/data_view.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"
#include "ui/terminal_view.h"

#include <QAction>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>

namespace korvane {

namespace {

// One piece of the custom list as a hex number: optional sign, optional 0x,
// digits with single underscores between them.
std::optional<qint64> parse_hex_piece(QString piece)
{
    static const QRegularExpression form(
        QStringLiteral("^[+-]?(0[xX])?[0-9a-fA-F]+(_[0-9a-fA-F]+)*$"));
    if (!form.match(piece).hasMatch())
        return std::nullopt;
    const bool negative = piece.startsWith(QLatin1Char('-'));
    if (piece.startsWith(QLatin1Char('+')) || negative)
        piece.remove(0, 1);
    if (piece.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        piece.remove(0, 2);
    piece.remove(QLatin1Char('_'));
    bool ok = false;
    const qint64 value = piece.toLongLong(&ok, 16);
    if (!ok)
        return std::nullopt; // too long to be a byte anyway
    return negative ? -value : value;
}

} // namespace

QSet<int> MainWindow::_parse_custom_newline_hex(const QString &hex_str)
{
    // Unicode white space too: a list pasted from a data sheet may hold
    // no-break spaces.
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QSet<int> out;
    for (const QString &piece : hex_str.split(blanks, Qt::SkipEmptyParts)) {
        const std::optional<qint64> value = parse_hex_piece(piece);
        if (value && *value >= 0 && *value <= 255)
            out.insert(int(*value));
    }
    return out;
}

void MainWindow::_on_newline_at_changed(const QString &selection, bool enabled)
{
    QSet<int> bytes;
    if (enabled) {
        if (selection == QLatin1String("Custom"))
            bytes = _parse_custom_newline_hex(_output_toolbar->newline_custom_text());
        else
            bytes = detail::NEWLINE_AT_BYTES.value(selection);
    }
    _rx_view->set_newline_bytes(bytes);
}

void MainWindow::_on_newline_pause_changed(int ms)
{
    _rx_view->set_newline_pause(ms);
}

// A clear while the import fills the buffers takes that direction of the
// whole imported session, and what was held back meanwhile: what came
// before the clear goes, the imported and the held alike.
void MainWindow::_clear_import_direction(DataSource source)
{
    if (!_import_holding)
        return;
    (source == DataSource::RX ? _import_cleared_rx : _import_cleared_tx) = true;
    std::erase_if(_import_held, [source](const DataEntry &e) { return e.source == source; });
}

void MainWindow::_on_clear_received()
{
    _clear_import_direction(DataSource::RX);
    _rx_buffer.clear(DataSource::RX);
    _combined_buffer.clear(DataSource::RX);
    _rx_view->refresh_data();
    _show_rx_count(0);
    _dirty &= ~unsigned(DIRTY_BUFFER_USAGE);
    _update_buffer_usage();
    _terminal_view->clear();
    _vt100_rx_count = 0;
    if (_relay_server)
        _relay_server->relay_clear();
}

void MainWindow::_on_clear_transmitted()
{
    _clear_import_direction(DataSource::TX);
    _tx_buffer.clear(DataSource::TX);
    _combined_buffer.clear(DataSource::TX);
    _tx_view->refresh_data();
    if (_act_combined_view->isChecked())
        _rx_view->refresh_data();
    _show_tx_count(0);
    _vt100_tx_count = 0;
}

void MainWindow::_on_view_autoscroll_changed(bool enabled)
{
    _output_toolbar->set_autoscroll_checked(enabled);
    _rx_view->set_autoscroll(enabled);
    _tx_view->set_autoscroll(enabled);
}

void MainWindow::_on_rx_count_reset()
{
    // The imported session came before the reset: it is filled in first,
    // so none of its bytes count after it.
    if (_import_holding) {
        _complete_import_fill();
        _show_rx_count(0);
    }
    _rx_buffer.reset_rx_count();
    _vt100_rx_count = 0;
}

void MainWindow::_on_tx_count_reset()
{
    // The imported session came before the reset: it is filled in first,
    // so none of its bytes count after it.
    if (_import_holding) {
        _complete_import_fill();
        _show_tx_count(0);
    }
    _tx_buffer.reset_tx_count();
    _vt100_tx_count = 0;
}

void MainWindow::_on_terminal_mode_changed(const QString &mode)
{
    _terminal_mode = mode;
    if (BaseConnection *link = _link())
        _apply_delivery_limit(link);
    if (mode == QLatin1String("vt100")) {
        // The input area gives up its room first, so the pane shows at its
        // full size at once: shown at the smaller size for a moment, its
        // screen would lose rows off the top and the link would be told of
        // sizes the pane never kept.
        if (!_tx_input_container->isHidden())
            _v_sizes_before_hiding = _v_splitter->sizes();
        _tx_input_container->hide();
        _v_splitter->refresh();
        _rx_stack->setCurrentIndex(1);
        _terminal_view->setFocus();
        return;
    }
    _rx_stack->setCurrentIndex(0);
    _rx_view->set_strip_escapes(mode == QLatin1String("strip"));
    _tx_input_container->show();
}

} // namespace korvane
