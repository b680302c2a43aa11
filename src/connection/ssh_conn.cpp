#include "connection/ssh_conn.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane {

namespace {

constexpr long kConnectTimeoutS = 10;
// How long a send waits while the server accepts nothing at all, as long as
// the TCP link's. A working server on a busy machine was seen to pause for
// over a second between window adjustments; this only has to tell a stuck
// server from a slow one.
constexpr int kSendStallMs = BaseConnection::SEND_STALL_MS;
// How long a send with a full channel window waits at a time for the
// server's window adjustment, holding the session.
constexpr int kWindowWaitMs = 5;
constexpr int kReadChunk = 4096;
constexpr int kIdleSleepMs = 20;
constexpr int kPtyCols = 200;
constexpr int kPtyRows = 50;

// The session's own error text, or `fallback` where libssh gives none.
QString session_error(ssh_session session, const QString &fallback = QStringLiteral("SSH error"))
{
    const char *text = session ? ssh_get_error(session) : nullptr;
    return text && *text ? QString::fromLocal8Bit(text) : fallback;
}

QString stall_text(qint64 sent, qint64 total)
{
    return QStringLiteral("Timed out sending to the SSH server: it accepted nothing for "
                          "%1 s; %2 of %3 bytes were sent")
        .arg(kSendStallMs / 1000)
        .arg(sent)
        .arg(total);
}

} // namespace

namespace detail {

// The client and its shell channel. Everything the libssh session does goes
// through `mutex`, including `pending`, which the channel's data callback
// fills whichever thread pumps the session.
struct SshLink {
    QMutex mutex;
    ssh_session client = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    ssh_callbacks_struct session_callbacks{};
    // Shell output taken from the session, not yet passed on.
    QByteArray pending;
    // The session has failed and that was reported, by the reader or a send;
    // further failures of the same loss are not.
    bool failed = false;

    // Marks the link failed; true for the first caller only, who reports it.
    bool mark_failed() { return !std::exchange(failed, true); }

    ~SshLink() { close(); }

    void close()
    {
        QMutexLocker lock(&mutex);
        if (channel) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            channel = nullptr;
        }
        if (client) {
            ssh_disconnect(client);
            ssh_free(client);
            client = nullptr;
        }
    }

    // Offered as the passphrase of a key file that needs one; empty: none.
    QByteArray passphrase;

    // No one can answer a passphrase prompt: the password is tried, and
    // without one the key file is skipped. Without this, libssh lets OpenSSL
    // ask on the controlling terminal, and the connect waits there for ever.
    static int key_passphrase(const char *, char *buf, size_t len, int, int, void *userdata)
    {
        const QByteArray &given = static_cast<SshLink *>(userdata)->passphrase;
        if (given.isEmpty() || size_t(given.size()) >= len)
            return -1;
        std::copy(given.cbegin(), given.cend(), buf);
        buf[given.size()] = '\0';
        return 0;
    }

    // Output is taken as it arrives: libssh refuses to read what is still
    // buffered once the channel's close has been seen, which would lose the
    // last words of a shell that exits.
    static int on_data(ssh_session, ssh_channel, void *data, uint32_t len, int is_stderr,
                       void *userdata)
    {
        if (!is_stderr)
            static_cast<SshLink *>(userdata)->pending.append(static_cast<const char *>(data),
                                                             qsizetype(len));
        return int(len);
    }
};

// Polls the channel: passes output on in reads of at most 4096 bytes, sleeps
// 20 ms only when there is nothing, and leaves once the shell's stream has
// ended and everything it wrote has been passed on.
class SSHReaderThread final : public ReaderThread {
public:
    explicit SSHReaderThread(std::shared_ptr<SshLink> link)
        : m_link(std::move(link))
    {
    }

protected:
    void read_loop() override
    {
        while (_running) {
            QByteArray taken;
            bool ended = false;
            bool broken = false;
            QString error;
            {
                QMutexLocker lock(&m_link->mutex);
                if (!m_link->channel)
                    return; // closed by the connection
                // Pumps the session; the data callback fills `pending`.
                int rc = ssh_channel_poll(m_link->channel, 0);
                const bool kept = rc > 0;
                if (kept) {
                    // Kept by the channel itself rather than handed to the
                    // callback: take it, or the channel is never pumped again.
                    char buf[kReadChunk];
                    rc = ssh_channel_read_nonblocking(m_link->channel, buf, sizeof buf, 0);
                    if (rc > 0)
                        m_link->pending.append(buf, rc);
                }
                broken = rc == SSH_ERROR;
                if (broken && m_link->mark_failed())
                    error = session_error(m_link->client);
                taken.swap(m_link->pending);
                // Everything the shell wrote before its stream ended is in `taken`.
                ended = !kept && rc != SSH_ERROR
                        && (rc == SSH_EOF || ssh_channel_is_eof(m_link->channel)
                            || ssh_channel_is_closed(m_link->channel));
            }
            for (qsizetype at = 0; at < taken.size(); at += kReadChunk)
                deliver(taken.mid(at, kReadChunk));
            if (broken) {
                if (!error.isEmpty())
                    report_error(error);
                return;
            }
            if (ended)
                return;
            if (taken.isEmpty())
                msleep(kIdleSleepMs);
        }
    }

private:
    std::shared_ptr<SshLink> m_link;
};

} // namespace detail

