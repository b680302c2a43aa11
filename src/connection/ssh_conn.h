#pragma once

// SSH shell link ("SSH"): logs in with the password, the user's key files and
// a running agent, refuses a server whose host key is not in the user's
// known-hosts file (the file is only read), and carries the byte stream of a
// shell on an "xterm" pseudo-terminal both ways.
//
// The user's SSH directory is $HOME/.ssh (the home directory as Qt sees it),
// read at each connect. One mutex guards the libssh session: the reader polls
// it while the interface thread writes and resizes.

#include "connection/base.h"

#include <QString>

#include <memory>

namespace korvane {

namespace detail {
struct SshLink;
}

class SSHConnection : public BaseConnection {
    Q_OBJECT

public:
    explicit SSHConnection(QObject *parent = nullptr);
    ~SSHConnection() override;

    void set_host(const QString &host);
    void set_port(int port);
    void set_username(const QString &username);
    // Empty: no password is offered, only keys. Also tried as the
    // passphrase of a key file that needs one.
    void set_password(const QString &password);

    bool connect_() override;
    void disconnect_() override;
    // Writes all of `data` and returns its length. On an error, or when the
    // server accepts nothing for 5 s, emits `error_occurred` and returns
    // the bytes that went out. Once the session has failed, further sends
    // return 0 and report nothing new.
    int send(const QByteArray &data) override;
    // What the channel window admits now; while it is full the session is
    // pumped once and `writable` follows a few milliseconds later.
    qint64 send_now(QByteArrayView data) override;
    void report_send_stall(qint64 sent, qint64 total) override;
    // Follows the terminal view; does nothing without an open channel.
    void resize_pty(int cols, int rows);
    // "SSH user@host:port", from the current settings.
    QString connection_info() const override;

protected:
    void on_link_lost() override;

private:
    // Closes channel and client (errors ignored) and drops the link.
    void close_link();

    // The client and its shell channel, shared with the reader.
    std::shared_ptr<detail::SshLink> _link;
    QString _host = QStringLiteral("192.168.1.1");
    int _port = 22;
    QString _username;
    QString _password;
};

} // namespace korvane
