// The life of the window's one link: building it from the connection bar,
// opening it on a worker thread, what opening and closing change, the
// focus-loss disconnect and the shutdown on close.
//
// While its connect runs, the connection belongs to the worker: every other
// caller sees no link (_link()), a disconnect asked for meanwhile is held
// until the result arrives, and the link's own state reports are taken from
// the connection itself once the worker is done, whatever order its queued
// signals arrived in.

#include "ui/main_window.h"

#include "connection/serial_conn.h"
#include "connection/ssh_conn.h"
#include "connection/tcp_conn.h"
#include "connection/udp_conn.h"
#include "connection/viewer_conn.h"
#include "connection/ws_conn.h"
#include "ui/connection_bar.h"
#include "ui/data_view.h"
#include "ui/main_window_p.h"
#include "ui/output_toolbar.h"
#include "ui/status_bar.h"
#include "ui/terminal_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>

#include <exception>
#include <memory>

namespace korvane {

void detail::ConnectWorker::run()
{
    bool ok = false;
    try {
        ok = _conn->connect_();
    } catch (const std::exception &e) {
        emit _conn->error_occurred(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        emit _conn->error_occurred(QStringLiteral("Unknown error"));
    }
    emit finished_ok(ok);
}

namespace {

// A connection of the chosen type, set from the bar; null for an unknown type.
std::unique_ptr<BaseConnection> build_connection(const QString &type, const ConnectionBar &bar)
{
    if (type == QLatin1String("Serial")) {
        auto c = std::make_unique<SerialConnection>();
        c->set_port(bar.port());
        c->set_baudrate(bar.baudrate());
        c->set_databits(bar.databits());
        c->set_stopbits(bar.stopbits());
        c->set_parity(bar.parity());
        c->set_flow_control_cts(bar.flow_control_cts());
        return c;
    }
    if (type == QLatin1String("TCP")) {
        auto c = std::make_unique<TCPConnection>();
        c->set_host(bar.tcp_host());
        c->set_port(bar.tcp_port());
        return c;
    }
    if (type == QLatin1String("UDP")) {
        auto c = std::make_unique<UDPConnection>();
        c->set_host(bar.udp_host());
        c->set_port(bar.udp_port());
        return c;
    }
    if (type == QLatin1String("WS")) {
        auto c = std::make_unique<WebSocketConnection>();
        c->set_host(bar.ws_host());
        c->set_port(bar.ws_port());
        c->set_path(bar.ws_path());
        return c;
    }
    if (type == QLatin1String("WSS")) {
        auto c = std::make_unique<WebSocketConnection>();
        c->set_secure(true);
        c->set_verify_cert(!bar.wss_allow_self_signed());
        c->set_host(bar.wss_host());
        c->set_port(bar.wss_port());
        c->set_path(bar.wss_path());
        return c;
    }
    if (type == QLatin1String("SSH")) {
        auto c = std::make_unique<SSHConnection>();
        c->set_host(bar.ssh_host());
        c->set_port(bar.ssh_port());
        c->set_username(bar.ssh_username());
        c->set_password(bar.ssh_password());
        return c;
    }
    if (type == QLatin1String("Client")) {
        auto c = std::make_unique<ViewerConnection>();
        c->set_host(bar.viewer_host());
        c->set_port(bar.viewer_port());
        return c;
    }
    return nullptr;
}

// A connect still running when the window closed: once its worker ends, the
// link it may have opened is closed and both objects are deleted, here on
// the interface thread. Nothing of the window is touched any more.
void hand_to_reaper(detail::ConnectWorker *worker, BaseConnection *conn)
{
    QObject::disconnect(worker, nullptr, nullptr, nullptr);
    QObject::disconnect(conn, nullptr, nullptr, nullptr);
    worker->setParent(nullptr);
    conn->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, [worker, conn] {
        conn->disconnect_();
        delete conn;
        worker->deleteLater();
    });
}

} // namespace

BaseConnection *MainWindow::_link() const
{
    return _connect_worker ? nullptr : _connection;
}

void MainWindow::_on_connect_requested()
{
    // One link at a time: refused while one is opening or open.
    if (_connect_worker || _connection)
        return;
    std::unique_ptr<BaseConnection> built =
        build_connection(_connection_bar->connection_type(), *_connection_bar);
    if (!built)
        return;
    BaseConnection *conn = built.release();
    conn->setParent(this);

    // Reports of a link the window no longer holds are dropped.
    const QPointer<BaseConnection> guard(conn);
    connect(conn, &BaseConnection::data_received, this,
            [this, guard](const QByteArray &data, double timestamp) {
                if (guard == _connection)
                    _on_data_received(data, timestamp);
            });
    connect(conn, &BaseConnection::connection_changed, this, [this, guard](bool connected) {
        if (guard == _connection)
            _on_connection_changed(connected);
    });
    connect(conn, &BaseConnection::error_occurred, this, &MainWindow::_on_connection_error);
    connect(conn, &BaseConnection::status_lines_changed, _output_toolbar,
            &OutputToolbar::update_status_lines);
    if (auto *viewer = qobject_cast<ViewerConnection *>(conn)) {
        connect(viewer, &ViewerConnection::tx_data_received, this,
                &MainWindow::_on_viewer_tx_received);
        connect(viewer, &ViewerConnection::history_started, this,
                &MainWindow::_on_viewer_history_started);
        connect(viewer, &ViewerConnection::history_ended, this,
                &MainWindow::_on_viewer_history_ended);
        connect(viewer, &ViewerConnection::history_progress, this,
                &MainWindow::_on_viewer_history_progress);
        connect(viewer, &ViewerConnection::remote_clear, this,
                &MainWindow::_on_viewer_remote_clear);
    }
    _apply_delivery_limit(conn); // before the connect starts its reader
    conn->set_held(_import_holding);
    _connection = conn;
    _disconnect_held = false;
    _connection_bar->set_connecting_state(true);

    auto *worker = new detail::ConnectWorker(conn, this);
    _connect_worker = worker;
    connect(worker, &detail::ConnectWorker::finished_ok, this, &MainWindow::_on_connect_finished);
    // Deleted once its thread is over, never while still inside run.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void MainWindow::_on_connect_finished(bool)
{
    if (!_connect_worker)
        return; // a worker the close has let go
    _connect_worker = nullptr;
    // The link's own state decides, not the order its reports arrived in.
    if (_connection && _connection->connected()) {
        _on_connection_changed(true);
        _connection_bar->set_connecting_state(false);
        if (_disconnect_held) {
            _disconnect_held = false;
            _on_disconnect_requested();
        }
        return;
    }
    _disconnect_held = false;
    _connection_bar->set_connecting_state(false);
    if (_connection) {
        // A relay started for a serial link that did not open goes with it.
        if (_relay_server)
            _stop_relay_server();
        _release_connection();
        _on_link_gone();
    }
}

void MainWindow::_on_disconnect_requested()
{
    if (!_connection)
        return;
    if (_connect_worker) {
        _disconnect_held = true; // carried out when the connect's result arrives
        return;
    }
    _connection->disconnect_();
}

void MainWindow::_on_connection_changed(bool connected)
{
    if (_connect_worker)
        return; // taken from the link itself when the connect's result arrives
    const bool open = connected && _connection && _connection->connected();
    if (open) {
        _apply_delivery_limit(_connection); // the mode may have changed while it opened
        _connection_bar->set_connected_state(true);
        _status_bar->update_connection(true, _connection->connection_info());
        if (_terminal_mode == QLatin1String("vt100"))
            _terminal_view->setFocus();
        if (_connection_bar->server_enabled() && qobject_cast<SerialConnection *>(_connection))
            _start_relay_server();
        // Also when the relay already ran, started while the link was opening.
        _update_status_text();
        if (auto *ssh = qobject_cast<SSHConnection *>(_connection);
            ssh && _terminal_mode == QLatin1String("vt100"))
            ssh->resize_pty(_terminal_cols, _terminal_rows);
        // Commands accepted before this link existed never run on it.
        _on_link_gone();
        return;
    }

    // Chunks the link read before it closed are passed on first.
    if (_connection) {
        QCoreApplication::sendPostedEvents(_connection, QEvent::MetaCall);
        if (_connection)
            _connection->flush_pending();
    }
    _connection_bar->set_connected_state(false);
    _status_bar->update_connection(false, QString());
    if (_history_replaying) {
        // No end of the replay will come: what did arrive is counted as its
        // end would, and its progress text goes unless something replaced it.
        _end_history_replay();
        if (_status_bar->currentMessage().startsWith(QLatin1String("Receiving buffer")))
            _status_bar->clearMessage();
    } else {
        _rx_view->set_batch_mode(false);
        _tx_view->set_batch_mode(false);
    }
    _stop_relay_server();
    _release_connection();
    _on_link_gone();
}

void MainWindow::_release_connection()
{
    BaseConnection *conn = _connection;
    if (!conn)
        return;
    QCoreApplication::sendPostedEvents(conn, QEvent::MetaCall);
    conn->flush_pending();
    _connection = nullptr;
    QObject::disconnect(conn, nullptr, this, nullptr);
    QObject::disconnect(conn, nullptr, _output_toolbar, nullptr);
    _output_toolbar->update_status_lines({});
    conn->deleteLater();
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && _act_focus_loss_disconnect &&
        _act_focus_loss_disconnect->isChecked()) {
        if (!isActiveWindow()) {
            // Only when the application itself lost activation: an own
            // dialog (a file chooser, a message box) taking it is no loss.
            if (_connection && !QApplication::activeWindow() &&
                !QApplication::activeModalWidget()) {
                _focus_loss_disconnected = true;
                _on_disconnect_requested();
            }
        } else if (_focus_loss_disconnected) {
            _focus_loss_disconnected = false;
            if (_disconnect_held)
                _disconnect_held = false; // back before the connect finished: keep it
            else
                _on_connect_requested();
        }
    }
    QMainWindow::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    _shutdown();
    QMainWindow::closeEvent(event);
}

void MainWindow::_shutdown()
{
    if (auto *worker = static_cast<detail::ConnectWorker *>(_connect_worker)) {
        _connect_worker = nullptr;
        _disconnect_held = false;
        if (!worker->wait(QDeadlineTimer(detail::CLOSE_CONNECT_WAIT_MS))) {
            // Still blocked in its connect: it and its link leave the window.
            if (_relay_server)
                _stop_relay_server();
            BaseConnection *conn = _connection;
            _connection = nullptr;
            _output_toolbar->update_status_lines({});
            hand_to_reaper(worker, conn);
        } else {
            // Over; its queued result must not reach the window any more.
            QObject::disconnect(worker, &detail::ConnectWorker::finished_ok, this, nullptr);
        }
    }
    _stop_relay_server();
    if (_connection) {
        _connection->disconnect_();
        _release_connection(); // a link that was not open reports nothing
    }
    _on_link_gone();
    _stop_file_writes();
    _stop_session_import();
}

} // namespace korvane
