#include "connection/relay_server.h"

#include "connection/base.h"
#include "core/clock.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace korvane {

namespace {

Q_LOGGING_CATEGORY(relayLog, "Korvane.connection.relay_server", QtInfoMsg)

int message_type(DataSource source)
{
    return source == DataSource::RX ? MSG_DATA_RX : MSG_DATA_TX;
}

// Sends of one batch: enough frames to fill a socket buffer in one call.
constexpr int FLUSH_MAX_FRAMES = 64;
constexpr qint64 FLUSH_MAX_BYTES = 1 << 20;
// How long the accept loop rests when no descriptor is left for a viewer.
constexpr int ACCEPT_BACKOFF_MS = 100;
// Bound on each wait, so a cleared flag is seen even without a wake.
constexpr int WAIT_SLICE_MS = 200;

} // namespace

namespace detail {

namespace {

// Qt gives every thread it starts an event dispatcher, and the default one
// opens descriptors of its own: with none left the process would abort.
// The relay's threads run no event loop, so theirs needs nothing.
class NoEventLoop final : public QAbstractEventDispatcher {
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier *) override {}
    void unregisterSocketNotifier(QSocketNotifier *) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject *) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject *) override { return false; }
    QList<TimerInfo> registeredTimers(QObject *) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
};

} // namespace

bool start_without_event_loop(QThread &thread)
{
    thread.setEventDispatcher(new NoEventLoop);
    thread.start();
    return thread.isRunning() || thread.isFinished();
}

// ---- AcceptThread

AcceptThread::AcceptThread(SharedSocket server_sock)
    : _server_sock(std::move(server_sock))
{
}

void AcceptThread::request_stop()
{
    _running = false;
    _wake.signal();
}

void AcceptThread::run()
{
    try {
        accept_loop();
    } catch (...) {
        // An accept thread that fails admits nobody more; the viewers
        // already admitted carry on.
    }
}

void AcceptThread::accept_loop()
{
    const int listen_fd = _server_sock->fd();
    while (_running) {
        pollfd p[2] = {{listen_fd, POLLIN, 0}, {_wake.fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, WAIT_SLICE_MS);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents & (POLLNVAL | POLLERR))
            return;
        if (p[1].revents & POLLIN)
            _wake.drain();
        if (!(p[0].revents & POLLIN))
            continue;

        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM: {
                // The pending connection stays queued; trying again at once
                // would only spin.
                pollfd w{_wake.fd(), POLLIN, 0};
                ::poll(&w, 1, ACCEPT_BACKOFF_MS);
                continue;
            }
            case EBADF:
            case EINVAL:
            case ENOTSOCK:
            case EFAULT:
                return; // the listening socket itself is gone
            default:
                continue; // that one viewer's failure: keep accepting
            }
        }
        auto sock = std::make_shared<SocketHandle>(fd);
        if (!_running)
            return; // closes it
        char host[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        qCInfo(relayLog, "Viewer connected from %s:%u", host, unsigned(ntohs(peer.sin_port)));
        emit new_connection(sock);
    }
}

// ---- ViewerHandler

ViewerHandler::ViewerHandler(quint64 id, SharedSocket sock, std::optional<DataSnapshot> history)
    : m_id(id), m_sock(std::move(sock)), m_history(std::move(history))
{
}

ViewerHandler::~ViewerHandler()
{
    // Owners delete a handler only once its thread has ended; this guards
    // against destroying a running QThread, which would abort the process.
    if (isRunning()) {
        abort();
        wait();
    }
}

