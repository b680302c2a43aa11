#include "connection/ws_conn.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QMutex>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QWaitCondition>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

namespace korvane {

namespace {

Q_LOGGING_CATEGORY(lcWsConn, "Korvane.connection.ws_conn")

constexpr int kOpenTimeoutMs = 5000;
// connect_ waits a little longer than the reader's own opening timer, and
// again while the opening moves on.
constexpr int kOpenWaitMs = kOpenTimeoutMs + 2000;
constexpr int kReapMs = 2000;

QString kind_name(QAbstractSocket::SocketError error)
{
    const char *key = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("UnknownSocketError");
}

// Close codes that mean the link failed rather than ended.
bool is_breach(QWebSocketProtocol::CloseCode code)
{
    switch (code) {
    case QWebSocketProtocol::CloseCodeProtocolError:
    case QWebSocketProtocol::CloseCodeDatatypeNotSupported:
    case QWebSocketProtocol::CloseCodeWrongDatatype:
    case QWebSocketProtocol::CloseCodeTooMuchData:
        return true;
    default:
        return false;
    }
}

// Posted to the reader's loop: drops the socket at once and ends the loop.
void abort_socket(QWebSocket &socket)
{
    socket.abort();
    QThread::currentThread()->exit();
}

// QWebSocket's default: a longer message goes out in several frames.
constexpr qint64 kOutgoingFrameBytes = 512 * 1024;
// The most a client frame's header takes: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 kFrameHeaderMax = 14;

// A message's bytes on the wire, headers included (at most: the socket's
// own count replaces it once the message is framed).
qint64 framed_size(qint64 payload)
{
    const qint64 frames =
        std::max<qint64>(1, (payload + kOutgoingFrameBytes - 1) / kOutgoingFrameBytes);
    return payload + frames * kFrameHeaderMax;
}

// What the socket has yet to write: its own buffer and, under TLS, the
// encrypted bytes queued below it.
qint64 unwritten_bytes(const QWebSocket &socket)
{
    qint64 n = socket.bytesToWrite();
    if (const auto *tls = socket.findChild<QSslSocket *>())
        n += tls->encryptedBytesToWrite();
    return n;
}

} // namespace

namespace detail {

// What the connection and its reader share. The socket lives on the reader's
// thread and exists only while its loop runs; other threads reach it solely by
// posting work to that loop. It receives no events, so whichever thread lets
// it go last may delete it.
class WsClient : public QObject {
    Q_OBJECT

public:
    enum class Open { Pending, Ok, Failed };

    // Runs `fn` on the reader's loop; false once the loop has ended.
    bool post(std::function<void(QWebSocket &)> fn)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_socket)
            return false;
        QWebSocket *socket = m_socket;
        ++m_posted;
        QMetaObject::invokeMethod(
            socket,
            [this, socket, fn = std::move(fn)] {
                fn(*socket);
                --m_posted;
            },
            Qt::QueuedConnection);
        return true;
    }

    // Work posted and not yet run: a reader waiting for delivery credit lets
    // its loop run it instead.
    bool has_posted_work() const { return m_posted.load() > 0; }

    // Waits until `done()` (read under the lock) holds or the loop has ended.
    bool wait_for(const std::function<bool()> &done, int timeout_ms)
    {
        QDeadlineTimer deadline(timeout_ms);
        QMutexLocker lock(&m_mutex);
        while (!done() && !m_ended) {
            if (!m_cond.wait(&m_mutex, deadline))
                break;
        }
        return done();
    }

    // Runs `change` under the lock and wakes every waiter.
    void update(const std::function<void()> &change)
    {
        QMutexLocker lock(&m_mutex);
        change();
        m_cond.wakeAll();
    }

    bool ended()
    {
        QMutexLocker lock(&m_mutex);
        return m_ended;
    }

    void attach(QWebSocket *socket)
    {
        update([&] { m_socket = socket; });
    }
    void detach()
    {
        update([&] {
            m_socket = nullptr;
            m_ended = true;
        });
    }

