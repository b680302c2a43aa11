#pragma once

// What the files of MainWindow share; not for other users of the window.

#include "core/data_buffer.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QThread>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <functional>

namespace korvane {
class BaseConnection;
class FileSink;
}

namespace korvane::detail {

// Runs one link's blocking connect_ off the interface thread and reports the
// outcome; its last act. The window deletes it once its thread has finished.
class ConnectWorker : public QThread {
    Q_OBJECT

public:
    explicit ConnectWorker(BaseConnection *conn, QObject *parent = nullptr)
        : QThread(parent), _conn(conn)
    {
    }

signals:
    void finished_ok(bool ok);

protected:
    void run() override;

private:
    BaseConnection *_conn;
};

// Writes one file from data it owns (a buffer snapshot) on its own thread;
// the window shows error() once it has finished. cancel ends a wait for a
// pipe's reader or a stalled write.
class FileWriteJob : public QThread {
    Q_OBJECT

public:
    using Body = std::function<void(FileSink &)>;
    FileWriteJob(QString path, Body body, QObject *parent = nullptr);

    std::atomic<bool> cancel{false};
    std::atomic<qint64> written{0}; // bytes the file has taken so far
    // Empty on success; read after the thread has finished.
    QString error() const { return _error; }

protected:
    void run() override;

private:
    QString _path;
    Body _body;
    QString _error;
};

// Reads a session file on its own thread: the whole file is checked for
// UTF-8 first, then its lines are parsed into entries kept here, up to the
// first bad line. The window fills its buffers from them once the reading is
// over, so nothing is touched before the file was found readable and UTF-8.
// cancel ends the reading early.
class SessionImportJob : public QThread {
    Q_OBJECT

public:
    // Entry bytes end at `end` in bytes(), starting where the one before ends.
    struct Entry {
        qint64 end = 0;
        double wall_clock = 0.0;
        double timestamp = 0.0;
        DataSource source = DataSource::RX;
        bool has_error = false;
    };

    SessionImportJob(QString path, double time_base, QObject *parent = nullptr);

    std::atomic<bool> cancel{false};
    // Share of the reading done so far, 0 .. 100.
    std::atomic<int> percent{0};

    // Read after the thread has finished. A file error means nothing may be
    // filled; a line error ("Line n: ...") follows the entries before it.
    const QString &file_error() const { return _file_error; }
    const QString &line_error() const { return _line_error; }
    const std::deque<Entry> &entries() const { return _entries; }
    const QByteArray &bytes() const { return _bytes; }

protected:
    void run() override;

private:
    void read();

    QString _path;
    double _time_base;
    QString _file_error;
    QString _line_error;
    std::deque<Entry> _entries; // grows without moving what it holds
    QByteArray _bytes;
};

// The path without its last component and the separators before it: "/"
// for a file in the root, empty for a bare name.
QString directory_part(const QString &path);

// Files are sent whole; beyond this they are refused.
inline constexpr qint64 MAX_SEND_FILE_BYTES = qint64(256) * 1024 * 1024;

inline const QString WINDOW_TITLE = QStringLiteral("Korvane 1.5.0");
inline constexpr int MIN_WIDTH = 800;
inline constexpr int MIN_HEIGHT = 500;
inline constexpr int STATUS_MESSAGE_MS = 5000;

// The Buffer size entries in menu order: label and KB value (0: no cap).
struct BufferChoice {
    const char *label;
    qint64 kb;
};
inline constexpr std::array<BufferChoice, 8> BUF_CHOICES{{
    {"1 MB", 1024},
    {"2 MB", 2048},
    {"5 MB", 5120},
    {"10 MB (default)", 10240},
    {"20 MB", 20480},
    {"50 MB", 51200},
    {"100 MB", 102400},
    {"Unlimited", 0},
}};
inline constexpr qint64 DEFAULT_BUFFER_KB = 10240;

inline constexpr int MIN_FONT_SIZE = 6;
inline constexpr int MAX_FONT_SIZE = 20;

// A peer's words can carry terminal escape sequences: control characters
// become \xNN (\n, \r, \t by name) before they reach a terminal.
QString escape_controls(const QString &text);

// "  |  Server: N viewer(s)", appended to the connection text while a relay
// server runs.
QString server_status_part(int viewers);

// "Newline at" choices and the bytes that end a display line; "Custom"
// comes from the toolbar's hex field instead.
inline const QMap<QString, QSet<int>> NEWLINE_AT_BYTES = {
    {QStringLiteral("None"), {}},
    {QStringLiteral("CR"), {13}},
    {QStringLiteral("LF"), {10}},
    {QStringLiteral("CR+LF"), {10, 13}},
    {QStringLiteral("Null"), {0}},
    {QStringLiteral("ETX"), {3}},
};

// The relay server's port: 55123; tests move it to a free one.
int &relay_listen_port();

// How long a connect may still run when the window closes.
inline constexpr int CLOSE_CONNECT_WAIT_MS = 3000;
// One frame: counters, views and the buffer figure refresh at most this often.
inline constexpr int FRAME_MS = 16;
// After the user types, received data is shown within this long for
// ECHO_WAIT_MS, so an echo does not wait out a whole frame.
inline constexpr int ECHO_FRAME_MS = 3;
inline constexpr double ECHO_WAIT_MS = 50;
// How far a link reads ahead of the window in VT100 mode, where a byte costs
// several times what it costs the byte view. What is read ahead is what a
// key's echo waits behind: the default 2 MiB took 25-30 ms over random bytes.
// Half a megabyte cost a tenth to a quarter of the pace in some VT100 rows;
// one costs none measured.
inline constexpr qint64 VT100_DELIVERY_LIMIT = 1024 * 1024;
// Line time one slice of a send takes on a serial link, at most.
inline constexpr int SEND_SLICE_MS = 50;
// One slice on the other links: each call only copies into the link's buffer.
inline constexpr qint64 SEND_SLICE_BYTES = 64 * 1024;
// How often a port's output queue is looked at before XON/XOFF goes off.
inline constexpr int XONXOFF_DRAIN_POLL_MS = 10;
// Payloads waiting behind the one going out, in bytes; beyond it a payload
// is refused (and recorded as not sent).
inline constexpr qint64 SEND_QUEUE_MAX_BYTES = 64 * 1024 * 1024;
// Payloads waiting, in number: each costs its bookkeeping whatever its size,
// so small ones (autosend every millisecond into a peer that stopped
// reading) would pile up by the million under the byte limit alone.
inline constexpr qint64 SEND_QUEUE_MAX_JOBS = 65536;
// Beyond three quarters of either bound the relay reads no more viewer
// requests; the quarter left takes those already read (every viewer's
// bound of requests not yet taken).
inline constexpr qint64 RELAY_HOLD_BYTES = SEND_QUEUE_MAX_BYTES / 4 * 3;
inline constexpr qint64 RELAY_HOLD_JOBS = SEND_QUEUE_MAX_JOBS / 4 * 3;

} // namespace korvane::detail
