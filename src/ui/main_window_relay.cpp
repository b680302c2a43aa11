// Sharing an open serial session with remote viewers, and the viewer side of
// a shared session ("Client" links).
//
// The server runs while the link is serial and the bar's "Server (serial
// only)" box is checked; it replays the combined buffer to each viewer and
// then streams what the routing forwards. A viewer's transmit and line
// requests are served like the user's own.

#include "ui/main_window.h"

#include "connection/relay_server.h"
#include "connection/serial_conn.h"
#include "core/clock.h"
#include "core/errors.h"
#include "ui/connection_bar.h"
#include "ui/data_view.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"

#include <QAction>

#include <algorithm>

namespace korvane {

int &detail::relay_listen_port()
{
    static int port = RelayServer::DEFAULT_PORT;
    return port;
}

int MainWindow::_relay_viewer_count() const
{
    return _relay_server ? _relay_server->viewer_count() : 0;
}

void MainWindow::_on_server_toggled(bool enabled)
{
    if (!enabled) {
        _stop_relay_server();
        return;
    }
    // The object's type decides: a serial link still opening qualifies.
    if (qobject_cast<SerialConnection *>(_connection))
        _start_relay_server();
    else
        _update_status_text();
}

void MainWindow::_start_relay_server()
{
    if (_relay_server)
        return;
    auto *server = new RelayServer(this);
    connect(server, &RelayServer::viewer_send_requested, this,
            &MainWindow::_on_viewer_send_requested);
    connect(server, &RelayServer::viewer_set_dtr_requested, this, &MainWindow::_on_dtr_changed);
    connect(server, &RelayServer::viewer_set_rts_requested, this, &MainWindow::_on_rts_changed);
    connect(server, &RelayServer::error_occurred, this, &MainWindow::_on_connection_error);
    connect(server, &RelayServer::viewer_count_changed, this,
            &MainWindow::_on_viewer_count_changed);
    try {
        server->start(detail::relay_listen_port(), &_combined_buffer);
    } catch (const MessageError &e) {
        _on_connection_error(QStringLiteral("Server failed: ") + e.message());
        server->deleteLater();
        // Emits server_toggled(false), which refreshes the connection text.
        _connection_bar->set_server_checked(false);
        return;
    }
    _relay_server = server;
    _on_viewer_count_changed(0);
}

void MainWindow::_stop_relay_server()
{
    if (RelayServer *server = _relay_server) {
        server->stop();
        server->deleteLater();
        _relay_server = nullptr;
    }
    _update_status_text();
}

void MainWindow::_on_viewer_send_requested(const QByteArray &data)
{
    _transmit(data, SendRecord::Sent);
    _update_relay_hold();
}

void MainWindow::_on_viewer_count_changed(int)
{
    _update_status_text();
}

void MainWindow::_on_viewer_tx_received(const QByteArray &data, double timestamp)
{
    if (data.isEmpty())
        return;
    DataEntry entry;
    entry.data = data;
    entry.timestamp = std::max(monotonic_seconds(), _last_stamp);
    entry.wall_clock = timestamp;
    entry.source = DataSource::TX;
    _last_stamp = entry.timestamp;
    _store_entry(entry);
    unsigned dirty = DIRTY_TX_VIEW;
    if (_act_combined_view->isChecked())
        dirty |= DIRTY_RX_VIEW;
    if (!_history_replaying) {
        _tx_count_from_vt100 = false;
        dirty |= DIRTY_TX_COUNT;
    }
    _mark_dirty(dirty);
}

void MainWindow::_on_viewer_history_started()
{
    _history_replaying = true;
    _rx_view->set_batch_mode(true);
    _tx_view->set_batch_mode(true);
    _set_status_text(QStringLiteral("Receiving buffer from server..."));
}

void MainWindow::_on_viewer_history_progress(qint64 bytes_received, qint64 bytes_total)
{
    // Progress comes every 64 KiB: a report made meanwhile keeps its time.
    if (bytes_total <= 0 || _timed_message_showing())
        return;
    // A count past its total (or below 0) from the peer must not show as such.
    const qint64 percent = std::clamp<qint64>(bytes_received * 100 / bytes_total, 0, 100);
    if (bytes_total >= 1024 * 1024)
        _set_status_text(QStringLiteral("Receiving buffer: %1 / %2 KB (%3%)")
                             .arg(bytes_received / 1024)
                             .arg(bytes_total / 1024)
                             .arg(percent));
    else
        _set_status_text(QStringLiteral("Receiving buffer: %1 / %2 bytes (%3%)")
                             .arg(bytes_received)
                             .arg(bytes_total)
                             .arg(percent));
}

void MainWindow::_on_viewer_history_ended()
{
    _end_history_replay();
    _end_progress_text();
}

void MainWindow::_end_history_replay()
{
    _history_replaying = false;
    _rx_view->set_batch_mode(false);
    _tx_view->set_batch_mode(false);
    _show_rx_count(_rx_buffer.rx_count());
    _show_tx_count(_tx_buffer.tx_count());
    _update_buffer_usage();
}

void MainWindow::_on_viewer_remote_clear()
{
    _rx_buffer.clear(DataSource::RX);
    _combined_buffer.clear();
    _tx_buffer.clear(DataSource::TX);
    _rx_view->refresh_data();
    _tx_view->refresh_data();
    _show_rx_count(0);
    _show_tx_count(0);
    _update_buffer_usage();
}

} // namespace korvane
