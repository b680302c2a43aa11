// Status and error reporting: timed messages, the untimed status text with
// its hand-back to the connection text, the buffer figure and the history
// position. Link errors also go to the standard error stream.

#include "ui/main_window.h"

#include "connection/base.h"
#include "ui/main_window_p.h"
#include "ui/status_bar.h"

#include <cstdio>

namespace korvane {

QString detail::escape_controls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString detail::server_status_part(int viewers)
{
    return QStringLiteral("  |  Server: %1 viewer(s)").arg(viewers);
}

void MainWindow::_on_connection_error(const QString &message)
{
    const QByteArray line =
        (QStringLiteral("[Korvane] connection error: ") + detail::escape_controls(message) +
         QLatin1Char('\n'))
            .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    _show_timed_message(QStringLiteral("Error: ") + message);
}

void MainWindow::_on_input_error(const QString &message)
{
    _show_timed_message(QStringLiteral("Input error: ") + message);
}

void MainWindow::_on_input_info(const QString &message)
{
    _show_timed_message(message);
}

void MainWindow::_show_timed_message(const QString &text)
{
    _timed_message = text;
    _status_bar->showMessage(text, detail::STATUS_MESSAGE_MS);
}

// The bar drops a timed message when its time is up, and any message that
// replaced it differs from it.
bool MainWindow::_timed_message_showing() const
{
    return !_timed_message.isEmpty() && _status_bar->currentMessage() == _timed_message;
}

// A progress text that ends hands the bar back, but leaves a report made
// meanwhile its time.
void MainWindow::_end_progress_text()
{
    if (_timed_message_showing())
        _update_status_text();
    else
        _set_status_text(QString());
}

// Only the received buffer is shown, in every view mode.
void MainWindow::_update_buffer_usage()
{
    _status_bar->update_buffer_usage(_rx_buffer.total_bytes(), _rx_buffer.max_bytes());
}

// With no open link the label keeps the "Not connected" set when it closed.
void MainWindow::_update_status_text()
{
    if (!_connection || !_connection->connected())
        return;
    QString text = _connection->connection_info();
    if (_relay_server)
        text += detail::server_status_part(_relay_viewer_count());
    _status_bar->update_connection(true, text);
}

void MainWindow::_set_status_text(const QString &text)
{
    if (!text.isEmpty()) {
        _status_bar->showMessage(text);
        return;
    }
    _status_bar->clearMessage();
    _update_status_text();
}

void MainWindow::_on_history_changed(qint64 pos, qint64 total)
{
    _status_bar->update_history(pos, total);
}

} // namespace korvane
