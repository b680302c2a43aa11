// The send queue shared by every sender of the window.
//
// A small payload with nothing queued goes to the link at once, as one call.
// A larger one, or one arriving while another is going out, waits its turn
// and goes out from the event loop in slices of about SEND_SLICE_MS of line
// time (the slice size follows the rate the link really took), so the
// window keeps painting and receiving meanwhile. Each payload is recorded
// once, when it has gone out or failed, with has_error when not all of it
// reached the link. Modem-line commands accepted after a payload wait for it.

#include "ui/main_window.h"

#include "connection/serial_conn.h"
#include "connection/viewer_conn.h"
#include "ui/connection_bar.h"
#include "ui/main_window_p.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace korvane {

qint64 MainWindow::_first_slice_bytes(BaseConnection *link) const
{
    if (qobject_cast<SerialConnection *>(link)) {
        // 10 bits a byte on the line.
        const qint64 per_second = std::max(_connection_bar->baudrate(), 1) / 10;
        return std::clamp(per_second * detail::SEND_SLICE_MS / 1000, detail::SEND_SLICE_MIN,
                          detail::SEND_SLICE_START);
    }
    return detail::SEND_SLICE_START;
}

void MainWindow::_transmit(const QByteArray &data, SendRecord record, std::function<void()> done)
{
    if (data.isEmpty()) {
        if (done)
            done();
        return;
    }
    BaseConnection *link = _link();
    const bool echoed = qobject_cast<ViewerConnection *>(link) != nullptr;
    if (!link || !link->connected()) {
        // Nothing goes out, the bytes are still recorded, marked as not sent.
        _on_input_error(QStringLiteral("Not connected — data not sent."));
        _record_payload(data, record, true);
        if (done)
            done();
        return;
    }
    if (_send_queue.empty() && data.size() <= _first_slice_bytes(link)) {
        const int sent = link->send(data);
        _send_done_id = ++_send_next_id;
        if (!echoed)
            _record_payload(data, record, sent < data.size());
        if (done)
            done();
        return;
    }
    if (!_send_queue.empty() && _send_queued_bytes + data.size() > detail::SEND_QUEUE_MAX_BYTES) {
        _on_input_error(QStringLiteral("Send queue full — data not sent."));
        if (!echoed)
            _record_payload(data, record, true);
        if (done)
            done();
        return;
    }
    if (_send_queue.empty())
        _send_slice_bytes = _first_slice_bytes(link);
    _send_queue.push_back(SendJob{++_send_next_id, data, 0, record, link, echoed, std::move(done)});
    _send_queued_bytes += data.size();
    if (!_send_timer) {
        _send_timer = new QTimer(this);
        _send_timer->setSingleShot(true);
        _send_timer->setInterval(0);
        connect(_send_timer, &QTimer::timeout, this, &MainWindow::_send_slice);
    }
    if (!_send_timer->isActive())
        _send_timer->start();
}

void MainWindow::_send_slice()
{
    if (_send_queue.empty())
        return;
    BaseConnection *link = _link();
    SendJob &job = _send_queue.front();
    if (!link || link != job.link || !link->connected()) {
        _finish_send_job(false);
    } else {
        const quint64 id = job.id;
        const qint64 n = std::min(_send_slice_bytes, qint64(job.data.size()) - job.offset);
        QElapsedTimer clock;
        clock.start();
        const int sent = link->send(job.data.sliced(job.offset, n));
        const qint64 elapsed_us = std::max<qint64>(clock.nsecsElapsed() / 1000, 1);
        // The send may have run other code; the job is found again by its id.
        if (_send_queue.empty() || _send_queue.front().id != id)
            return;
        SendJob &current = _send_queue.front();
        current.offset += std::max(sent, 0);
        if (sent < n)
            _finish_send_job(false);
        else if (current.offset >= current.data.size())
            _finish_send_job(true);
        const qint64 fitting = qint64(double(std::max(sent, 1)) * detail::SEND_SLICE_MS * 1000.0 /
                                      double(elapsed_us));
        _send_slice_bytes = std::clamp(fitting, detail::SEND_SLICE_MIN, detail::SEND_SLICE_MAX);
    }
    if (!_send_queue.empty())
        _send_timer->start();
}

void MainWindow::_finish_send_job(bool complete)
{
    SendJob job = std::move(_send_queue.front());
    _send_queue.pop_front();
    _send_queued_bytes -= job.data.size();
    _send_done_id = job.id;
    if (!job.echoed)
        _record_payload(job.data, job.record, !complete);
    if (job.done)
        job.done();
    // Commands held behind this payload may run now.
    if (!_cmd_queue.isEmpty() && !_cmd_wait_pending)
        _process_next_cmd();
}

void MainWindow::_stop_sending()
{
    while (!_send_queue.empty())
        _finish_send_job(false);
}

void MainWindow::_record_payload(const QByteArray &data, SendRecord record, bool has_error)
{
    if (record == SendRecord::TerminalKeys)
        _record_terminal_keys(data, has_error);
    else
        _record_sent(data, has_error);
}

} // namespace korvane
