#include "connection/base.h"

#include "core/clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cstring>
#include <map>
#include <utility>

namespace korvane {

namespace {

// Holds reader threads that outlived their connection until they finish, then
// deletes them. One object for the process, living on the application's
// thread; it outlives every connection and is removed when the application
// object goes.
class ThreadReaper : public QObject {
public:
    ~ThreadReaper() override
    {
        // Application shutdown: give the stragglers a bounded time; one that
        // still runs is left alone (destroying it would abort the process).
        std::map<quint64, QThread *> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        QDeadlineTimer deadline(3000);
        for (auto &[id, thread] : held) {
            if (thread->wait(deadline))
                delete thread;
        }
    }

    void adopt(QThread *thread)
    {
        quint64 id = 0;
        {
            std::lock_guard lock(m_mutex);
            id = ++m_next_id;
            m_held.emplace(id, thread);
        }
        connect(thread, &QThread::finished, this, [this, id] { release(id); },
                Qt::QueuedConnection);
        // It may have finished before the connection above existed.
        if (thread->isFinished())
            QMetaObject::invokeMethod(this, [this, id] { release(id); }, Qt::QueuedConnection);
    }

    int pending() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_held.size());
    }

private:
    // Ids, not pointers, name the threads: a deleted thread's address may be
    // reused by a newer one while a stale queued call is still pending.
    void release(quint64 id)
    {
        QThread *thread = nullptr;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_held.find(id);
            if (it == m_held.end())
                return;
            thread = it->second;
            m_held.erase(it);
        }
        // `finished` is emitted just before the thread is done; QThread's
        // destructor waits for that last step.
        if (thread->thread() == QThread::currentThread())
            delete thread;
        else
            thread->deleteLater();
    }

    mutable std::mutex m_mutex;
    std::map<quint64, QThread *> m_held;
    quint64 m_next_id = 0;
};

std::mutex g_reaper_mutex;
ThreadReaper *g_reaper = nullptr;

void destroy_reaper()
{
    ThreadReaper *reaper = nullptr;
    {
        std::lock_guard lock(g_reaper_mutex);
        reaper = g_reaper;
        g_reaper = nullptr;
    }
    delete reaper;
}

ThreadReaper *reaper()
{
    std::lock_guard lock(g_reaper_mutex);
    if (g_reaper)
        return g_reaper;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    g_reaper = new ThreadReaper;
    if (g_reaper->thread() != app->thread())
        g_reaper->moveToThread(app->thread());
    qAddPostRoutine(destroy_reaper);
    return g_reaper;
}

} // namespace

void reap_thread(std::unique_ptr<QThread> thread, int timeout_ms)
{
    if (!thread)
        return;
    if (thread->wait(QDeadlineTimer(std::max(timeout_ms, 0)))) {
        if (thread->thread() == QThread::currentThread())
            thread.reset();
        else
            thread.release()->deleteLater();
        return;
    }
    if (ThreadReaper *r = reaper())
        r->adopt(thread.release());
    else
        (void)thread.release(); // no application left to reap it: never destroy it running
}

int reaper_pending_count()
{
    std::lock_guard lock(g_reaper_mutex);
    return g_reaper ? g_reaper->pending() : 0;
}

