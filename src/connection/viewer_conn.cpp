#include "connection/viewer_conn.h"

#include "core/clock.h"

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
    ViewerReaderThread(SharedSocket socket, std::shared_ptr<DeliveryCredit> credit)
        : m_socket(std::move(socket)), m_credit(std::move(credit))
    {
    }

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
                m_credit->wait([this] { return _running.load(); });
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
            m_credit->take(bytes);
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
    std::shared_ptr<DeliveryCredit> m_credit;
};

} // namespace detail

ViewerConnection::ViewerConnection(QObject *parent)
    : SocketLink("Client", parent)
{
    qRegisterMetaType<QList<ServerEvent>>();
    set_port(DEFAULT_PORT);
}

bool ViewerConnection::connect_()
{
    return connect_stream(CONNECT_TIMEOUT_MS, [this](SharedSocket socket) -> std::unique_ptr<ReaderThread> {
        auto credit = std::make_shared<detail::DeliveryCredit>();
        auto reader = std::make_unique<detail::ViewerReaderThread>(std::move(socket), credit);
        // Connected before the reader starts, so no batch can be missed.
        connect(reader.get(), &detail::ViewerReaderThread::events_received, this,
                [this, credit](const QList<ServerEvent> &events) {
                    const std::shared_ptr<detail::DeliveryCredit> held = credit;
                    deliver_events(events);
                    qint64 bytes = 0;
                    for (const ServerEvent &e : events)
                        bytes += detail::event_cost(e);
                    held->give_back(bytes);
                },
                Qt::QueuedConnection);
        return reader;
    });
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

int ViewerConnection::send(const QByteArray &data)
{
    const SharedSocket socket = this->socket();
    if (!socket || data.isEmpty())
        return 0;
    // One deadline per frame: a server that keeps taking data is never cut
    // off, one that stopped reading holds the window for one time-out at most.
    for (qsizetype offset = 0; offset < data.size(); offset += MAX_PAYLOAD) {
        const QByteArray frame = pack_frame(MSG_VIEWER_TX, QByteArrayView(data).sliced(offset, std::min<qsizetype>(MAX_PAYLOAD, data.size() - offset)));
        if (const int err = send_all_by(socket->fd(), frame, QDeadlineTimer(SEND_TIMEOUT_MS))) {
            emit error_occurred(system_error_text(err));
            return 0;
        }
    }
    return int(std::min<qsizetype>(data.size(), std::numeric_limits<int>::max()));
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
    if (!socket)
        return;
    const char value = state ? 1 : 0;
    (void)send_all_by(socket->fd(), pack_frame(msg_type, QByteArrayView(&value, 1)),
                      QDeadlineTimer(SEND_TIMEOUT_MS));
}

} // namespace korvane

#include "viewer_conn.moc"
