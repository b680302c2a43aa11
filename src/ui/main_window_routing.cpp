// Where received and sent bytes go: the three buffers, the byte views or the
// terminal view, the byte counters and the relay server's viewers.
//
// Per chunk the interface thread does only what the chunk's own bytes need:
// the append to the buffers, the terminal feed in VT100 mode and the relay.
// View refreshes, counters and the buffer figure are marked dirty and shown
// by one flush per frame, which reads the live values, so the screen ends as
// per-chunk refreshes would leave it.

#include "ui/main_window.h"

#include "connection/relay_server.h"
#include "connection/ssh_conn.h"
#include "connection/viewer_conn.h"
#include "core/clock.h"
#include "ui/data_view.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"
#include "ui/terminal_view.h"

#include <QAction>
#include <QTimer>

#include <algorithm>

namespace korvane {

void MainWindow::_on_data_received(const QByteArray &data, double timestamp)
{
    if (data.isEmpty())
        return;
    DataEntry entry;
    entry.data = data;
    entry.source = DataSource::RX;
    const double now = monotonic_seconds();
    if (qobject_cast<ViewerConnection *>(_connection)) {
        // The server's wall clock travels with the bytes.
        entry.timestamp = std::max(now, _last_stamp);
        entry.wall_clock = timestamp;
    } else {
        // The reader's own reading, so a busy interface thread does not
        // bunch the stamps; never before what is already stored.
        entry.timestamp = std::clamp(timestamp, _last_stamp, std::max(now, _last_stamp));
        entry.wall_clock = wall_clock_seconds() - (now - entry.timestamp);
    }
    _last_stamp = entry.timestamp;
    _store_entry(entry);

    if (_terminal_mode == QLatin1String("vt100")) {
        _terminal_view->feed(data);
        _vt100_rx_count += data.size();
        _rx_count_from_vt100 = true;
        _mark_dirty(DIRTY_RX_COUNT | DIRTY_BUFFER_USAGE);
    } else if (_history_replaying) {
        _mark_dirty(DIRTY_RX_VIEW);
    } else {
        _rx_count_from_vt100 = false;
        _mark_dirty(DIRTY_RX_VIEW | DIRTY_RX_COUNT | DIRTY_BUFFER_USAGE);
        if (now < _echo_until && _flush_timer->remainingTime() > detail::ECHO_FRAME_MS)
            _flush_timer->start(detail::ECHO_FRAME_MS);
    }

    if (_relay_server)
        _relay_server->relay_data(data, DataSource::RX, entry.wall_clock);
}

void MainWindow::_on_send_data(const QByteArray &data)
{
    if (_transmit(data, SendRecord::Sent))
        _last_sent_payload = data;
}

void MainWindow::_on_terminal_input(const QByteArray &data)
{
    _expect_echo();
    _transmit(data, SendRecord::TerminalKeys);
}

void MainWindow::_on_terminal_size_changed(int cols, int rows)
{
    _terminal_cols = cols;
    _terminal_rows = rows;
    if (auto *ssh = qobject_cast<SSHConnection *>(_link()))
        ssh->resize_pty(cols, rows);
}

namespace {

DataEntry sent_entry(const QByteArray &data, bool has_error)
{
    DataEntry entry;
    entry.data = data;
    entry.timestamp = monotonic_seconds();
    entry.wall_clock = wall_clock_seconds();
    entry.source = DataSource::TX;
    entry.has_error = has_error;
    return entry;
}

} // namespace

void MainWindow::_store_entry(const DataEntry &entry)
{
    if (entry.data.isEmpty())
        return;
    if (_import_holding) {
        _import_held.push_back(entry);
        return;
    }
    (entry.source == DataSource::RX ? _rx_buffer : _tx_buffer).append_raw(entry);
    _combined_buffer.append_raw(entry);
}

void MainWindow::_record_sent(const QByteArray &data, bool has_error)
{
    _store_entry(sent_entry(data, has_error));
    _last_stamp = std::max(_last_stamp, monotonic_seconds());
    _tx_count_from_vt100 = false;
    _mark_dirty(DIRTY_TX_VIEW | DIRTY_TX_COUNT |
                (_act_combined_view->isChecked() ? DIRTY_RX_VIEW : 0u));
    if (_relay_server)
        _relay_server->relay_data(data, DataSource::TX);
}

void MainWindow::_record_terminal_keys(const QByteArray &data, bool has_error)
{
    _vt100_tx_count += data.size();
    _tx_count_from_vt100 = true;
    _mark_dirty(DIRTY_TX_COUNT);
    _store_entry(sent_entry(data, has_error));
    _last_stamp = std::max(_last_stamp, monotonic_seconds());
    if (_relay_server)
        _relay_server->relay_data(data, DataSource::TX);
}

void MainWindow::_expect_echo()
{
    _echo_until = monotonic_seconds() + detail::ECHO_WAIT_MS / 1000.0;
    _terminal_view->expect_echo(_echo_until, detail::ECHO_FRAME_MS);
}

void MainWindow::_apply_delivery_limit(BaseConnection *link)
{
    link->set_delivery_limit(_terminal_mode == QLatin1String("vt100")
                                 ? detail::VT100_DELIVERY_LIMIT
                                 : detail::DeliveryCredit::LIMIT);
}

void MainWindow::_mark_dirty(unsigned flags)
{
    _dirty |= flags;
    if (!_flush_timer) {
        _flush_timer = new QTimer(this);
        _flush_timer->setSingleShot(true);
        connect(_flush_timer, &QTimer::timeout, this, &MainWindow::_flush_frame);
    }
    if (!_flush_timer->isActive())
        _flush_timer->start(detail::FRAME_MS);
}

void MainWindow::_flush_frame()
{
    const unsigned dirty = std::exchange(_dirty, 0u);
    if (dirty & DIRTY_RX_VIEW)
        _rx_view->refresh_data();
    if (dirty & DIRTY_TX_VIEW)
        _tx_view->refresh_data();
    if (dirty & DIRTY_RX_COUNT)
        _output_toolbar->update_rx_count(_rx_count_from_vt100 ? _vt100_rx_count
                                                              : _rx_buffer.rx_count());
    if (dirty & DIRTY_TX_COUNT)
        _output_toolbar->update_tx_count(_tx_count_from_vt100 ? _vt100_tx_count
                                                              : _tx_buffer.tx_count());
    if (dirty & DIRTY_BUFFER_USAGE)
        _update_buffer_usage();
}

// A counter set outright replaces what a pending flush would show.
void MainWindow::_show_rx_count(qint64 count)
{
    _dirty &= ~unsigned(DIRTY_RX_COUNT);
    _output_toolbar->update_rx_count(count);
}

void MainWindow::_show_tx_count(qint64 count)
{
    _dirty &= ~unsigned(DIRTY_TX_COUNT);
    _output_toolbar->update_tx_count(count);
}

} // namespace korvane
