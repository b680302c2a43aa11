#include "connection/viewer_conn.h"

#include "core/clock.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

#include <poll.h>
#include <sys/socket.h>

Q_DECLARE_METATYPE(QList<korvane::ServerEvent>)

namespace korvane {

namespace detail {

// What one event counts against the reader's credit; small frames count
// too, so a flood of them is bounded as well.
qint64 event_cost(const ServerEvent &event)
{
    return event.data.size() + 64;
}

// Reads the server's frames; each read's frames go out as one batch.
class ViewerReaderThread : public ReaderThread {
    Q_OBJECT

public:
    explicit ViewerReaderThread(SharedSocket socket) : m_socket(std::move(socket)) {}

signals:
    void events_received(const QList<korvane::ServerEvent> &events);

protected:
    void read_loop() override
    {
        const SharedSocket socket = std::move(m_socket);
        if (!socket)
            return;
        FrameReader frames;
        while (_running) {
            char *area = frames.write_area(MAX_PAYLOAD);
            const ssize_t n = ::recv(socket->fd(), area, MAX_PAYLOAD, MSG_DONTWAIT);
            if (n == 0)
                return; // the server closed the link
            if (n > 0) {
                frames.commit(n);
                if (!parse(frames))
                    return;
                // While the window has not taken what came before, TCP
                // pushes the server back.
                credit()->wait([this] { return _running.load(); });
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return; // a broken link ends without an error text
            pollfd p{socket->fd(), POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if ((ready < 0 && errno != EINTR) || (ready > 0 && (p.revents & POLLNVAL)))
                return;
        }
    }

private:
    // Acts on every complete frame; false ends the link.
    bool parse(FrameReader &frames)
    {
        QList<ServerEvent> batch;
        qint64 bytes = 0;
        const auto hand_over = [&] {
            if (batch.isEmpty())
                return;
            // Taken before the emit, so the give-back can never come first.
            credit()->take(bytes);
            emit events_received(batch);
        };
        FrameReader::Frame frame;
        for (;;) {
            const FrameReader::Status status = frames.next(frame);
            if (status == FrameReader::Status::NeedMore)
                break;
            if (status == FrameReader::Status::TooLarge) {
                hand_over();
                report_error(QStringLiteral("Protocol error: payload too large"));
                return false;
            }
            ServerEvent event = server_event(frame, wall_clock_seconds());
            if (event.kind == ServerEvent::BadData) {
                hand_over();
                report_error(QStringLiteral("Protocol error: data frame too short"));
                return false;
            }
            if (event.kind == ServerEvent::None)
                continue;
            bytes += event_cost(event);
            batch.append(std::move(event));
        }
        hand_over();
        return true;
    }

    SharedSocket m_socket;
};

} // namespace detail

ViewerConnection::ViewerConnection(QObject *parent)
    : SocketLink("Client", parent)
{
    qRegisterMetaType<QList<ServerEvent>>();
    set_port(DEFAULT_PORT);
    m_begun_stall.setSingleShot(true);
    m_begun_stall.setInterval(SEND_TIMEOUT_MS);
    connect(&m_begun_stall, &QTimer::timeout, this, [this] {
        const SharedSocket socket = this->socket();
        if (socket && !m_begun.isEmpty())
            close_broken(socket, system_error_text(ETIMEDOUT));
    });
    // Connected first, so frames begun go on before anyone else is told.
    connect(this, &BaseConnection::writable, this, [this] {
        if (const SharedSocket socket = this->socket())
            flush_begun(socket);
    });
}

bool ViewerConnection::connect_()
{
    return connect_stream(CONNECT_TIMEOUT_MS, [this](SharedSocket socket) -> std::unique_ptr<ReaderThread> {
        auto reader = std::make_unique<detail::ViewerReaderThread>(std::move(socket));
        // Connected before the reader starts, so no batch can be missed.
        connect(reader.get(), &detail::ViewerReaderThread::events_received, this,
                [this, credit = reader->credit()](const QList<ServerEvent> &events) {
                    m_waiting.push_back({events, credit});
                    deliver_waiting(false);
                },
                Qt::QueuedConnection);
        return reader;
    });
}

void ViewerConnection::set_held(bool held)
{
    m_held = held;
    // Ahead of what the base holds (the reader's reports), which it passes
    // on from its next turn.
    deliver_waiting(false);
    SocketLink::set_held(held);
}

void ViewerConnection::flush_pending()
{
    deliver_waiting(true);
    SocketLink::flush_pending();
}

void ViewerConnection::deliver_waiting(bool even_held)
{
    QPointer<ViewerConnection> alive(this);
    while (!m_waiting.empty() && (even_held || !m_held)) {
        Batch batch = std::move(m_waiting.front());
        m_waiting.pop_front();
        deliver_events(batch.events);
        qint64 bytes = 0;
        for (const ServerEvent &e : batch.events)
            bytes += detail::event_cost(e);
        batch.credit->give_back(bytes);
        if (!alive)
            return;
    }
}

void ViewerConnection::deliver_events(const QList<ServerEvent> &events)
{
    for (const ServerEvent &e : events) {
        switch (e.kind) {
        case ServerEvent::DataRx:
            emit data_received(e.data, e.wall_clock);
            break;
        case ServerEvent::DataTx:
            emit tx_data_received(e.data, e.wall_clock);
            break;
        case ServerEvent::HistoryStart:
            emit history_started();
            break;
        case ServerEvent::HistoryEnd:
            emit history_ended();
            break;
        case ServerEvent::HistoryProgress:
            emit history_progress(qint64(e.sent), qint64(e.total));
            break;
        case ServerEvent::Clear:
            emit remote_clear();
            break;
        case ServerEvent::None:
        case ServerEvent::BadData:
            break;
        }
    }
}

namespace {
// Line requests waiting behind a frame begun, at most: a server that stopped
// reading gets no more of them.
constexpr qsizetype kMaxBegunBytes = 2 * (MAX_PAYLOAD + HEADER_SIZE);
} // namespace

bool ViewerConnection::flush_begun(const SharedSocket &socket)
{
    if (socket->failed())
        return false;
    if (m_begun.isEmpty())
        return true;
    int err = 0;
    const qint64 n = send_some(socket->fd(), m_begun, err);
    if (n < 0) {
        close_broken(socket, system_error_text(err));
        return false;
    }
    if (n > 0) {
        m_begun.remove(0, qsizetype(n));
        m_begun_stall.start();
    }
    if (m_begun.isEmpty())
        m_begun_stall.stop();
    else
        watch_writable(socket->fd());
    return true;
}

void ViewerConnection::close_broken(const SharedSocket &socket, const QString &message)
{
    m_begun.clear();
    m_begun_stall.stop();
    if (!socket->mark_failed())
        return;
    emit error_occurred(message);
    // The reader sees the end, and the link closes as lost.
    socket->shutdown_both();
}

qint64 ViewerConnection::send_now(QByteArrayView data)
{
    const SharedSocket socket = this->socket();
    if (!socket || !flush_begun(socket))
        return -1;
    qint64 taken = 0;
    while (m_begun.isEmpty() && taken < data.size()) {
        const QByteArrayView part = data.sliced(taken, std::min<qint64>(MAX_PAYLOAD, data.size() - taken));
        const QByteArray frame = pack_frame(MSG_VIEWER_TX, part);
        int err = 0;
        const qint64 n = send_some(socket->fd(), frame, err);
        if (n < 0) {
            close_broken(socket, system_error_text(err));
            return taken > 0 ? taken : -1;
        }
        if (n == 0)
            break; // nothing of it went out: not taken
        taken += part.size();
        if (n < frame.size()) {
            m_begun = frame.sliced(qsizetype(n));
            m_begun_stall.start();
        }
    }
    if (taken < data.size() || !m_begun.isEmpty())
        watch_writable(socket->fd());
    return taken;
}

int ViewerConnection::send(const QByteArray &data)
{
    const SharedSocket socket = this->socket();
    if (!socket || data.isEmpty())
        return 0;
    // Only a server that takes nothing at all is given up on.
    QDeadlineTimer stalled(SEND_TIMEOUT_MS);
    qint64 taken = 0;
    for (;;) {
        const qsizetype begun_before = m_begun.size();
        const qint64 n = send_now(QByteArrayView(data).sliced(taken));
        if (n < 0)
            return 0;
        if (n > 0 || m_begun.size() < begun_before)
            stalled.setRemainingTime(SEND_TIMEOUT_MS);
        taken += n;
        if (taken >= data.size() && m_begun.isEmpty())
            return int(std::min<qsizetype>(data.size(), std::numeric_limits<int>::max()));
        if (stalled.hasExpired()) {
            // Half a frame on the wire would make the server read data as
            // headers: the link cannot go on.
            if (!m_begun.isEmpty())
                close_broken(socket, system_error_text(ETIMEDOUT));
            else
                emit error_occurred(system_error_text(ETIMEDOUT));
            return 0;
        }
        pollfd w{socket->fd(), POLLOUT, 0};
        ::poll(&w, 1, int(std::min<qint64>(stalled.remainingTime(), 50)));
    }
}

void ViewerConnection::set_dtr(bool state)
{
    send_control(MSG_SET_DTR, state);
}

void ViewerConnection::set_rts(bool state)
{
    send_control(MSG_SET_RTS, state);
}

void ViewerConnection::send_control(int msg_type, bool state)
{
    const SharedSocket socket = this->socket();
    if (!socket || socket->failed() || m_begun.size() > kMaxBegunBytes)
        return;
    const char value = state ? 1 : 0;
    if (m_begun.isEmpty())
        m_begun_stall.start();
    m_begun += pack_frame(msg_type, QByteArrayView(&value, 1));
    flush_begun(socket);
}

} // namespace korvane

#include "viewer_conn.moc"