    // Bytes handed over by send_now and not yet written to the socket.
    qint64 held() const
    {
        // The loop counts a message in the socket before it stops counting it
        // as posted; read in this order, it is never missed in between.
        const qint64 unframed = m_unframed.load();
        return unframed + m_unwritten.load();
    }

    // send_now's side: true when `n` more bytes may be handed over now;
    // false asks for `room` once fewer than the limit are held.
    bool try_hold(qint64 n)
    {
        // Asked for before looking: a drain right after the look still calls.
        m_want_room = true;
        if (held() >= kHoldLimit)
            return false;
        m_want_room = false;
        m_unframed += n;
        return true;
    }
    void unhold(qint64 n) { m_unframed -= n; }

    // The loop's side. A message (`n` bytes framed) handed to the socket
    // moves from the posted count to the socket's in one step: the socket's
    // writes while it takes the message wait for that step.
    void framing() { m_framing = true; }
    void framed(qint64 n, qint64 unwritten)
    {
        m_framing = false;
        m_unwritten = unwritten;
        m_unframed -= n;
        call_if_room();
    }
    void written(qint64 unwritten)
    {
        if (m_framing)
            return;
        m_unwritten = unwritten;
        call_if_room();
    }

    // Steps of the opening so far: connect_ waits while they go on.
    std::atomic<qint64> open_progress{0};

    // Guarded by the mutex.
    Open open = Open::Pending;
    QString open_error;

signals:
    // Fewer than the limit are held again after a send_now was refused.
    void room();

private:
    static constexpr qint64 kHoldLimit = WebSocketConnection::SEND_HOLD_BYTES;

    void call_if_room()
    {
        if (held() < kHoldLimit && m_want_room.exchange(false))
            emit room();
    }

    std::atomic<qint64> m_unframed{0}; // posted, not yet given to the socket
    std::atomic<qint64> m_unwritten{0}; // in the socket, not yet written
    std::atomic<bool> m_want_room{false};
    bool m_framing = false; // the loop's own

    QMutex m_mutex;
    QWaitCondition m_cond;
    std::atomic<int> m_posted{0};
    QWebSocket *m_socket = nullptr;
    bool m_ended = false;
};

// Owns the socket: opens it, passes messages on and ends its loop once the
// socket has closed. Messages that arrive before `release` are held, so that
// `connection_changed(true)` always comes first.
class WSReaderThread final : public ReaderThread {
public:
    WSReaderThread(std::shared_ptr<WsClient> client, QUrl url, bool accept_any_cert)
        : m_client(std::move(client))
        , m_url(std::move(url))
        , m_accept_any_cert(accept_any_cert)
    {
    }

    // Lets messages through; called by connect_ once the link is announced.
    void release()
    {
        m_client->post([this](QWebSocket &) {
            m_released = true;
            for (const QByteArray &message : std::exchange(m_held, {}))
                deliver(message);
            if (m_closed)
                exit();
        });
    }

protected:
    // Sends run on this loop: a credit wait must not hold them up.
    bool must_not_wait() const override { return m_client->has_posted_work(); }

    void read_loop() override
    {
        QWebSocket socket(QString(), QWebSocketProtocol::VersionLatest);
        if (m_accept_any_cert) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            socket.setSslConfiguration(config);
        }
        // The read buffer stays unbounded: the socket takes a frame only once
        // all of it is buffered, so a frame longer than a bound would never
        // come and the link would stall. The delivery credit holds a flood back.
        QTimer open_timer;
        open_timer.setSingleShot(true);
        // A coarse timer may fire up to 5 % early: the opening gets its full time.
        open_timer.setTimerType(Qt::PreciseTimer);

