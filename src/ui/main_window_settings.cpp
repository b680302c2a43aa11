// The settings record: chosen at start, applied to every widget, menu check
// and window option it drives, gathered back, loaded and saved through the
// File menu. Widgets take their values with their signals live, so a loaded
// value reaches the views by the same road as a user's edit; the views are
// then set directly as well, and each rebuilds its lines once at the end.

#include "ui/main_window.h"

#include "core/errors.h"
#include "ui/connection_bar.h"
#include "ui/data_view.h"
#include "ui/file_chooser.h"
#include "ui/input_area.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"
#include "ui/sequence_panel.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

const QString CONFIG_FILTER = QStringLiteral("Config Files (*.cfg);;All Files (*)");

// Settings are 64-bit; a control takes an int.
int to_int(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

QList<int> splitter_sizes(const QList<qint64> &sizes)
{
    QList<int> out;
    for (qint64 size : sizes)
        out.append(int(std::clamp<qint64>(size, 0, std::numeric_limits<int>::max())));
    return out;
}

// Far beyond any use, ten times the largest menu entry. Much larger sizes
// overflow the font's metrics (a negative cell width); cells thousands of
// pixels wide take seconds and gigabytes to paint.
constexpr qint64 MAX_APPLIED_FONT_SIZE = 200;

// Where the window cannot be placed or asked for its place.
bool position_unknown()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

void MainWindow::_load_initial_config()
{
    std::optional<QString> path = _config_path;
    if (!path) {
        const QString fallback = QDir::current().filePath(QStringLiteral("Korvane.cfg"));
        if (QFileInfo(fallback).isFile())
            path = fallback;
    }
    QString problem;
    if (path && QFileInfo(*path).isFile()) {
        try {
            _config = load_config_checked(*path);
            _config_path = path;
        } catch (const ValueError &e) {
            // Not remembered, so Save Config does not offer to overwrite it.
            _config = ZiltaConfig{};
            _config_path.reset();
            problem = e.message() + QStringLiteral(" The default settings are in use.");
        }
    } else {
        _config = ZiltaConfig{};
    }
    _apply_config(_config);
    if (!problem.isEmpty())
        _set_status_text(problem);
}

void MainWindow::_on_load_config()
{
    const QString path = choose_file(
        {FileChooserKind::Open, this, QStringLiteral("Load Config"), QString(), CONFIG_FILTER});
    if (path.isEmpty())
        return;
    ZiltaConfig config;
    try {
        config = load_config_checked(path);
    } catch (const ValueError &e) {
        QMessageBox::warning(this, QStringLiteral("Load Config"),
                             e.message() + QStringLiteral("\nThe settings were not changed."));
        return;
    }
    _apply_config(config);
    _config_path = path;
}

void MainWindow::_on_save_config()
{
    const QString path = choose_file({FileChooserKind::Save, this, QStringLiteral("Save Config"),
                                      _config_path.value_or(QString()), CONFIG_FILTER});
    if (path.isEmpty())
        return;
    _gather_config();
    try {
        save_config(_config, path);
    } catch (const MessageError &e) {
        // The gathered values stay in the record; the remembered path stays
        // the one last loaded or saved.
        QMessageBox::warning(this, QStringLiteral("Save Config"),
                             QStringLiteral("The configuration was not saved.\n") + e.message());
        return;
    }
    _config_path = path;
}

void MainWindow::_apply_config(const ZiltaConfig &config)
{
    const ZiltaConfig record = config; // `config` may be _config itself
    _config = record;
    const DataView::DeferredRebuildScope rx_scope(*_rx_view);
    const DataView::DeferredRebuildScope tx_scope(*_tx_view);

    _connection_bar->set_from_config(record);
    _output_toolbar->set_from_config(record);
    _input_area->set_from_config(record);
    _set_buffer_size(std::min(record.buffer_size_kb, std::numeric_limits<qint64>::max() / 1024));
    _set_rx_font_size(to_int(std::min(record.font_size_rx, MAX_APPLIED_FONT_SIZE)));
    _set_tx_font_size(to_int(std::min(record.font_size_tx, MAX_APPLIED_FONT_SIZE)));
    _act_ruler->setChecked(record.ruler_enabled);
    _rx_view->set_ruler_visible(record.ruler_enabled);
    _rx_view->set_ruler_start(to_int(record.ruler_start));
    _act_combined_view->setChecked(record.combined_view);
    _act_always_on_top->setChecked(record.always_on_top);
    _act_focus_loss_disconnect->setChecked(record.disconnect_on_focus_loss);
    if (!record.sequence_working_dir.isEmpty())
        _sequence_panel->set_working_dir(record.sequence_working_dir);
    _apply_window_geometry(record);
    if (record.v_splitter_sizes.size() == 2) {
        const QList<int> v_sizes = splitter_sizes(record.v_splitter_sizes);
        _v_splitter->setSizes(v_sizes);
        if (_tx_input_container->isHidden())
            _v_sizes_before_hiding = v_sizes; // what leaving VT100 mode brings back
    }
    if (record.h_splitter_sizes.size() == 2) {
        const QList<int> h_sizes = splitter_sizes(record.h_splitter_sizes);
        _h_splitter->setSizes(h_sizes);
        if (_sequence_panel->isHidden())
            _h_sizes_before_hiding = h_sizes; // what showing the panel brings back
    }
    // Told in the status bar: at start-up a box would come before the window.
    QStringList unread;
    for (const QString &path : record.sequence_files) {
        if (QFileInfo(path).isFile()) {
            const QString problem = _sequence_panel->load_file_quietly(path);
            if (!problem.isEmpty())
                unread << problem;
        }
    }
    if (!unread.isEmpty())
        _set_status_text(unread.join(QLatin1Char(' ')));

    // The views follow the record also where a control did not change.
    _rx_view->set_formats(record.receive_format);
    _tx_view->set_formats(record.transmit_format);
    _rx_view->set_bitmask(to_int(record.bitmask));
    _rx_view->set_autoscroll(record.autoscroll);
    _tx_view->set_autoscroll(record.autoscroll);
    QSet<int> newline_bytes;
    if (record.newline_at_enabled) {
        if (record.newline_at_selection == QLatin1String("Custom"))
            newline_bytes = _parse_custom_newline_hex(record.newline_at_custom);
        else
            newline_bytes = detail::NEWLINE_AT_BYTES.value(record.newline_at_selection);
    }
    _rx_view->set_newline_bytes(newline_bytes);
    _rx_view->set_newline_interval(to_int(record.newline_interval));
    _rx_view->set_show_newline_chars(record.show_newline_chars);
    _rx_view->set_newline_before_char(record.newline_before_char);
}

void MainWindow::_apply_window_geometry(const ZiltaConfig &config)
{
    if (config.window_maximized) {
        showMaximized();
        return;
    }
    resize(int(std::clamp<qint64>(config.window_width, 0, QWIDGETSIZE_MAX)),
           int(std::clamp<qint64>(config.window_height, 0, QWIDGETSIZE_MAX)));
    // No screen reaches beyond the widget size limit; nearer the int limits
    // the rectangle arithmetic below would overflow.
    auto coordinate = [](qint64 value) {
        return int(std::clamp<qint64>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    };
    QPoint pos(coordinate(config.window_x), coordinate(config.window_y));
    // A place on a screen that is gone (or a hand-edited one) would leave the
    // window where nobody can reach it: some of its top must be on a screen.
    const QRect top_strip(pos, QSize(std::max(width(), 1), 40));
    bool visible = false;
    for (const QScreen *screen : QGuiApplication::screens())
        visible = visible || screen->availableGeometry().intersects(top_strip);
    if (!visible)
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            pos = primary->availableGeometry().topLeft();
    move(pos);
}

void MainWindow::_gather_config()
{
    ZiltaConfig &c = _config;
    const ConnectionBar *bar = _connection_bar;
    c.connection_type = bar->connection_type();
    c.port = bar->port();
    c.baudrate = bar->baudrate();
    c.databits = bar->databits();
    c.stopbits = bar->stopbits();
    c.parity = bar->parity();
    c.flow_control_cts = bar->flow_control_cts();
    c.tcp_host = bar->tcp_host();
    c.tcp_port = bar->tcp_port();
    c.udp_host = bar->udp_host();
    c.udp_port = bar->udp_port();
    c.ws_host = bar->ws_host();
    c.ws_port = bar->ws_port();
    c.ws_path = bar->ws_path();
    c.wss_host = bar->wss_host();
    c.wss_port = bar->wss_port();
    c.wss_path = bar->wss_path();
    c.wss_allow_self_signed = bar->wss_allow_self_signed();
    c.ssh_host = bar->ssh_host();
    c.ssh_port = bar->ssh_port();
    c.ssh_user = bar->ssh_username();
    c.client_host = bar->viewer_host();
    c.client_port = bar->viewer_port();
    c.server_enabled = bar->server_enabled();

    c.dtr = _input_area->dtr();
    c.rts = _input_area->rts();
    c.input_format = _input_area->input_type();
    c.send_on_enter = _input_area->send_on_enter();
    c.protocol_selection = _input_area->protocol_selection();
    c.protocol_address = _input_area->protocol_address();

    const OutputToolbar *tb = _output_toolbar;
    c.receive_format = tb->get_receive_formats();
    const QString newline_at = tb->newline_at_text();
    c.newline_at_enabled = newline_at != QLatin1String("None");
    if (c.newline_at_enabled)
        c.newline_at_selection = newline_at;
    c.newline_at_custom = tb->newline_custom_text();
    c.newline_before_char = tb->newline_before_char_checked();
    c.newline_interval = tb->newline_interval_value();
    c.newline_by_pause = tb->newline_pause_value();
    c.show_newline_chars = tb->show_newline_chars_checked();
    c.autoscroll = tb->autoscroll_checked();

    c.font_size_rx = _rx_view->font_size();
    c.font_size_tx = _tx_view->font_size();
    c.transmit_format = _input_area->transmit_format();
    c.always_on_top = _act_always_on_top->isChecked();
    c.combined_view = _act_combined_view->isChecked();
    c.ruler_enabled = _act_ruler->isChecked();
    c.disconnect_on_focus_loss = _act_focus_loss_disconnect->isChecked();
    const qint64 cap = _rx_buffer.max_bytes();
    c.buffer_size_kb = cap > 0 ? cap / 1024 : 0;

    // Where the place of a window is unknown, the record keeps its own.
    if (!position_unknown()) {
        c.window_x = x();
        c.window_y = y();
    }
    c.window_width = width();
    c.window_height = height();
    c.window_maximized = isMaximized();

    // A hidden pane (the input area in VT100 mode, the sequence panel the
    // View menu hid) reports 0, which would collapse it after the next
    // start: the sizes from before it was hidden are kept instead. A window
    // resized since shares its space out in their proportion.
    const auto gather_sizes = [](const QSplitter *splitter, bool pane_hidden,
                                 const QList<int> &before, QList<qint64> &out) {
        const QList<int> sizes = pane_hidden && before.size() == 2 ? before : splitter->sizes();
        out.clear();
        for (int size : sizes)
            out.append(size);
    };
    gather_sizes(_v_splitter, _tx_input_container->isHidden(), _v_sizes_before_hiding,
                 c.v_splitter_sizes);
    gather_sizes(_h_splitter, _sequence_panel->isHidden(), _h_sizes_before_hiding,
                 c.h_splitter_sizes);

    const QStringList open_files = _sequence_panel->get_open_files();
    if (!open_files.isEmpty())
        c.sequence_working_dir = detail::directory_part(open_files.first());
    c.sequence_files = open_files;
}

} // namespace korvane