using detail::SshLink;

SSHConnection::SSHConnection(QObject *parent)
    : BaseConnection(parent)
{
}

// The base reaps a reader still held; it keeps its own share of the link,
// which closes when the last holder goes.
SSHConnection::~SSHConnection() = default;

void SSHConnection::set_host(const QString &host)
{
    _host = host;
}

void SSHConnection::set_port(int port)
{
    _port = port;
}

void SSHConnection::set_username(const QString &username)
{
    _username = username;
}

void SSHConnection::set_password(const QString &password)
{
    _password = password;
}

QString SSHConnection::connection_info() const
{
    // Joined, not formatted: a host may hold "%2"-like text (a zone index).
    return QStringLiteral("SSH ") + _username + QLatin1Char('@') + _host + QLatin1Char(':')
           + QString::number(_port);
}

namespace {

// Whether the server's key is on a "@revoked" line of `path`, for any host.
// libssh takes such a line for an ordinary entry of a host named
// "@revoked", so another line listing the key would let it pass.
bool host_key_revoked(ssh_session s, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    ssh_key server_key = nullptr;
    if (ssh_get_server_publickey(s, &server_key) != SSH_OK)
        return false;
    bool revoked = false;
    while (!revoked && !file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // @revoked host-patterns key-type base64 [comment]
        if (fields.size() < 4 || fields[0] != "@revoked")
            continue;
        const ssh_keytypes_e type = ssh_key_type_from_name(fields[2].constData());
        ssh_key key = nullptr;
        if (type != SSH_KEYTYPE_UNKNOWN
            && ssh_pki_import_pubkey_base64(fields[3].constData(), type, &key) == SSH_OK)
            revoked = ssh_key_cmp(key, server_key, SSH_KEY_CMP_PUBLIC) == 0;
        ssh_key_free(key);
    }
    ssh_key_free(server_key);
    return revoked;
}

// Stands between libssh and the user's SSH agent while logging in. libssh
// waits for the agent's answers without any time limit, so an agent that
// stops answering (one waiting for a PIN no one can enter) would hold the
// connect for ever. A request left unanswered for the connect time-out ends
// the relay: libssh reads the end and goes on without the agent.
class AgentRelay {
public:
    explicit AgentRelay(ssh_session s)
    {
        const QByteArray path = qgetenv("SSH_AUTH_SOCK");
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.isEmpty() || size_t(path.size()) >= sizeof addr.sun_path)
            return; // libssh finds no agent either
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        // The session owns its end from here on and closes it when freed:
        // libssh never opens the agent itself, which could wait for ever on
        // an agent that takes no connection.
        if (ssh_set_agent_socket(s, pair[0]) != SSH_OK) {
            ::close(pair[0]);
            ::close(pair[1]);
            return;
        }
        m_mine = pair[1];
        m_agent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Bounds the connect and every send to the agent.
        const timeval limit{kConnectTimeoutS, 0};
        if (m_agent < 0
            || ::setsockopt(m_agent, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0
            || ::connect(m_agent, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
            end_for_libssh();
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~AgentRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_mine, m_agent})
            if (fd >= 0)
                ::close(fd);
    }
    AgentRelay(const AgentRelay &) = delete;
    AgentRelay &operator=(const AgentRelay &) = delete;

private:
    static bool send_all(int fd, const char *data, ssize_t n)
    {
        while (n > 0) {
            const ssize_t sent = ::send(fd, data, size_t(n), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            n -= sent;
        }
        return true;
    }

    void run()
    {
        QDeadlineTimer answer_due = QDeadlineTimer::Forever;
        char buf[16384];
        while (!m_stop && !answer_due.hasExpired()) {
            pollfd p[2] = {{m_mine, POLLIN, 0}, {m_agent, POLLIN, 0}};
            if (::poll(p, 2, 100) < 0 && errno != EINTR)
                break;
            if (p[0].revents) {
                const ssize_t n = ::recv(m_mine, buf, sizeof buf, 0);
                if (n <= 0 || !send_all(m_agent, buf, n))
                    break;
                if (answer_due.isForever())
                    answer_due.setRemainingTime(kConnectTimeoutS * 1000);
            }
            if (p[1].revents) {
                const ssize_t n = ::recv(m_agent, buf, sizeof buf, 0);
                if (n <= 0 || !send_all(m_mine, buf, n))
                    break;
                answer_due = QDeadlineTimer::Forever; // it answers
            }
        }
        end_for_libssh();
    }

    // libssh reads the end of the agent's stream; what it still writes goes
    // unread rather than raising SIGPIPE, which would end the program.
    void end_for_libssh() { ::shutdown(m_mine, SHUT_WR); }

    int m_agent = -1;
    int m_mine = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Logs in on `link.client`; empty on success, else the error's text.
QString log_in(SshLink &link, const QString &host, int port, const QString &username,
               const QString &password)
{
    ssh_session s = link.client;
    link.session_callbacks.userdata = &link;
    link.session_callbacks.auth_function = &SshLink::key_passphrase;
    ssh_callbacks_init(&link.session_callbacks);
    ssh_set_callbacks(s, &link.session_callbacks);
    const QByteArray host_bytes = host.toUtf8();
    const QByteArray user_bytes = username.toUtf8();
    // libssh takes the home directory from the password database; the
    // user's own $HOME decides here.
    const QByteArray ssh_dir = QFile::encodeName(QDir::homePath() + QStringLiteral("/.ssh"));
    const QByteArray known_hosts = ssh_dir + "/known_hosts";
    const unsigned int port_value = unsigned(port);
    const long timeout = kConnectTimeoutS;
    const int no = 0;

    bool options_ok = ssh_options_set(s, SSH_OPTIONS_HOST, host_bytes.constData()) == 0
                      && ssh_options_set(s, SSH_OPTIONS_PORT, &port_value) == 0
                      && ssh_options_set(s, SSH_OPTIONS_SSH_DIR, ssh_dir.constData()) == 0
                      && ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.constData()) == 0
                      // Only the user's file is the store of known host keys.
                      && ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == 0
                      && ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) == 0
                      && ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == 0;
    if (options_ok && !user_bytes.isEmpty())
        options_ok = ssh_options_set(s, SSH_OPTIONS_USER, user_bytes.constData()) == 0;
    if (!options_ok || ssh_connect(s) != SSH_OK)
        return session_error(s);

