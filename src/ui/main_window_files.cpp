// Sequences, files and repeated sending; the saved output file; session
// export and import.
//
// Every send goes through the send queue, so a large file leaves in slices
// while the window keeps painting. Saved output and exports are written from
// a buffer snapshot by a thread of their own (a pipe as the target may wait
// for its reader). An import reads the file on a thread of its own, twice,
// line by line: once to check the encoding before anything is touched, then
// to parse the lines; the window then fills the buffers a slice at a time.

#include "ui/main_window.h"

#include "connection/base.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/file_sink.h"
#include "core/saved_output.h"
#include "core/session_file.h"
#include "core/utf8_text.h"
#include "ui/autosend_dialog.h"
#include "ui/data_view.h"
#include "ui/file_chooser.h"
#include "ui/input_area.h"
#include "ui/main_window_p.h"
#include "ui/send_file_dialog.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace korvane {

namespace {

const QString NOT_CONNECTED_FILE = QStringLiteral("Not connected — file not sent.");
const QString SEND_FILE_ERROR = QStringLiteral("Send File Error");
const QString SESSION_FILTER = QStringLiteral("Session Files (*.jsonl);;All Files (*)");
constexpr qint64 READ_BLOCK = 1024 * 1024;
constexpr qsizetype WRITE_BLOCK = 1024 * 1024;

// The whole file, for sending. Only regular files up to the limit: a pipe
// or device would never end, a huge file would exhaust memory.
QByteArray read_file_to_send(const QString &path)
{
    auto fail = [&](const QString &reason) {
        return FileError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
    };
    const QFileInfo info(path);
    if (!info.exists())
        throw fail(QStringLiteral("No such file or directory"));
    if (!info.isFile())
        throw fail(QStringLiteral("not a regular file"));
    const QString too_large =
        QStringLiteral("larger than %1 MiB").arg(detail::MAX_SEND_FILE_BYTES / (1024 * 1024));
    if (info.size() > detail::MAX_SEND_FILE_BYTES)
        throw fail(too_large);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fail(file.errorString());
    // Block by block: one read of the limit would reserve the whole limit,
    // and the payload kept for autosend would hold it however small the file.
    QByteArray data;
    data.reserve(info.size());
    while (data.size() <= detail::MAX_SEND_FILE_BYTES) {
        const QByteArray block = file.read(READ_BLOCK);
        if (file.error() != QFileDevice::NoError)
            throw fail(file.errorString());
        if (block.isEmpty())
            break;
        data.append(block);
    }
    if (data.size() > detail::MAX_SEND_FILE_BYTES)
        throw fail(too_large);
    // The file may have shrunk while it was read.
    if (data.capacity() - data.size() > READ_BLOCK)
        data.squeeze();
    return data;
}

// Writes each entry of `snapshot` as `append` puts it into a block, a block
// at a time.
template <class Append>
void write_entries(FileSink &sink, const DataSnapshot &snapshot, Append append)
{
    QByteArray out;
    for (qsizetype i = 0; i < snapshot.size(); ++i) {
        append(out, snapshot.entry(i));
        if (out.size() >= WRITE_BLOCK) {
            sink.write(out);
            out.clear();
        }
    }
    sink.write(out);
}

} // namespace