        QObject::connect(&open_timer, &QTimer::timeout, &socket, [&] {
            fail_open(QStringLiteral("%1: Opening timed out after 5.0 s")
                          .arg(kind_name(QAbstractSocket::SocketTimeoutError)));
            socket.abort();
        });
        const auto count_unwritten = [&] { m_client->written(unwritten_bytes(socket)); };
        QObject::connect(&socket, &QWebSocket::bytesWritten, &socket, count_unwritten);
        QObject::connect(&socket, &QWebSocket::connected, &socket, [&] {
            if (m_state != State::Opening)
                return;
            open_timer.stop();
            // Under TLS the encrypted bytes drain after the plain ones.
            if (const auto *tls = socket.findChild<QSslSocket *>())
                QObject::connect(tls, &QSslSocket::encryptedBytesWritten, &socket, count_unwritten);
            m_state = State::Open;
            m_client->update([&] { m_client->open = WsClient::Open::Ok; });
        });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         &socket, [&](QAbstractSocket::SocketError error) {
                             if (m_state == State::Opening) {
                                 fail_open(kind_name(error) + QStringLiteral(": ")
                                           + socket.errorString());
                                 socket.abort();
                             } else if (m_state == State::Open) {
                                 if (m_error.isEmpty() && !m_peer_closing)
                                     m_error = socket.errorString();
                                 if (socket.state() != QAbstractSocket::UnconnectedState)
                                     socket.abort();
                             }
                         });
        QObject::connect(&socket, &QWebSocket::aboutToClose, &socket,
                         [&] { m_peer_closing = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [&] {
            if (m_state == State::Opening) {
                // A refused connection reports `disconnected` before its error.
                QTimer::singleShot(0, &socket, [&] {
                    fail_open(kind_name(socket.error()) + QStringLiteral(": ")
                              + socket.errorString());
                });
            } else if (m_state == State::Open) {
                // The socket reports a breach of the protocol by the peer (a
                // text that is not UTF-8, an oversized control frame) only by
                // closing with one of these codes and its own reason.
                if (m_error.isEmpty() && is_breach(socket.closeCode()))
                    m_error = socket.closeReason();
                m_closed = true;
                if (m_released)
                    exit();
            }
        });
        // An empty text message is a message like any other: nothing to pass on.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &text) {
                             if (!text.isEmpty())
                                 pass_on(text.toUtf8());
                         });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                         [this](const QByteArray &data) { pass_on(data); });

        m_client->attach(&socket);
        // Opened from inside the loop, so that an error raised at once ends it.
        QTimer::singleShot(0, &socket, [&] {
            open_timer.start(kOpenTimeoutMs);
            socket.open(m_url);
            // The wait is for no progress: each step of the opening (the
            // connection, TLS, bytes of the answer) gives it 5 s again, so a
            // slow server that keeps moving is not cut off.
            auto *raw = socket.findChild<QAbstractSocket *>();
            if (!raw)
                return;
            const auto progress = [this, &open_timer] {
                if (m_state != State::Opening || !open_timer.isActive())
                    return;
                open_timer.start(kOpenTimeoutMs);
                ++m_client->open_progress;
            };
            QObject::connect(raw, &QAbstractSocket::connected, &socket, progress);
            QObject::connect(raw, &QIODevice::readyRead, &socket, progress);
            if (auto *tls = qobject_cast<QSslSocket *>(raw))
                QObject::connect(tls, &QSslSocket::encrypted, &socket, progress);
        });
        exec();
        m_client->detach();
        if (m_state == State::Open && !m_error.isEmpty())
            report_error(m_error);
    }

private:
    enum class State { Opening, Open, Failed };

    void fail_open(const QString &text)
    {
        if (m_state != State::Opening)
            return;
        m_state = State::Failed;
        m_client->update([&] {
            m_client->open = WsClient::Open::Failed;
            m_client->open_error = text;
        });
        exit();
    }

    void pass_on(const QByteArray &data)
    {
        if (m_released)
            deliver(data);
        else
            m_held.append(data);
    }

    std::shared_ptr<WsClient> m_client;
    QUrl m_url;
    bool m_accept_any_cert;
    // Reader thread only.
    State m_state = State::Opening;
    bool m_released = false;
    bool m_closed = false;
    bool m_peer_closing = false;
    QString m_error;
    QList<QByteArray> m_held;
};

} // namespace detail