    if (host_key_revoked(s, QFile::decodeName(known_hosts)))
        return QStringLiteral("Host key verification failed: the host key of %1 is marked as "
                              "revoked in %2")
            .arg(host, QFile::decodeName(known_hosts));
    // Unknown or changed keys are refused; the file is never written.
    switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        return QStringLiteral("Host key verification failed: the host key of %1 differs from "
                              "the one in %2")
            .arg(host, QFile::decodeName(known_hosts));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return QStringLiteral("Host key verification failed: the host key of %1 is not in %2")
            .arg(host, QFile::decodeName(known_hosts));
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return session_error(s);
    }

    link.passphrase = password.toUtf8();
    int rc = SSH_AUTH_ERROR;
    {
        const AgentRelay agent(s);
        rc = ssh_userauth_publickey_auto(s, nullptr, nullptr);
    }
    link.passphrase.fill('\0');
    link.passphrase.clear();
    if (rc != SSH_AUTH_SUCCESS && !password.isEmpty()) {
        QByteArray secret = password.toUtf8();
        rc = ssh_userauth_password(s, nullptr, secret.constData());
        secret.fill('\0');
    }
    // With no key to offer and no password nothing reached the server, and
    // libssh has no text of its own for that.
    if (rc != SSH_AUTH_SUCCESS)
        return session_error(s, password.isEmpty()
                                    ? QStringLiteral("Authentication failed: no key was accepted "
                                                     "and no password was given")
                                    : QStringLiteral("Authentication failed"));
    return {};
}

// Opens the shell channel on a logged-in client; empty on success.
QString open_shell(SshLink &link)
{
    ssh_session s = link.client;
    link.channel = ssh_channel_new(s);
    if (!link.channel)
        return session_error(s);
    // Before the shell starts, so that none of its output bypasses them.
    link.callbacks.userdata = &link;
    link.callbacks.channel_data_function = &SshLink::on_data;
    ssh_callbacks_init(&link.callbacks);
    if (ssh_set_channel_callbacks(link.channel, &link.callbacks) != SSH_OK
        || ssh_channel_open_session(link.channel) != SSH_OK
        || ssh_channel_request_pty_size(link.channel, "xterm", kPtyCols, kPtyRows) != SSH_OK
        || ssh_channel_request_shell(link.channel) != SSH_OK)
        return session_error(s);
    // From here on nothing waits on the session: reads poll, and writes
    // give up after the channel time-out (send).
    ssh_set_blocking(s, 0);
    return {};
}

} // namespace