QString detail::directory_part(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    QString dir = path.left(slash);
    while (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir.isEmpty() ? QStringLiteral("/") : dir;
}

detail::FileWriteJob::FileWriteJob(QString path, Body body, QObject *parent)
    : QThread(parent), _path(std::move(path)), _body(std::move(body))
{
}

void detail::FileWriteJob::run()
{
    try {
        FileSink sink(_path, &cancel, &written);
        sink.open();
        _body(sink);
        sink.commit();
    } catch (const MessageError &e) {
        _error = e.message();
    } catch (const std::exception &e) {
        _error = QStringLiteral("Cannot write %1: %2").arg(_path, QString::fromLocal8Bit(e.what()));
    }
}

// ---- sending ---------------------------------------------------------------

void MainWindow::_on_send_sequence(const QString &sequence_str)
{
    QByteArray data;
    try {
        data = parse_mixed_format(sequence_str, QStringLiteral("ASC"));
    } catch (const ValueError &) {
        return;
    }
    if (data.isEmpty())
        return;
    if (_transmit(data, SendRecord::Sent))
        _last_sent_payload = data;
}

void MainWindow::_on_insert_sequence_to_input(const QString &sequence_str)
{
    _input_area->set_input_text(sequence_str);
    _input_area->focus_input();
}

void MainWindow::_send_file(const QString &path)
{
    BaseConnection *link = _link();
    if (!link || !link->connected()) {
        _on_input_error(NOT_CONNECTED_FILE);
        return;
    }
    QByteArray data;
    try {
        data = read_file_to_send(path);
    } catch (const FileError &e) {
        // A repeated send would open one more box per repetition.
        if (_autosend_dialog)
            _autosend_dialog->stop();
        QMessageBox::warning(this, SEND_FILE_ERROR, e.message());
        return;
    }
    if (data.isEmpty())
        return;
    if (_transmit(data, SendRecord::Sent))
        _last_sent_payload = data;
}

void MainWindow::_on_send_file_dialog()
{
    BaseConnection *link = _link();
    if (!link || !link->connected()) {
        QMessageBox::information(this, QStringLiteral("Send File"), QStringLiteral("Not connected."));
        return;
    }
    QPointer<SendFileDialog> dialog = new SendFileDialog(this);
    const int result = dialog->exec();
    if (!dialog)
        return;
    const QString path = dialog->file_path();
    const bool binary = dialog->binary();
    const bool xonxoff = dialog->xonxoff();
    delete dialog;
    if (result != QDialog::Accepted || path.isEmpty())
        return;

    QByteArray data;
    try {
        data = read_file_to_send(path);
        if (!binary)
            data = text_file_to_crlf(data);
    } catch (const FileError &e) {
        QMessageBox::warning(this, SEND_FILE_ERROR, e.message());
        return;
    }
    if (data.isEmpty())
        return;
    // The link may have closed while the dialog was open.
    link = _link();
    if (!link || !link->connected()) {
        _on_input_error(NOT_CONNECTED_FILE);
        return;
    }
    std::function<void()> done;
    if (xonxoff) {
        _hold_xonxoff(link);
        // Released once the whole payload went out (or failed).
        done = [this, guard = QPointer<BaseConnection>(link)] { _release_xonxoff(guard); };
    }
    if (_transmit(data, SendRecord::Sent, std::move(done)))
        _last_sent_payload = data;
}

void MainWindow::_on_autosend_requested()
{
    auto *dialog = new AutosendDialog(_config.autosend_delay, _config.autosend_repetitions, this);
    _autosend_dialog = dialog;
    connect(dialog, &AutosendDialog::send_triggered, this, &MainWindow::_on_autosend_trigger);
    connect(dialog, &AutosendDialog::send_file_triggered, this, [this](const QString &path) {
        if (!_autosend_held())
            _send_file(path);
    });
    dialog->exec();
    _config.autosend_delay = dialog->delay();
    _config.autosend_repetitions = dialog->repetitions();
    _autosend_dialog = nullptr;
    dialog->deleteLater();
}

void MainWindow::_on_autosend_trigger()
{
    if (!_last_sent_payload.isEmpty() && _link() && !_autosend_held())
        _on_send_data(_last_sent_payload);
}

// A repetition waits while the link has not taken what went before it, so
// a link slower than the repetitions is never handed a backlog that goes on
// long after Stop.
bool MainWindow::_autosend_held()
{
    if (_send_queue.empty() || !_autosend_dialog)
        return false;
    _autosend_dialog->hold_tick();
    return true;
}

// ---- files written off the interface thread --------------------------------

void MainWindow::_start_file_write(const QString &path, const QString &error_title,
                                   detail::FileWriteJob::Body body)
{
    auto *job = new detail::FileWriteJob(path, std::move(body));
    _file_writes.push_back(job);
    connect(job, &QThread::finished, this, [this, job, error_title] {
        _file_writes.erase(std::find(_file_writes.begin(), _file_writes.end(), job));
        job->wait();
        const QString error = job->error();
        delete job;
        if (!error.isEmpty())
            QMessageBox::warning(this, error_title, error);
    });
    job->start();
}

// A save still going out when the window closes is let finish, so a slow
// device or volume does not get a cut file; one that has made no progress
// for a while (a pipe nobody reads, a hung volume) is given up. The window
// goes at once rather than stand frozen meanwhile.
void MainWindow::_stop_file_writes()
{
    for (detail::FileWriteJob *job : std::exchange(_file_writes, {})) {
        QObject::disconnect(job, nullptr, this, nullptr);
        qint64 seen = job->written.load();
        QDeadlineTimer stalled(detail::CLOSE_CONNECT_WAIT_MS);
        while (!job->wait(QDeadlineTimer(50))) {
            if (isVisible())
                hide();
            if (const qint64 now = job->written.load(); now != seen) {
                seen = now;
                stalled.setRemainingTime(detail::CLOSE_CONNECT_WAIT_MS);
            } else if (stalled.hasExpired()) {
                break;
            }
        }
        job->cancel = true;
        reap_thread(std::unique_ptr<QThread>(job), detail::CLOSE_CONNECT_WAIT_MS);
    }
}

// ---- saved output ----------------------------------------------------------

void MainWindow::_save_output()
{
    const QString path = choose_file({FileChooserKind::Save, this, QStringLiteral("Save Output"),
                                      _config.save_output_location_dir,
                                      QStringLiteral("Binary Files (*.bin);;Text Files "
                                                     "(*.txt);;All Files (*)")});
    if (path.isEmpty())
        return;
    _config.save_output_location_dir = detail::directory_part(path);
    const bool raw = saved_output_is_raw(_config.save_format, _config.save_timestamps);
    const bool timestamps = _config.save_timestamps;
    const QByteArray separator = _config.save_separator.toUtf8();
    _complete_import_fill();
    const DataSnapshot snapshot = _rx_buffer.snapshot();
    _start_file_write(path, QStringLiteral("Save Error"), [=](FileSink &sink) {
        write_entries(sink, snapshot, [&](QByteArray &out, const DataEntry &entry) {
            if (raw)
                out.append(entry.data);
            else
                append_saved_output_line(out, entry, timestamps, separator);
        });
    });
}

// ---- session export and import ---------------------------------------------

void MainWindow::_export_session()
{
    const QString path =
        choose_file({FileChooserKind::Save, this, QStringLiteral("Export Session"),
                     _config.save_output_location_dir, SESSION_FILTER});
    if (path.isEmpty())
        return;
    _config.save_output_location_dir = detail::directory_part(path);
    _complete_import_fill();
    const DataSnapshot snapshot = _combined_buffer.snapshot();
    _start_file_write(path, QStringLiteral("Export Error"), [snapshot](FileSink &sink) {
        write_entries(sink, snapshot, [](QByteArray &out, const DataEntry &entry) {
            append_session_line(out, entry);
        });
    });
}

namespace {

// Checks the whole file for UTF-8 before anything is touched; throws
// FileError. `done` counts the bytes read.
void check_session_file(QFile &file, const std::atomic<bool> &cancel, const std::function<void(qint64)> &done)
{
    const QString path = file.fileName();
    if (!QFileInfo(path).isFile())
        throw FileError(QStringLiteral("Cannot read %1: %2")
                            .arg(path, QFileInfo::exists(path)
                                           ? QStringLiteral("not a regular file")
                                           : QStringLiteral("No such file or directory")));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    Utf8Validator utf8;
    qint64 read = 0;
    while (!file.atEnd() && !cancel) {
        const QByteArray block = file.read(READ_BLOCK);
        if (file.error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (block.isEmpty())
            break;
        utf8.feed(block);
        done(read += block.size());
    }
    if (!utf8.finish())
        throw FileError(QStringLiteral("%1 is not valid UTF-8 (byte %2)")
                            .arg(path)
                            .arg(utf8.error_offset()));
    if (!file.seek(0))
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
}

// Entries stored per look at the clock while an import fills the buffers;
// a slice ends once it has taken IMPORT_SLICE_MS.
constexpr size_t IMPORT_CLOCK_STRIDE = 256;
constexpr qint64 IMPORT_SLICE_MS = 15;
constexpr int IMPORT_PROGRESS_MS = 100;
// The reading is this share of the progress shown, the filling the rest.
constexpr int IMPORT_READ_PERCENT = 90;
constexpr qint64 MAX_IMPORT_RESERVE = qint64(256) * 1024 * 1024;

} // namespace

detail::SessionImportJob::SessionImportJob(QString path, double time_base, QObject *parent)
    : QThread(parent), _path(std::move(path)), _time_base(time_base)
{
}

void detail::SessionImportJob::run()
{
    try {
        read();
    } catch (const MessageError &e) {
        _file_error = e.message();
    } catch (const std::exception &e) {
        _file_error = QStringLiteral("Cannot read %1: %2").arg(_path, QString::fromLocal8Bit(e.what()));
    }
}

void detail::SessionImportJob::read()
{
    QFile file(_path);
    const qint64 size = std::max<qint64>(1, QFileInfo(_path).size());
    // Two hex digits a byte: room for every entry's bytes at once, so the
    // store never moves while it grows (pages not written take no memory).
    _bytes.reserve(std::min(size / 2, MAX_IMPORT_RESERVE));
    // Checking and parsing read the file once each.
    auto report = [&](qint64 pass, qint64 bytes) {
        percent = int(std::min<qint64>(100, (pass * size + bytes) * 100 / (2 * size)));
    };
    check_session_file(file, cancel, [&](qint64 bytes) { report(0, bytes); });

    std::optional<double> first_wall;
    qint64 line_no = 0;
    auto take_line = [&](QByteArrayView bytes) {
        ++line_no;
        try {
            const std::optional<SessionRecord> rec = parse_session_line(decode_utf8(bytes));
            if (!rec)
                return true;
            if (!first_wall)
                first_wall = rec->wall_clock;
            if (rec->data.isEmpty())
                return true; // stores nothing, as an append of no bytes
            _bytes.append(rec->data);
            _entries.push_back({_bytes.size(), rec->wall_clock, _time_base + (rec->wall_clock - *first_wall),
                                rec->source, rec->has_error});
            return true;
        } catch (const ValueError &e) {
            _line_error = QStringLiteral("Line %1: %2").arg(line_no).arg(e.message());
            return false;
        }
    };
    LineSplitter lines;
    bool going = true;
    qint64 parsed = 0;
    while (going && !cancel && !file.atEnd()) {
        const QByteArray block = file.read(READ_BLOCK);
        if (file.error() != QFileDevice::NoError)
            throw FileError(QStringLiteral("Cannot read %1: %2").arg(_path, file.errorString()));
        if (block.isEmpty())
            break;
        going = lines.feed(block, take_line);
        report(1, parsed += block.size());
    }
    if (going && !cancel)
        lines.finish(take_line);
}

void MainWindow::_import_session()
{
    if (_import_job)
        return; // one import at a time
    const QString path =
        choose_file({FileChooserKind::Open, this, QStringLiteral("Import Session"),
                     _config.save_output_location_dir, SESSION_FILTER});
    if (path.isEmpty())
        return;
    _config.save_output_location_dir = detail::directory_part(path);

    // The time base: imported chunks keep their spacing, anchored now.
    auto *job = new detail::SessionImportJob(path, monotonic_seconds());
    _import_job = job;
    _import_filled = 0;
    _act_import_session->setEnabled(false);
    if (!_import_timer) {
        _import_timer = new QTimer(this);
        _import_timer->setInterval(IMPORT_PROGRESS_MS);
        connect(_import_timer, &QTimer::timeout, this, [this] {
            if (_import_job)
                _show_import_progress(_import_job->percent * IMPORT_READ_PERCENT / 100);
        });
    }
    _show_import_progress(0);
    _import_timer->start();
    connect(job, &QThread::finished, this, &MainWindow::_on_import_read);
    job->start();
}

// The progress steps come every few milliseconds: a report made meanwhile
// (a link error, an input error) keeps the bar for its whole time.
void MainWindow::_show_import_progress(int percent)
{
    if (!_timed_message_showing())
        _set_status_text(QStringLiteral("Importing session... %1 %").arg(percent));
}

void MainWindow::_on_import_read()
{
    detail::SessionImportJob *job = _import_job;
    if (!job)
        return;
    job->wait();
    _import_timer->stop();
    if (!job->file_error().isEmpty()) {
        // The file could not be read whole, or is not UTF-8: nothing changes.
        const QString error = job->file_error();
        _end_import();
        QMessageBox::warning(this, QStringLiteral("Import Error"), error);
        return;
    }

    _rx_buffer.clear();
    _tx_buffer.clear();
    _combined_buffer.clear();
    // What arrives or is sent from here on came after the imported session.
    _hold_for_import(true);
    _rx_view->refresh_data();
    _tx_view->refresh_data();
    _rx_view->set_batch_mode(true);
    _tx_view->set_batch_mode(true);
    _fill_import_slice();
}

// The caps stay in force: trimming as the entries arrive keeps the same
// newest part of each buffer as trimming once at the end would. Between
// slices the window paints and takes input.
void MainWindow::_fill_import_slice()
{
    detail::SessionImportJob *job = _import_job;
    // A turn asked for by an import that a save completed early finds no
    // fill going on; a later import's job may still be reading.
    if (!job || !_import_holding)
        return;
    const bool done = _fill_import_entries(true);
    _show_import_progress(IMPORT_READ_PERCENT +
                          int(qint64(_import_filled) * (100 - IMPORT_READ_PERCENT) /
                              qint64(std::max<size_t>(1, job->entries().size()))));
    // The views' one rebuild at the end gets a turn of its own.
    QTimer::singleShot(0, this, done ? &MainWindow::_finish_import : &MainWindow::_fill_import_slice);
}

// Stores the job's entries from _import_filled on, for one slice or all of
// them; true once none is left.
bool MainWindow::_fill_import_entries(bool slice)
{
    const std::deque<detail::SessionImportJob::Entry> &entries = _import_job->entries();
    const char *bytes = _import_job->bytes().constData();
    QElapsedTimer clock;
    clock.start();
    size_t i = _import_filled;
    while (i < entries.size()) {
        const qint64 start = i == 0 ? 0 : entries[i - 1].end;
        const detail::SessionImportJob::Entry &e = entries[i];
        if (e.source == DataSource::RX ? _import_cleared_rx : _import_cleared_tx) {
            ++i;
            continue;
        }
        DataEntry entry;
        // Stored by copy: the job's bytes need not outlive the append.
        entry.data = QByteArray::fromRawData(bytes + start, e.end - start);
        entry.wall_clock = e.wall_clock;
        entry.timestamp = e.timestamp;
        entry.source = e.source;
        entry.has_error = e.has_error;
        _combined_buffer.append_raw(entry);
        (entry.source == DataSource::RX ? _rx_buffer : _tx_buffer).append_raw(entry);
        ++i;
        if (slice && i % IMPORT_CLOCK_STRIDE == 0 && clock.elapsed() >= IMPORT_SLICE_MS)
            break;
    }
    _import_filled = i;
    return i >= entries.size();
}

// A save or an export asked for while the import fills the buffers takes
// the whole imported session: the rest is stored at once first.
void MainWindow::_complete_import_fill()
{
    if (!_import_holding || !_import_job)
        return;
    _fill_import_entries(false);
    _finish_import();
}

void MainWindow::_finish_import()
{
    detail::SessionImportJob *job = _import_job;
    if (!job || !_import_holding)
        return;
    const QString error = job->line_error();
    _hold_for_import(false);
    {
        // Each view builds its lines once, whatever the steps below ask for.
        const DataView::DeferredRebuildScope rx_scope(*_rx_view);
        const DataView::DeferredRebuildScope tx_scope(*_tx_view);
        if (error.isEmpty()) {
            if (!_act_combined_view->isChecked())
                _act_combined_view->setChecked(true);
            else
                _rx_view->set_buffer(&_combined_buffer);
        }
        _rx_view->set_batch_mode(false);
        _tx_view->set_batch_mode(false);
    }
    // Also after a bad line: the counters and the buffer figure match what
    // the buffers now hold.
    _show_rx_count(_rx_buffer.rx_count());
    _show_tx_count(_tx_buffer.tx_count());
    _rx_count_from_vt100 = false;
    _tx_count_from_vt100 = false;
    _dirty &= ~unsigned(DIRTY_BUFFER_USAGE);
    _update_buffer_usage();
    _end_import();
    if (!error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("Import Error"), error);
}

void MainWindow::_hold_for_import(bool on)
{
    _import_holding = on;
    if (!on) {
        for (const DataEntry &entry : std::exchange(_import_held, {}))
            _store_entry(entry);
    }
    if (_connection)
        _connection->set_held(on);
}

void MainWindow::_end_import()
{
    delete std::exchange(_import_job, nullptr);
    _import_filled = 0;
    _import_cleared_rx = _import_cleared_tx = false;
    _act_import_session->setEnabled(true);
    _end_progress_text();
}

void MainWindow::_stop_session_import()
{
    if (_import_timer)
        _import_timer->stop();
    _hold_for_import(false);
    _import_cleared_rx = _import_cleared_tx = false;
    detail::SessionImportJob *job = std::exchange(_import_job, nullptr);
    if (!job)
        return;
    job->cancel = true;
    QObject::disconnect(job, nullptr, this, nullptr);
    reap_thread(std::unique_ptr<QThread>(job), detail::CLOSE_CONNECT_WAIT_MS);
}

} // namespace korvane