using detail::WsClient;

namespace ws_conn {
bool is_available()
{
    return true;
}

TestHooks &test_hooks()
{
    static TestHooks hooks;
    return hooks;
}
} // namespace ws_conn

WebSocketConnection::WebSocketConnection(QObject *parent)
    : BaseConnection(parent)
{
}

WebSocketConnection::~WebSocketConnection()
{
    // The reader's loop runs until its socket closes; the base reaps it.
    if (_ws)
        _ws->post(abort_socket);
}

void WebSocketConnection::set_host(const QString &host)
{
    _host = host;
}

void WebSocketConnection::set_port(int port)
{
    _port = port;
}

void WebSocketConnection::set_path(const QString &path)
{
    _path = path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("/") + path;
}

void WebSocketConnection::set_secure(bool secure)
{
    _secure = secure;
}

void WebSocketConnection::set_verify_cert(bool verify)
{
    _verify_cert = verify;
}

// Joined, not formatted: a host or path may hold "%1"-like text of its own.
QString WebSocketConnection::address() const
{
    return (_secure ? QStringLiteral("wss://") : QStringLiteral("ws://")) + _host
           + QLatin1Char(':') + QString::number(_port) + _path;
}

QString WebSocketConnection::connection_info() const
{
    return (_secure ? QStringLiteral("WSS ") : QStringLiteral("WS ")) + _host + QLatin1Char(':')
           + QString::number(_port) + _path;
}

bool WebSocketConnection::connect_()
{
    if (_connected)
        return true;
    if (!ws_conn::is_available()) {
        emit error_occurred(QStringLiteral("WebSocket support is not installed"));
        return false;
    }

    // The query may carry tokens: it stays out of the log.
    const QString path = _path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    qCDebug(lcWsConn).noquote()
        << QStringLiteral("connecting to %1 (verify_cert=%2, lib version=%3)")
               .arg(address().chopped(_path.size()) + path,
                    _verify_cert ? QStringLiteral("True") : QStringLiteral("False"),
                    QString::fromLatin1(qVersion()));

    auto client = std::make_shared<WsClient>();
    auto reader = std::make_unique<detail::WSReaderThread>(client, QUrl(address()),
                                                           _secure && !_verify_cert);
    // The reader owns the socket from the start, so it opens it.
    reader->start();
    const auto settled = [&] { return client->open != WsClient::Open::Pending; };
    bool done = false;
    for (;;) {
        const qint64 seen = client->open_progress.load();
        done = client->wait_for(settled, kOpenWaitMs);
        if (done || client->open_progress.load() == seen)
            break;
    }
    const bool opened = done && client->open == WsClient::Open::Ok;
    if (!opened) {
        QString text;
        client->update([&] { text = client->open_error; });
        if (text.isEmpty())
            text = QStringLiteral("%1: Opening timed out")
                       .arg(kind_name(QAbstractSocket::SocketTimeoutError));
        qCDebug(lcWsConn).noquote() << "connect failed:" << text;
        reader->request_stop();
        client->post(abort_socket);
        reap_thread(std::move(reader), kReapMs);
        emit error_occurred(text);
        return false;
    }

    connect(client.get(), &WsClient::room, this, &BaseConnection::writable, Qt::QueuedConnection);
    _ws = client;
    _connected = true;
    emit connection_changed(true);
    detail::WSReaderThread *r = reader.get();
    if (const auto &hook = ws_conn::test_hooks().before_reader_handover)
        hook(r);
    // Already running: handed over, not started again. A disconnect_ that
    // came in between has ended it, and it stays ended.
    start_reader(std::move(reader));
    r->release();
    return true;
}

