#include "core/file_sink.h"

#include "core/errors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace korvane {

namespace {

constexpr int POLL_MS = 50;

QString errno_text(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Blocks SIGPIPE on this thread while it lives; a SIGPIPE raised by a write
// meanwhile is taken off the thread's pending set.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigpipeGuard()
    {
        if (!m_was_pending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&m_set, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_was_pending = false;
};

} // namespace

FileSink::FileSink(QString path, const std::atomic<bool> *cancel, std::atomic<qint64> *written)
    : m_path(std::move(path)), m_cancel(cancel), m_written(written)
{
}

FileSink::~FileSink()
{
    if (m_save)
        m_save->cancelWriting();
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileSink::fail(const QString &reason) const
{
    throw FileError(QStringLiteral("Cannot write %1: %2").arg(m_path, reason));
}

void FileSink::open()
{
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st {};
    const bool special = ::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
                         !S_ISDIR(st.st_mode);
    if (!special) {
        m_save = std::make_unique<QSaveFile>(m_path);
        // A writable file in a folder we may not add to is still written, in place.
        m_save->setDirectWriteFallback(true);
        // Unbuffered: each block goes straight to the file, so a failure
        // shows at its write with the reason rather than at the last flush.
        if (!m_save->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            fail(m_save->errorString());
        return;
    }
    for (;;) {
        m_fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_fd >= 0)
            return;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != ENXIO)
            fail(errno_text(err));
        // A pipe nobody reads yet.
        if (!m_cancel)
            fail(QStringLiteral("no process is reading it"));
        if (m_cancel->load())
            fail(QStringLiteral("cancelled"));
        ::poll(nullptr, 0, POLL_MS);
    }
}

void FileSink::write(const char *data, qint64 size)
{
    if (m_save) {
        // A short write is no error to QFileDevice; going on brings out the
        // system's reason (a full volume, a size limit).
        qint64 done = 0;
        while (done < size) {
            const qint64 n = m_save->write(data + done, size - done);
            if (n <= 0)
                fail(n < 0 ? m_save->errorString() : QStringLiteral("nothing was written"));
            done += n;
            if (m_written)
                *m_written += n;
        }
        return;
    }
    if (m_fd < 0)
        fail(QStringLiteral("not open"));
    const SigpipeGuard guard;
    QElapsedTimer stall;
    stall.start();
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n > 0) {
            done += n;
            if (m_written)
                *m_written += n;
            stall.restart();
            continue;
        }
        const int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            fail(errno_text(err));
        if (m_cancel && m_cancel->load())
            fail(QStringLiteral("cancelled"));
        if (!m_cancel && stall.hasExpired(STALL_MS))
            fail(QStringLiteral("no progress for %1 s").arg(STALL_MS / 1000));
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, POLL_MS);
    }
}

void FileSink::commit()
{
    if (m_save) {
        // commit() flushes but ignores a failure of that last write and
        // would put the cut file in place of the earlier one.
        if (!m_save->flush())
            fail(m_save->errorString());
        if (!m_save->commit())
            fail(m_save->errorString());
        m_save.reset();
        return;
    }
    if (m_fd >= 0) {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            fail(errno_text(errno));
    }
}

void write_whole_file(const QString &path, const QByteArray &bytes)
{
    FileSink sink(path);
    sink.open();
    sink.write(bytes);
    sink.commit();
}

} // namespace korvane