bool ViewerHandler::enqueue(std::span<const QByteArray> frames)
{
    if (frames.empty())
        return true;
    qint64 rest = 0;
    for (const QByteArray &f : frames.subspan(1))
        rest += f.size();
    const qint64 bytes = frames.front().size() + rest;
    bool wake = false;
    {
        std::lock_guard lock(_send_lock);
        // What the viewer's own pace left waiting is held to the bound; the
        // rest of one large chunk at a time may wait beside it.
        const qint64 held = _send_q_bytes - _rider_bytes;
        bool riders = false;
        if (held + bytes > SEND_QUEUE_MAX_BYTES) {
            if (held + frames.front().size() > SEND_QUEUE_MAX_BYTES || _rider_bytes > 0)
                return false;
            riders = true;
        }
        // A flood does not wait for the thread's next look.
        wake = _send_q_bytes < WAKE_AT_BYTES && _send_q_bytes + bytes >= WAKE_AT_BYTES;
        for (size_t i = 0; i < frames.size(); ++i)
            _send_q.push_back({frames[i], riders && i > 0});
        _send_q_bytes += bytes;
        if (riders)
            _rider_bytes += rest;
    }
    // A streaming thread looks at its queue each frame by itself; only an
    // idle one is woken, so the caller makes no system call per chunk.
    if (m_idle.load() && m_idle.exchange(false))
        wake = true;
    if (wake)
        m_wake.signal();
    return true;
}

void ViewerHandler::hand_catch_up(DataSnapshot snapshot, bool live)
{
    {
        std::lock_guard lock(_send_lock);
        m_catch_up = std::move(snapshot);
        m_catch_up_live = live;
    }
    m_wake.signal();
}

void ViewerHandler::note_clear(quint64 sequence)
{
    // Only the latest clear matters: the viewer empties everything at each.
    m_clear_at = std::max<quint64>(sequence, 1);
}

void ViewerHandler::abort()
{
    _running = false;
    m_wake.signal();
    m_sock->shutdown_both();
}

void ViewerHandler::tx_taken(qint64 bytes)
{
    const bool was_full = m_tx_pending.load() >= TX_PENDING_MAX_BYTES;
    const qint64 now = m_tx_pending -= bytes;
    if (was_full && now < TX_PENDING_MAX_BYTES)
        m_wake.signal();
}

void ViewerHandler::set_requests_held(bool held)
{
    if (m_requests_held.exchange(held) && !held)
        m_wake.signal();
}

qint64 ViewerHandler::queued_bytes() const
{
    std::lock_guard lock(_send_lock);
    return _send_q_bytes;
}

void ViewerHandler::run()
{
    try {
        if (send_history() && catch_up())
            serve();
    } catch (...) {
        // Ends the viewer like a broken connection.
    }
    if (_running)
        emit disconnected(m_id);
}

bool ViewerHandler::send_frame(const QByteArray &frame)
{
    return _running && send_all_by(m_sock->fd(), frame, QDeadlineTimer(SEND_TIMEOUT_MS)) == 0;
}

bool ViewerHandler::pause(int ms)
{
    // Live frames may wake the thread meanwhile; the pause still lasts its time.
    QDeadlineTimer deadline(ms);
    while (_running && !deadline.hasExpired()) {
        pollfd w{m_wake.fd(), POLLIN, 0};
        if (::poll(&w, 1, int(deadline.remainingTime())) > 0)
            m_wake.drain();
    }
    return _running;
}

bool ViewerHandler::send_history()
{
    const DataSnapshot snapshot = *std::exchange(m_history, std::nullopt);
    m_position = snapshot.next_sequence();
    if (!send_frame(pack_frame(MSG_HISTORY_START)))
        return false;
    if (snapshot.isEmpty())
        return send_frame(pack_frame(MSG_HISTORY_END));

    // A small send buffer paces the replay by the viewer's reading.
    // Linux reports twice the size set, so half of it puts it back.
    const int fd = m_sock->fd();
    int orig_sndbuf = 0;
    socklen_t len = sizeof orig_sndbuf;
    const int history_sndbuf = RelayServer::HISTORY_SNDBUF;
    const bool restore = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &orig_sndbuf, &len) == 0
                         && ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &history_sndbuf,
                                         sizeof history_sndbuf) == 0;
    const auto finish = [&](bool ok) {
        if (restore) {
            const int size = orig_sndbuf / 2;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        return ok;
    };

    const qint64 total = snapshot.total_bytes();
    if (!send_frame(pack_progress_frame(0, total)))
        return finish(false);
    qint64 bytes_sent = 0;
    qint64 since_pause = 0;
    qint64 last_progress = 0;
    const auto paced = [&](qsizetype sent) {
        bytes_sent += sent;
        since_pause += sent;
        if (since_pause < RelayServer::HISTORY_CHUNK_BYTES)
            return true;
        since_pause = 0;
        return pause(RelayServer::HISTORY_CHUNK_DELAY_MS);
    };
    for (qsizetype i = 0; i < snapshot.size(); ++i) {
        if (!send_entry(snapshot.entry(i), paced))
            return finish(false);
        if (bytes_sent - last_progress >= RelayServer::HISTORY_PROGRESS_STEP) {
            last_progress = bytes_sent;
            if (!send_frame(pack_progress_frame(bytes_sent, total)))
                return finish(false);
        }
    }
    return finish(send_frame(pack_frame(MSG_HISTORY_END)));
}