bool SSHConnection::connect_()
{
    if (_connected)
        return true;
    auto link = std::make_shared<SshLink>();
    link->client = ssh_new();
    QString error = link->client ? log_in(*link, _host, _port, _username, _password)
                                 : QStringLiteral("Cannot create an SSH client");
    if (error.isEmpty())
        error = open_shell(*link);
    if (!error.isEmpty()) {
        link->close();
        emit error_occurred(error);
        return false;
    }

    _link = link;
    _connected = true;
    emit connection_changed(true);
    start_reader(std::make_unique<detail::SSHReaderThread>(link));
    return true;
}

void SSHConnection::disconnect_()
{
    if (!_connected)
        return;
    // Reader first: it stops before the channel closes, so nothing is reported.
    if (auto reader = take_reader()) {
        reader->stop();
        reap_thread(std::move(reader), 0);
    }
    close_link();
    flush_pending();
    _connected = false;
    emit connection_changed(false);
}

void SSHConnection::on_link_lost()
{
    close_link();
}

void SSHConnection::close_link()
{
    if (_link) {
        _link->close();
        _link.reset();
    }
}

int SSHConnection::send(const QByteArray &data)
{
    const std::shared_ptr<SshLink> link = _link;
    if (!link)
        return 0;
    // The session is non-blocking: a write takes what the server's channel
    // window allows. While the window is full the send keeps the session
    // moving itself (the server's window adjustments, the shell's output),
    // and gives up only once the server has accepted nothing for a while.
    QDeadlineTimer stalled(kSendStallMs);
    qsizetype done = 0;
    QString error;
    while (done < data.size()) {
        QMutexLocker lock(&link->mutex);
        if (link->failed)
            return int(done); // already reported
        if (!link->channel || ssh_channel_is_closed(link->channel)) {
            if (done == 0)
                return 0;
            error = QStringLiteral("The SSH channel closed: %1 of %2 bytes were sent")
                        .arg(done)
                        .arg(data.size());
            break;
        }
        const int n = ssh_channel_write(link->channel, data.constData() + done,
                                        uint32_t(std::min<qsizetype>(data.size() - done, 1 << 20)));
        if (n > 0) {
            done += n;
            stalled.setRemainingTime(kSendStallMs);
            continue;
        }
        const bool window_full = n == 0 || n == SSH_AGAIN;
        if (window_full && !stalled.hasExpired()
            && ssh_blocking_flush(link->client, kWindowWaitMs) != SSH_ERROR
            && ssh_channel_poll_timeout(link->channel, kWindowWaitMs, 0) != SSH_ERROR)
            continue;
        if (window_full && stalled.hasExpired()) {
            error = stall_text(done, data.size());
            break;
        }
        if (!link->mark_failed())
            return int(done);
        error = session_error(link->client);
        break;
    }
    if (!error.isEmpty())
        emit error_occurred(error);
    return int(done);
}

qint64 SSHConnection::send_now(QByteArrayView data)
{
    const std::shared_ptr<SshLink> link = _link;
    if (!link)
        return -1;
    if (data.isEmpty())
        return 0;
    QString error;
    {
        QMutexLocker lock(&link->mutex);
        if (link->failed || !link->channel || ssh_channel_is_closed(link->channel))
            return -1;
        const int n = ssh_channel_write(link->channel, data.data(),
                                        uint32_t(std::min<qsizetype>(data.size(), 1 << 20)));
        if (n > 0) {
            if (n < data.size())
                writable_after(kWindowWaitMs);
            return n;
        }
        if (n == 0 || n == SSH_AGAIN) {
            // The window adjustment arrives only while the session is pumped;
            // pumping here never waits.
            if (ssh_blocking_flush(link->client, 0) != SSH_ERROR
                && ssh_channel_poll_timeout(link->channel, 0, 0) != SSH_ERROR) {
                writable_after(kWindowWaitMs);
                return 0;
            }
        }
        if (!link->mark_failed())
            return -1;
        error = session_error(link->client);
    }
    emit error_occurred(error);
    return -1;
}

void SSHConnection::report_send_stall(qint64 sent, qint64 total)
{
    emit error_occurred(stall_text(sent, total));
}

void SSHConnection::resize_pty(int cols, int rows)
{
    const std::shared_ptr<SshLink> link = _link;
    if (!link)
        return;
    QMutexLocker lock(&link->mutex);
    if (link->channel && !ssh_channel_is_closed(link->channel))
        ssh_channel_change_pty_size(link->channel, cols, rows);
}

} // namespace korvane