QString system_error_text(int errnum)
{
    char buf[256];
    // GNU strerror_r: returns the message, possibly not in buf.
    const char *text = strerror_r(errnum, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

// ---- BaseConnection

BaseConnection::BaseConnection(QObject *parent)
    : QObject(parent), m_pending_timer(this)
{
    m_pending_timer.setSingleShot(true);
    m_pending_timer.setInterval(0);
    connect(&m_pending_timer, &QTimer::timeout, this, &BaseConnection::deliver_pending);
}

BaseConnection::~BaseConnection()
{
    // Never passed on: their reader may still be waiting for the credit.
    take_inbox();
    for (const PendingChunk &c : m_pending) {
        if (c.credit) // reports carry none
            c.credit->give_back(c.data.size());
    }
    m_pending.clear();
    if (std::unique_ptr<ReaderThread> reader = take_reader()) {
        reader->request_stop();
        reap_thread(std::move(reader), 0);
    }
}

bool BaseConnection::connected() const
{
    return _connected.load();
}

void BaseConnection::set_dtr(bool) {}
void BaseConnection::set_rts(bool) {}
void BaseConnection::set_xonxoff(bool) {}

void BaseConnection::start_reader(std::unique_ptr<ReaderThread> reader)
{
    ReaderThread *r = reader.get();
    // Created on the connect worker, which ends soon: the reader object must
    // live where the connection lives, so deleting it later is safe there.
    if (r->thread() != thread())
        r->moveToThread(thread());
    // What a reader sends before it is metered comes one call per chunk.
    connect(
        r, &ReaderThread::data_received, this,
        [this, credit = r->m_credit](const QByteArray &data, double timestamp) {
            m_pending.push_back({data, timestamp, credit, {}});
            if (!m_pending_timer.isActive())
                m_pending_timer.start();
        },
        Qt::QueuedConnection);
    // Chunks from a reader held before stay queued ahead of the new one's.
    take_inbox();
    m_inbox = r->m_inbox;
    m_inbox_credit = r->m_credit;
    m_inbox_credit->set_limit(m_delivery_limit);
    connect(
        r, &ReaderThread::chunks_ready, this,
        [this, inbox = r->m_inbox, credit = r->m_credit] { take_inbox(*inbox, credit); },
        Qt::QueuedConnection);
    r->m_metered = true;
    // Reports go into the inbox on the reader's thread, behind the chunks it
    // read before them, and are passed on in that order at the usual pace:
    // a flood's backlog is not let through all at once by a report.
    const auto into_inbox = [r, inbox = r->m_inbox](detail::ChunkInbox::Chunk item) {
        if (inbox->add(std::move(item)))
            emit r->chunks_ready();
    };
    connect(
        r, &ReaderThread::error_occurred, r,
        [into_inbox](const QString &message) { into_inbox({{}, 0, std::nullopt, message}); },
        Qt::DirectConnection);
    connect(
        r, &ReaderThread::status_lines_changed, r,
        [into_inbox](const QVariantMap &lines) { into_inbox({{}, 0, lines, std::nullopt}); },
        Qt::DirectConnection);
    connect(r, &ReaderThread::link_lost, this, [this] { close_lost_link(); },
            Qt::QueuedConnection);

    std::unique_ptr<ReaderThread> previous;
    {
        // Started under the lock: a disconnect_ on the interface thread that
        // takes the reader must find it running, or it would delete it before
        // the start below.
        std::lock_guard lock(m_reader_mutex);
        previous = std::move(m_reader);
        m_reader = std::move(reader);
        // A link whose reader opens it has started it already: never start a
        // reader twice, least of all one that has run and ended.
        if (!r->isRunning() && !r->isFinished())
            r->start();
    }
    if (previous) {
        previous->request_stop();
        reap_thread(std::move(previous), 0);
    }
}

void BaseConnection::take_inbox()
{
    if (m_inbox)
        take_inbox(*m_inbox, m_inbox_credit);
}

void BaseConnection::take_inbox(detail::ChunkInbox &inbox,
                                const std::shared_ptr<detail::DeliveryCredit> &credit)
{
    std::vector<detail::ChunkInbox::Chunk> chunks = inbox.take_all();
    if (chunks.empty())
        return;
    for (detail::ChunkInbox::Chunk &c : chunks) {
        if (c.lines) {
            PendingChunk item;
            item.report = [this, lines = *c.lines] { emit status_lines_changed(lines); };
            m_pending.push_back(std::move(item));
        } else if (c.error) {
            PendingChunk item;
            item.report = [this, message = *c.error] { emit error_occurred(message); };
            m_pending.push_back(std::move(item));
        } else {
            m_pending.push_back({std::move(c.data), c.timestamp, credit, {}});
        }
    }
    if (!m_pending_timer.isActive())
        m_pending_timer.start();
}

void BaseConnection::close_lost_link()
{
    if (!_connected)
        return; // a disconnect_ came first
    take_inbox();
    if (!m_pending.empty()) {
        // The chunks read before the loss go on at the usual pace first (a
        // full backlog in one go would hold the interface thread); the close
        // follows the last of them.
        m_close_when_drained = true;
        return;
    }
    QPointer<BaseConnection> alive(this);
    flush_pending();
    if (!alive || !_connected)
        return;
    on_link_lost();
    // Its loop has ended, so the wait is short.
    reap_thread(take_reader(), 1000);
    _connected = false;
    emit connection_changed(false);
}

bool BaseConnection::emit_front()
{
    PendingChunk chunk = std::move(m_pending.front());
    m_pending.pop_front();
    QPointer<BaseConnection> alive(this);
    if (chunk.report) {
        chunk.report();
        return !alive.isNull();
    }
    emit data_received(chunk.data, chunk.timestamp);
    chunk.credit->give_back(chunk.data.size());
    return !alive.isNull();
}

void BaseConnection::flush_pending()
{
    take_inbox();
    m_pending_timer.stop();
    while (!m_pending.empty()) {
        if (!emit_front())
            return;
    }
    // A close that waited for them comes in the next turn.
    if (m_close_when_drained)
        m_pending_timer.start();
}

void BaseConnection::deliver_pending()
{
    if (m_held)
        return; // set_held(false) starts the timer again
    using clock = std::chrono::steady_clock;
    constexpr auto budget = std::chrono::milliseconds(6);
    const auto start = clock::now();
    while (!m_pending.empty()) {
        if (!emit_front())
            return;
        if (clock::now() - start >= budget)
            break;
    }
    if (!m_pending.empty()) {
        if (!m_pending_timer.isActive())
            m_pending_timer.start();
        return;
    }
    if (std::exchange(m_close_when_drained, false))
        close_lost_link();
}

void BaseConnection::set_held(bool held)
{
    m_held = held;
    if (!held && (!m_pending.empty() || m_close_when_drained) && !m_pending_timer.isActive())
        m_pending_timer.start();
}

std::unique_ptr<ReaderThread> BaseConnection::take_reader()
{
    std::lock_guard lock(m_reader_mutex);
    return std::move(m_reader);
}

void BaseConnection::set_delivery_limit(qint64 bytes)
{
    m_delivery_limit = bytes;
    if (m_inbox_credit)
        m_inbox_credit->set_limit(bytes);
}

qint64 BaseConnection::undelivered_bytes() const
{
    std::lock_guard lock(m_reader_mutex);
    return m_reader ? m_reader->m_credit->outstanding() : 0;
}

// ---- sending without waiting

qint64 BaseConnection::send_now(QByteArrayView data)
{
    if (data.isEmpty())
        return 0;
    const int sent = send(data.toByteArray());
    return sent > 0 ? sent : -1;
}

void BaseConnection::report_send_stall(qint64 sent, qint64 total)
{
    emit error_occurred(QStringLiteral("The peer took no data for %1 s: %2 of %3 bytes were sent")
                            .arg(SEND_STALL_MS / 1000)
                            .arg(sent)
                            .arg(total));
}

void BaseConnection::watch_writable(int fd)
{
    if (m_write_watch && m_write_watch->socket() != fd)
        unwatch_writable();
    if (!m_write_watch) {
        m_write_watch = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(m_write_watch, &QSocketNotifier::activated, this, [this] {
            // One shot: a descriptor that stays writable must not spin the loop.
            m_write_watch->setEnabled(false);
            emit writable();
        });
    }
    m_write_watch->setEnabled(true);
    // A stream socket reports room only once a third of its buffer is free,
    // which a slowly reading peer may take longer than the stall limit to
    // free, yet any room is progress: look again now and then.
    writable_after(WRITABLE_RETRY_MS);
}

void BaseConnection::unwatch_writable()
{
    if (QSocketNotifier *watch = std::exchange(m_write_watch, nullptr)) {
        watch->setEnabled(false);
        // It may be the sender of the signal running now.
        watch->deleteLater();
    }
}

void BaseConnection::writable_after(int ms)
{
    if (!m_writable_timer) {
        m_writable_timer = new QTimer(this);
        m_writable_timer->setSingleShot(true);
        connect(m_writable_timer, &QTimer::timeout, this, &BaseConnection::writable);
    }
    if (!m_writable_timer->isActive())
        m_writable_timer->start(ms);
}

// ---- DeliveryCredit

void detail::DeliveryCredit::give_back(qint64 n)
{
    const qint64 before = m_outstanding.fetch_sub(n);
    const qint64 resume = limit() / 2;
    if (before > resume && before - n <= resume)
        wake_all();
}

void detail::DeliveryCredit::set_limit(qint64 bytes)
{
    m_limit = bytes;
    wake_all();
}

void detail::DeliveryCredit::wake_all()
{
    // Under the lock, so a reader between its test and its wait cannot miss it.
    std::lock_guard lock(m_mutex);
    m_cond.notify_all();
}

// ---- ChunkInbox

bool detail::ChunkInbox::add(Chunk item, bool wake)
{
    std::lock_guard lock(m_mutex);
    m_bytes += item.data.size();
    m_chunks.push_back(std::move(item));
    if (m_wake_posted || (!wake && m_bytes < BATCH))
        return false;
    m_wake_posted = true;
    return true;
}

bool detail::ChunkInbox::owes_wake()
{
    std::lock_guard lock(m_mutex);
    if (m_wake_posted || m_chunks.empty())
        return false;
    m_wake_posted = true;
    return true;
}

std::vector<detail::ChunkInbox::Chunk> detail::ChunkInbox::take_all()
{
    std::vector<Chunk> out;
    {
        std::lock_guard lock(m_mutex);
        out.swap(m_chunks);
        m_bytes = 0;
        m_wake_posted = false;
    }
    return out;
}

// ---- ReaderThread

ReaderThread::ReaderThread(QObject *parent)
    : QThread(parent)
{
}

ReaderThread::~ReaderThread()
{
    // Last line of defence: destroying a running QThread aborts the process.
    // Readers end within one pass once the flag is cleared.
    if (isRunning()) {
        _running = false;
        wait();
    }
}

void ReaderThread::request_stop()
{
    _running = false;
    m_credit->wake_all();
    wake();
}

void ReaderThread::stop(int timeout_ms)
{
    request_stop();
    wait(QDeadlineTimer(std::max(timeout_ms, 0)));
}

void ReaderThread::run()
{
    try {
        read_loop();
    } catch (const std::exception &e) {
        report_error(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_error(QStringLiteral("Unknown error"));
    }
    flush_deliveries();
    if (_running)
        emit link_lost();
}

void ReaderThread::deliver(const QByteArray &data)
{
    deliver(data, monotonic_seconds());
}

void ReaderThread::deliver(const QByteArray &data, double timestamp)
{
    hand_over(data, timestamp, true);
}

void ReaderThread::deliver_batched(const QByteArray &data)
{
    hand_over(data, monotonic_seconds(), false);
}

void ReaderThread::hand_over(const QByteArray &data, double timestamp, bool wake_now)
{
    if (!m_metered) {
        emit data_received(data, timestamp);
        return;
    }
    // Taken before the hand-over, so the give-back can never come first.
    m_credit->take(data.size());
    if (m_inbox->add({data, timestamp, std::nullopt, std::nullopt}, wake_now))
        emit chunks_ready();
    if (m_credit->outstanding() > m_credit->limit())
        flush_deliveries(); // the wait below needs the connection awake
    m_credit->wait([this] { return _running.load() && !must_not_wait(); });
}

void ReaderThread::flush_deliveries()
{
    if (m_inbox->owes_wake())
        emit chunks_ready();
}

void ReaderThread::report_error(const QString &message)
{
    if (_running)
        emit error_occurred(message);
}

} // namespace korvane