bool ViewerHandler::send_entry(const DataEntry &entry, const std::function<bool(qsizetype)> &after)
{
    const int type = message_type(entry.source);
    const QByteArrayView data(entry.data);
    for (qsizetype offset = 0; offset < data.size(); offset += MAX_DATA_CHUNK) {
        const QByteArrayView chunk = data.sliced(offset, std::min<qsizetype>(MAX_DATA_CHUNK, data.size() - offset));
        if (!send_frame(pack_data_frame(type, entry.wall_clock, chunk)) || (after && !after(chunk.size())))
            return false;
    }
    return true;
}

bool ViewerHandler::catch_up()
{
    bool live = false;
    while (!live) {
        emit catch_up_wanted(m_id, m_position);
        std::optional<DataSnapshot> snapshot;
        while (!snapshot) {
            pollfd w{m_wake.fd(), POLLIN, 0};
            if (::poll(&w, 1, WAIT_SLICE_MS) > 0)
                m_wake.drain();
            if (!_running)
                return false;
            std::lock_guard lock(_send_lock);
            snapshot = std::exchange(m_catch_up, std::nullopt);
            live = m_catch_up_live;
        }
        if (!send_entries(*snapshot))
            return false;
    }
    // A clear after the last chunk sent but before going live.
    return send_clear_upto(m_position);
}

bool ViewerHandler::send_entries(const DataSnapshot &snapshot)
{
    // Chunks trimmed or cleared before we got to them are skipped: the
    // oldest one still held follows.
    for (qsizetype i = snapshot.index_of(m_position); i < snapshot.size(); ++i) {
        if (!send_clear_upto(snapshot.sequence(i)) || !send_entry(snapshot.entry(i)))
            return false;
    }
    m_position = std::max(m_position, snapshot.next_sequence());
    return true;
}

bool ViewerHandler::send_clear_upto(quint64 sequence)
{
    // A clear noted at sequence c came after every chunk below c.
    for (;;) {
        quint64 at = m_clear_at.load();
        if (at == 0 || at > sequence)
            return true;
        if (m_clear_at.compare_exchange_strong(at, 0))
            return send_frame(pack_frame(MSG_CLEAR));
    }
}

void ViewerHandler::serve()
{
    const int fd = m_sock->fd();
    const auto queued = [this] {
        std::lock_guard lock(_send_lock);
        return !_send_q.empty();
    };
    while (_running) {
        const bool had_frames = queued();
        bool have_out = had_frames;
        if (have_out) {
            if (!flush())
                return;
            have_out = queued();
        }
        int timeout = WAIT_SLICE_MS;
        if (have_out) {
            timeout = int(std::clamp<qint64>(m_frame_deadline.remainingTime(), 0, WAIT_SLICE_MS));
        } else if (had_frames) {
            timeout = RelayServer::VIEWER_WAKE_MS; // streaming: look again in a frame
        } else {
            // Nothing came for a frame: sleep until enqueue wakes us. The
            // second look closes the race with a frame queued just before.
            m_idle = true;
            if (queued()) {
                m_idle = false;
                continue;
            }
        }
        const bool reading = m_tx_pending.load() < TX_PENDING_MAX_BYTES && !m_requests_held.load();
        pollfd p[2] = {{fd, short((reading ? POLLIN : 0) | (have_out ? POLLOUT : 0)), 0},
                       {m_wake.fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, timeout);
        m_idle = false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[0].revents & POLLNVAL)
            return;
        if (p[1].revents & POLLIN)
            m_wake.drain();
        if ((p[0].revents & (POLLIN | POLLERR | POLLHUP)) && !receive())
            return;
    }
}

