// The send queue shared by every sender of the window.
//
// A small payload with nothing queued goes to the link at once, as one call.
// A larger one, or one arriving while another is going out, waits its turn
// and goes out from the event loop one slice a turn, so the window keeps
// painting and receiving meanwhile. The window never waits for the peer: a
// slice the link takes only in part resumes when the link says it can take
// more, and a payload that makes no progress for SEND_STALL_MS is given up.
// Each payload is recorded once, when it has gone out or failed, with
// has_error when not all of it reached the link. Modem-line commands
// accepted after a payload wait for it.

#include "ui/main_window.h"

#include "connection/relay_server.h"
#include "connection/serial_conn.h"
#include "connection/viewer_conn.h"
#include "connection/ws_conn.h"
#include "ui/connection_bar.h"
#include "ui/main_window_p.h"

#include <QTimer>

#include <algorithm>

namespace korvane {

qint64 MainWindow::_slice_bytes(BaseConnection *link, qint64 payload) const
{
    if (qobject_cast<SerialConnection *>(link)) {
        // 10 bits a byte on the line; a full kernel buffer must not decide.
        const qint64 per_second = std::max(_connection_bar->baudrate(), 1) / 10;
        return std::clamp<qint64>(per_second * detail::SEND_SLICE_MS / 1000, 1,
                                  detail::SEND_SLICE_BYTES);
    }
    // Each slice leaves as a message of its own: a payload the link can take
    // as one message is not cut into several. A larger one is cut anyway and
    // keeps the small slices, which show a slow peer's progress often.
    if (qobject_cast<WebSocketConnection *>(link)
        && payload <= WebSocketConnection::SEND_HOLD_BYTES)
        return std::max(payload, detail::SEND_SLICE_BYTES);
    return detail::SEND_SLICE_BYTES;
}

bool MainWindow::_transmit(const QByteArray &data, SendRecord record, std::function<void()> done)
{
    if (data.isEmpty()) {
        if (done)
            done();
        return true;
    }
    BaseConnection *link = _link();
    const bool echoed = qobject_cast<ViewerConnection *>(link) != nullptr;
    if (!link || !link->connected()) {
        // Nothing goes out, the bytes are still recorded, marked as not sent.
        _on_input_error(QStringLiteral("Not connected — data not sent."));
        _record_payload(data, record, true);
        if (done)
            done();
        return false;
    }
    qint64 taken = 0;
    if (_send_queue.empty() && data.size() <= _slice_bytes(link, data.size())) {
        taken = link->send_now(data);
        if (taken < 0 || taken >= data.size()) {
            _send_done_id = ++_send_next_id;
            if (!echoed)
                _record_payload(data, record, taken < data.size());
            if (done)
                done();
            return true;
        }
        // The rest waits for the link like any queued payload.
    } else if (!_send_queue.empty()
               && (_send_queued_bytes + data.size() > detail::SEND_QUEUE_MAX_BYTES
                   || qint64(_send_queue.size()) >= detail::SEND_QUEUE_MAX_JOBS)) {
        _on_input_error(QStringLiteral("Send queue full — data not sent."));
        if (!echoed)
            _record_payload(data, record, true);
        if (done)
            done();
        return false;
    }
    if (!_send_timer) {
        _send_timer = new QTimer(this);
        _send_timer->setSingleShot(true);
        _send_timer->setInterval(0);
        connect(_send_timer, &QTimer::timeout, this, &MainWindow::_send_slice);
        _send_stall_timer = new QTimer(this);
        _send_stall_timer->setSingleShot(true);
        _send_stall_timer->setInterval(BaseConnection::SEND_STALL_MS);
        connect(_send_stall_timer, &QTimer::timeout, this, &MainWindow::_on_send_stalled);
    }
    connect(link, &BaseConnection::writable, this, &MainWindow::_send_slice, Qt::UniqueConnection);
    if (_send_queue.empty())
        _send_stall_timer->start();
    _send_queue.push_back(SendJob{++_send_next_id, data, taken, record, link, echoed, std::move(done)});
    _send_queued_bytes += data.size();
    // A link that took part of it just now says when it can take more.
    if (taken == 0 && !_send_timer->isActive())
        _send_timer->start();
    return true;
}

void MainWindow::_send_slice()
{
    if (_send_queue.empty())
        return;
    BaseConnection *link = _link();
    SendJob &job = _send_queue.front();
    if (!link || link != job.link || !link->connected()) {
        _finish_send_job(false);
        _continue_sending();
        return;
    }
    const quint64 id = job.id;
    const qint64 n = std::min(_slice_bytes(link, job.data.size()), qint64(job.data.size()) - job.offset);
    const qint64 taken = link->send_now(QByteArrayView(job.data).sliced(job.offset, n));
    // The send may have run other code; the job is found again by its id.
    if (_send_queue.empty() || _send_queue.front().id != id) {
        _continue_sending();
        return;
    }
    SendJob &current = _send_queue.front();
    if (taken < 0) {
        _finish_send_job(false);
    } else {
        if (taken > 0) {
            current.offset += taken;
            _send_stall_timer->start();
        }
        if (current.offset >= current.data.size())
            _finish_send_job(true);
        else if (taken < n)
            return; // the link's `writable` resumes it, or the stall timer ends it
    }
    _continue_sending();
}

void MainWindow::_continue_sending()
{
    if (_send_queue.empty()) {
        if (_send_stall_timer)
            _send_stall_timer->stop();
        return;
    }
    if (!_send_timer->isActive())
        _send_timer->start();
}

void MainWindow::_on_send_stalled()
{
    if (_send_queue.empty())
        return;
    const SendJob &job = _send_queue.front();
    const quint64 id = job.id;
    if (job.link && job.link == _link())
        job.link->report_send_stall(job.offset, job.data.size());
    if (!_send_queue.empty() && _send_queue.front().id == id)
        _finish_send_job(false);
    _continue_sending();
}

void MainWindow::_finish_send_job(bool complete)
{
    SendJob job = std::move(_send_queue.front());
    _send_queue.pop_front();
    _send_queued_bytes -= job.data.size();
    _send_done_id = job.id;
    // The next payload's time without progress starts now.
    if (!_send_queue.empty())
        _send_stall_timer->start();
    if (!job.echoed)
        _record_payload(job.data, job.record, !complete);
    if (job.done)
        job.done();
    _update_relay_hold();
    // Commands held behind this payload may run now.
    if (!_cmd_queue.isEmpty() && !_cmd_wait_pending)
        _process_next_cmd();
}

// Viewers wait while the queue is nearly full, instead of having their
// requests refused: a file sent from a viewer to a slower device would lose
// its end.
void MainWindow::_update_relay_hold()
{
    if (_relay_server)
        _relay_server->hold_viewer_requests(_send_queued_bytes >= detail::RELAY_HOLD_BYTES
                                            || qint64(_send_queue.size()) >= detail::RELAY_HOLD_JOBS);
}

void MainWindow::_stop_sending()
{
    while (!_send_queue.empty())
        _finish_send_job(false);
    if (_send_stall_timer)
        _send_stall_timer->stop();
}

void MainWindow::_record_payload(const QByteArray &data, SendRecord record, bool has_error)
{
    if (record == SendRecord::TerminalKeys)
        _record_terminal_keys(data, has_error);
    else
        _record_sent(data, has_error);
}

// ---- XON/XOFF for the transfers that asked for it ---------------------------

void MainWindow::_hold_xonxoff(BaseConnection *link)
{
    if (_xonxoff_link != link) {
        _xonxoff_link = link;
        _xonxoff_holds = 0;
    }
    if (_xonxoff_holds++ == 0) {
        if (_xonxoff_off_timer)
            _xonxoff_off_timer->stop();
        link->set_xonxoff(true);
    }
}

void MainWindow::_release_xonxoff(BaseConnection *link)
{
    if (!link || link != _xonxoff_link || _xonxoff_holds == 0 || --_xonxoff_holds > 0)
        return;
    if (!_xonxoff_off_timer) {
        _xonxoff_off_timer = new QTimer(this);
        _xonxoff_off_timer->setInterval(detail::XONXOFF_DRAIN_POLL_MS);
        connect(_xonxoff_off_timer, &QTimer::timeout, this, &MainWindow::_check_xonxoff_off);
    }
    _xonxoff_last_pending = -1;
    _xonxoff_progress.start();
    _check_xonxoff_off();
}

void MainWindow::_check_xonxoff_off()
{
    BaseConnection *link = _xonxoff_link;
    if (_xonxoff_holds > 0 || !link || !link->connected()) {
        _xonxoff_off_timer->stop();
        return;
    }
    // Its last bytes may still wait in the port's output queue, held by the
    // device's XOFF; a queue that does not move for the stall time is let go.
    const qint64 pending = link->output_pending();
    if (pending != _xonxoff_last_pending) {
        _xonxoff_last_pending = pending;
        _xonxoff_progress.start();
    }
    if (pending > 0 && !_xonxoff_progress.hasExpired(BaseConnection::SEND_STALL_MS)) {
        if (!_xonxoff_off_timer->isActive())
            _xonxoff_off_timer->start();
        return;
    }
    _xonxoff_off_timer->stop();
    link->set_xonxoff(false);
}

} // namespace korvane
