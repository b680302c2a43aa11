// The modem lines: the command queue of the "CMD" input type, run in order
// with single-shot waits that never block the window, and the direct DTR and
// RTS controls of the input area and of relay viewers, which act at once.
//
// The queue belongs to the link it was accepted on: it is dropped when that
// link goes (or one opens), so a line accepted with no link never finishes on
// a link opened during its wait. A command also waits for the payloads that
// were accepted for sending before it.

#include "ui/main_window.h"

#include "connection/base.h"

#include <QTimer>

#include <algorithm>
#include <limits>

namespace korvane {

void MainWindow::_execute_cmd(const QList<Command> &commands)
{
    const bool busy = !_cmd_queue.isEmpty() || _cmd_wait_pending;
    for (const Command &c : commands)
        _cmd_queue.append(QueuedCommand{c, _send_next_id});
    if (!busy)
        _process_next_cmd();
}

void MainWindow::_process_next_cmd()
{
    _cmd_wait_pending = false;
    while (!_cmd_queue.isEmpty()) {
        if (_cmd_queue.first().after_send > _send_done_id)
            return; // resumed when that payload has gone out
        const Command cmd = _cmd_queue.takeFirst().command;
        if (cmd.name == QLatin1String("dtr")) {
            if (BaseConnection *link = _link())
                link->set_dtr(cmd.value != 0);
        } else if (cmd.name == QLatin1String("rts")) {
            if (BaseConnection *link = _link())
                link->set_rts(cmd.value != 0);
        } else if (cmd.name == QLatin1String("wait")) {
            if (!_cmd_timer) {
                _cmd_timer = new QTimer(this);
                _cmd_timer->setSingleShot(true);
                connect(_cmd_timer, &QTimer::timeout, this, &MainWindow::_process_next_cmd);
            }
            // Beyond the timer's range the wait is clamped, never lost.
            const qint64 ms = std::clamp<qint64>(cmd.value, 0, std::numeric_limits<int>::max());
            _cmd_wait_pending = true;
            _cmd_timer->start(int(ms));
            return;
        }
    }
}

void MainWindow::_on_dtr_changed(bool state)
{
    if (BaseConnection *link = _link())
        link->set_dtr(state);
}

void MainWindow::_on_rts_changed(bool state)
{
    if (BaseConnection *link = _link())
        link->set_rts(state);
}

void MainWindow::_on_link_gone()
{
    _cmd_queue.clear();
    _cmd_wait_pending = false;
    if (_cmd_timer)
        _cmd_timer->stop();
    _stop_sending();
}

} // namespace korvane