bool ViewerHandler::flush()
{
    iovec iov[FLUSH_MAX_FRAMES];
    int count = 0;
    {
        // Only this thread pops, and a deque keeps its elements in place on
        // push_back: the bytes stay valid after the lock is released.
        std::lock_guard lock(_send_lock);
        qint64 bytes = 0;
        for (auto it = _send_q.cbegin(); it != _send_q.cend() && count < FLUSH_MAX_FRAMES
                                         && bytes < FLUSH_MAX_BYTES;
             ++it, ++count) {
            const qsizetype skip = count == 0 ? m_head_sent : 0;
            iov[count].iov_base = const_cast<char *>(it->bytes.constData() + skip);
            iov[count].iov_len = size_t(it->bytes.size() - skip);
            bytes += it->bytes.size() - skip;
        }
    }
    if (count == 0)
        return true;
    if (!m_frame_armed) {
        m_frame_deadline.setRemainingTime(SEND_TIMEOUT_MS);
        m_frame_armed = true;
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    const ssize_t n = ::sendmsg(m_sock->fd(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        return !m_frame_deadline.hasExpired();
    }
    bool completed = false;
    bool more = false;
    {
        std::lock_guard lock(_send_lock);
        qint64 left = n;
        while (left > 0) {
            const QueuedFrame &head = _send_q.front();
            const qsizetype rest = head.bytes.size() - m_head_sent;
            if (left < rest) {
                m_head_sent += qsizetype(left);
                break;
            }
            left -= rest;
            _send_q_bytes -= head.bytes.size();
            if (head.rider)
                _rider_bytes -= head.bytes.size();
            _send_q.pop_front();
            m_head_sent = 0;
            completed = true;
        }
        more = !_send_q.empty();
    }
    // The time-out runs per frame: it restarts whenever a frame has left.
    if (completed) {
        m_frame_armed = more;
        if (more)
            m_frame_deadline.setRemainingTime(SEND_TIMEOUT_MS);
    }
    return !(m_frame_armed && m_frame_deadline.hasExpired());
}

bool ViewerHandler::receive()
{
    char *area = m_in.write_area(MAX_PAYLOAD);
    const ssize_t n = ::recv(m_sock->fd(), area, MAX_PAYLOAD, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    m_in.commit(n);
    FrameReader::Frame frame;
    for (;;) {
        switch (m_in.next(frame)) {
        case FrameReader::Status::NeedMore:
            return true;
        case FrameReader::Status::TooLarge:
            return false;
        case FrameReader::Status::Frame:
            break;
        }
        const ViewerRequest request = viewer_request(frame);
        switch (request.kind) {
        case ViewerRequest::Transmit:
            m_tx_pending += request.data.size();
            emit viewer_tx(m_id, request.data);
            break;
        case ViewerRequest::SetDtr:
            m_tx_pending += LINE_REQUEST_BYTES;
            emit viewer_set_dtr(m_id, request.state);
            break;
        case ViewerRequest::SetRts:
            m_tx_pending += LINE_REQUEST_BYTES;
            emit viewer_set_rts(m_id, request.state);
            break;
        case ViewerRequest::None:
            break;
        }
    }
}

} // namespace detail

// ---- RelayServer

RelayServer::RelayServer(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SharedSocket>();
}

RelayServer::~RelayServer()
{
    shut_down();
}

void RelayServer::start(int port, DataBuffer *combined_buffer)
{
    // A second start replaces the first rather than dropping a running thread.
    if (_accept_thread)
        shut_down();
    _combined_buffer = combined_buffer;
    if (port < 0 || port > 65535)
        throw SocketError(EINVAL);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw SocketError(errno);
    auto sock = std::make_shared<SocketHandle>(fd); // closes it on every failure below
    const int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(quint16(port));
    socklen_t len = sizeof addr;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0
        || ::listen(fd, 5) < 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0)
        throw SocketError(errno);

    // Nothing is kept unless every step worked: its wake descriptor and its
    // thread may be the ones that fail when descriptors run out.
    auto accept_thread = std::make_unique<detail::AcceptThread>(sock);
    connect(accept_thread.get(), &detail::AcceptThread::new_connection, this,
            &RelayServer::on_new_viewer, Qt::QueuedConnection);
    if (!detail::start_without_event_loop(*accept_thread))
        throw SocketError(EAGAIN);
    _server_sock = std::move(sock);
    m_port = ntohs(addr.sin_port);
    _accept_thread = std::move(accept_thread);
    qCInfo(relayLog, "Relay server listening on port %d", m_port);
}

void RelayServer::stop()
{
    shut_down();
    emit viewer_count_changed(0);
    qCInfo(relayLog, "Relay server stopped");
}

void RelayServer::shut_down()
{
    // One deadline for every wait: stop stays prompt however many viewers
    // there are. A thread that has not ended by then goes to the reaper.
    QDeadlineTimer deadline(1000);
    if (_accept_thread)
        _accept_thread->request_stop();
    std::vector<Viewer> viewers;
    {
        QMutexLocker lock(&_mutex);
        viewers.swap(_handlers);
    }
    for (Viewer &v : viewers)
        v.handler->abort();
    if (_accept_thread) {
        _accept_thread->wait(deadline);
        reap_thread(std::move(_accept_thread), 0);
    }
    for (Viewer &v : viewers) {
        v.handler->wait(deadline);
        reap_thread(std::move(v.handler), 0);
    }
    // The accept thread holds its own reference until it ends.
    _server_sock.reset();
    m_port = 0;
    _combined_buffer = nullptr;
}

int RelayServer::viewer_count() const
{
    QMutexLocker lock(&_mutex);
    return int(std::count_if(_handlers.cbegin(), _handlers.cend(),
                             [](const Viewer &v) { return v.live; }));
}

bool RelayServer::any_live() const
{
    QMutexLocker lock(&_mutex);
    return std::any_of(_handlers.cbegin(), _handlers.cend(), [](const Viewer &v) { return v.live; });
}

int RelayServer::port() const
{
    return m_port;
}

void RelayServer::relay_data(const QByteArray &data, DataSource source, std::optional<double> wall_clock)
{
    if (data.isEmpty())
        return;
    if (!any_live())
        return; // nobody to pack for: viewers still catching up read the buffer
    const int type = message_type(source);
    const double clock = wall_clock ? *wall_clock : wall_clock_seconds();
    const QByteArrayView bytes(data);
    std::vector<QByteArray> frames;
    frames.reserve(size_t((bytes.size() + MAX_DATA_CHUNK - 1) / MAX_DATA_CHUNK));
    for (qsizetype offset = 0; offset < bytes.size(); offset += MAX_DATA_CHUNK)
        frames.push_back(pack_data_frame(type, clock, bytes.sliced(offset, std::min<qsizetype>(MAX_DATA_CHUNK, bytes.size() - offset))));
    broadcast(frames);
}

void RelayServer::relay_clear()
{
    if (_combined_buffer) {
        // Everything below this sequence was stored before the clear.
        const quint64 at = _combined_buffer->next_sequence();
        QMutexLocker lock(&_mutex);
        for (Viewer &v : _handlers)
            if (!v.live)
                v.handler->note_clear(at);
    }
    const QByteArray clear = pack_frame(MSG_CLEAR);
    broadcast({&clear, 1});
}

void RelayServer::broadcast(std::span<const QByteArray> frames)
{
    // Packed once: every queue shares the same bytes.
    std::vector<Viewer> dropped;
    {
        QMutexLocker lock(&_mutex);
        for (auto it = _handlers.begin(); it != _handlers.end();) {
            if (!it->live || it->handler->enqueue(frames)) {
                ++it;
            } else {
                dropped.push_back(std::move(*it));
                it = _handlers.erase(it);
            }
        }
    }
    if (dropped.empty())
        return;
    for (Viewer &v : dropped) {
        v.handler->abort();
        qCInfo(relayLog, "Viewer dropped: send queue overflow");
        reap_thread(std::move(v.handler), 0);
    }
    emit viewer_count_changed(viewer_count());
}

void RelayServer::on_new_viewer(const SharedSocket &sock)
{
    // Stopped meanwhile: the socket closes with the last reference.
    if (!_server_sock || !_combined_buffer)
        return;
    {
        QMutexLocker lock(&_mutex);
        if (_handlers.size() >= size_t(MAX_VIEWERS)) {
            sock->shutdown_both();
            return;
        }
    }
    std::unique_ptr<detail::ViewerHandler> handler;
    try {
        // The snapshot and the listing below happen in one step on this
        // thread, which also stores each chunk before relaying it.
        handler = std::make_unique<detail::ViewerHandler>(++m_next_id, sock, _combined_buffer->snapshot());
    } catch (const SocketError &) {
        return; // no descriptor for its wake: not admitted, its socket closes
    }
    detail::ViewerHandler *h = handler.get();
    connect(h, &detail::ViewerHandler::viewer_tx, this, &RelayServer::on_viewer_tx, Qt::QueuedConnection);
    using Handler = detail::ViewerHandler;
    connect(h, &Handler::viewer_set_dtr, this, [this](quint64 id, bool state) {
        emit viewer_set_dtr_requested(state);
        request_taken(id, Handler::LINE_REQUEST_BYTES);
    }, Qt::QueuedConnection);
    connect(h, &Handler::viewer_set_rts, this, [this](quint64 id, bool state) {
        emit viewer_set_rts_requested(state);
        request_taken(id, Handler::LINE_REQUEST_BYTES);
    }, Qt::QueuedConnection);
    connect(h, &detail::ViewerHandler::catch_up_wanted, this, &RelayServer::on_catch_up_wanted,
            Qt::QueuedConnection);
    connect(h, &detail::ViewerHandler::disconnected, this, &RelayServer::on_viewer_disconnected,
            Qt::QueuedConnection);
    h->set_requests_held(_requests_held);
    {
        QMutexLocker lock(&_mutex);
        _handlers.push_back(Viewer{std::move(handler), false});
    }
    if (!detail::start_without_event_loop(*h)) {
        // No thread to be had: not admitted, its socket closes.
        sock->shutdown_both();
        if (std::optional<Viewer> v = take_viewer(h->id()))
            reap_thread(std::move(v->handler), 0);
    }
}

void RelayServer::on_catch_up_wanted(quint64 id, quint64 position)
{
    if (!_combined_buffer)
        return;
    DataSnapshot snapshot = _combined_buffer->snapshot();
    // Going live in this same step: every chunk stored after the snapshot
    // is queued for the viewer, every chunk before it is the catch-up's.
    const bool live = snapshot.bytes_from(snapshot.index_of(position)) <= CATCH_UP_LIVE_BYTES;
    bool found = false;
    {
        QMutexLocker lock(&_mutex);
        for (Viewer &v : _handlers) {
            if (v.handler->id() == id) {
                found = true;
                v.live = live;
                v.handler->hand_catch_up(std::move(snapshot), live);
                break;
            }
        }
    }
    if (found && live)
        emit viewer_count_changed(viewer_count());
}

std::optional<RelayServer::Viewer> RelayServer::take_viewer(quint64 id)
{
    QMutexLocker lock(&_mutex);
    const auto it = std::find_if(_handlers.begin(), _handlers.end(),
                                 [id](const Viewer &v) { return v.handler->id() == id; });
    if (it == _handlers.end())
        return std::nullopt;
    Viewer v = std::move(*it);
    _handlers.erase(it);
    return v;
}

void RelayServer::on_viewer_disconnected(quint64 id)
{
    if (std::optional<Viewer> v = take_viewer(id)) {
        v->handler->abort();
        reap_thread(std::move(v->handler), 0);
        qCInfo(relayLog, "Viewer disconnected");
    }
    emit viewer_count_changed(viewer_count());
}

void RelayServer::on_viewer_tx(quint64 id, const QByteArray &data)
{
    emit viewer_send_requested(data);
    request_taken(id, data.size());
}

void RelayServer::hold_viewer_requests(bool held)
{
    if (held == _requests_held)
        return;
    _requests_held = held;
    QMutexLocker lock(&_mutex);
    for (Viewer &v : _handlers)
        v.handler->set_requests_held(held);
}

void RelayServer::request_taken(quint64 id, qint64 bytes)
{
    QMutexLocker lock(&_mutex);
    for (Viewer &v : _handlers) {
        if (v.handler->id() == id) {
            v.handler->tx_taken(bytes);
            break;
        }
    }
}

} // namespace korvane
