#pragma once

// Writes one file for the savers (configuration, sequences, saved output,
// exported sessions). A new file or an existing regular file is replaced
// atomically through a temporary file, so a failure leaves the earlier file
// whole. Any other existing target (a FIFO, a device) is written in place:
// replacing it would put a regular file where the pipe or device was.
// In-place writes never block without bound and never raise SIGPIPE.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

class QSaveFile;

namespace korvane {

class FileSink {
public:
    // `cancel`: when given, a pipe without a reader is waited for until it is
    // set; without it such a pipe is an error at once. Without `cancel`, an
    // in-place write that makes no progress for STALL_MS fails. `written`,
    // when given, counts the bytes the file has taken, for another thread.
    explicit FileSink(QString path, const std::atomic<bool> *cancel = nullptr,
                      std::atomic<qint64> *written = nullptr);
    ~FileSink(); // without commit(): a replacement is dropped
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    static constexpr int STALL_MS = 10000;

    // Each throws FileError "Cannot write <path>: <reason>".
    void open();
    void write(const char *data, qint64 size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    void commit();

    bool in_place() const { return m_fd >= 0; }

private:
    [[noreturn]] void fail(const QString &reason) const;

    QString m_path;
    const std::atomic<bool> *m_cancel;
    std::atomic<qint64> *m_written;
    std::unique_ptr<QSaveFile> m_save;
    int m_fd = -1;
};

// Writes `bytes` as the whole file; throws FileError.
void write_whole_file(const QString &path, const QByteArray &bytes);

} // namespace korvane