void WebSocketConnection::disconnect_()
{
    if (!_connected)
        return;
    // The flag goes first, so the failure the close causes is not reported.
    std::unique_ptr<ReaderThread> reader = take_reader();
    if (reader)
        reader->request_stop();
    if (_ws) {
        // A normal close goes out; the peer's answer is not awaited.
        _ws->post([](QWebSocket &socket) {
            socket.close(QWebSocketProtocol::CloseCodeNormal);
            socket.flush();
            abort_socket(socket);
        });
        _ws.reset();
    }
    reap_thread(std::move(reader), kReapMs);
    flush_pending();
    _connected = false;
    emit connection_changed(false);
}

void WebSocketConnection::on_link_lost()
{
    // The reader ends only once its socket has closed (a peer's close already
    // answered by the socket), so dropping the handle is all that is left.
    _ws.reset();
}

qint64 WebSocketConnection::send_now(QByteArrayView data)
{
    const std::shared_ptr<WsClient> ws = _ws;
    if (!ws)
        return -1;
    if (data.isEmpty())
        return 0;
    const QByteArray message =
        data.first(std::min(qint64(data.size()), SEND_HOLD_BYTES)).toByteArray();
    const qint64 framed = framed_size(message.size());
    if (!ws->try_hold(framed))
        return ws->ended() ? -1 : 0;
    const bool posted = ws->post([ws, message, framed](QWebSocket &socket) {
        ws->framing();
        // A link lost meanwhile drops it; the reader reports the loss.
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.sendBinaryMessage(message);
            socket.flush();
        }
        ws->framed(framed, unwritten_bytes(socket));
    });
    if (!posted) {
        ws->unhold(framed);
        return -1; // the loop has ended: the link is lost
    }
    return message.size();
}

qint64 WebSocketConnection::output_pending() const
{
    const std::shared_ptr<WsClient> ws = _ws;
    return ws ? ws->held() : 0;
}

int WebSocketConnection::send(const QByteArray &data)
{
    const std::shared_ptr<WsClient> ws = _ws;
    if (!ws)
        return 0;

    // Who gets the send first decides: the reader's loop takes it on, or the
    // waiting caller withdraws it. Nothing reported as failed goes out later.
    enum Stage { Waiting, Taken, Withdrawn, Done, Lost };
    struct Outcome {
        std::atomic<int> stage{Waiting};
        QString error; // guarded by the client's lock
    };
    auto outcome = std::make_shared<Outcome>();
    const bool posted = ws->post([ws, outcome, data](QWebSocket &socket) {
        if (const auto &hook = ws_conn::test_hooks().before_send)
            hook();
        int expected = Waiting;
        if (!outcome->stage.compare_exchange_strong(expected, Taken))
            return; // withdrawn
        int stage = Done;
        QString error;
        if (socket.state() != QAbstractSocket::ConnectedState)
            stage = Lost; // the reader reports the loss
        else if (socket.sendBinaryMessage(data) != data.size())
            error = socket.errorString();
        else
            socket.flush();
        ws->update([&] {
            outcome->error = error;
            outcome->stage = stage;
        });
    });
    if (!posted)
        return 0; // the loop has ended: the link is lost
    const auto finished = [&] { return outcome->stage >= Done; };
    if (!ws->wait_for(finished, SEND_WAIT_MS)) {
        int expected = Waiting;
        if (outcome->stage.compare_exchange_strong(expected, Withdrawn)) {
            if (ws->ended())
                return 0;
            emit error_occurred(QStringLiteral("Sending timed out: the link was busy for %1 ms "
                                               "and the message was not sent")
                                    .arg(SEND_WAIT_MS));
            return 0;
        }
        // Taken on just now: writing into the socket's buffer is quick.
        ws->wait_for(finished, SEND_WAIT_MS);
    }
    QString error;
    int stage = Lost;
    ws->update([&] {
        error = outcome->error;
        stage = outcome->stage;
    });
    if (stage == Lost)
        return 0;
    if (stage != Done)
        error = QStringLiteral("Sending timed out: the message may not have gone out whole");
    if (!error.isEmpty()) {
        emit error_occurred(error);
        return 0;
    }
    return int(data.size());
}

} // namespace korvane

#include "ws_conn.moc"
