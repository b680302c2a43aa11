#pragma once

// Real peers for the link tests, started on 127.0.0.1 by the test itself and
// stopped by process id when their holder goes: the WebSocket server
// ws_peer.py (plain, or TLS with a self-signed certificate made here) and an
// OpenSSH server with a temporary configuration, host key and authorized key.

#include "link_test_util.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

namespace korvane::test {

// Runs a tool to its end, bounded. Empty on success, else what went wrong.
inline QString run_tool(const QString &program, const QStringList &args, int timeout_ms = 30000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(3000);
        return program + QStringLiteral(" did not finish");
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll());
    return {};
}

// A loopback port with nothing listening on it (just now).
inline quint16 free_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline bool port_accepts(quint16 port, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// A child process ended (TERM, then KILL) when its holder goes.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    ~PeerProcess() { stop(); }

    QProcess &process() { return *m_process; }
    void stop()
    {
        if (m_process->state() == QProcess::NotRunning)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }

private:
    std::unique_ptr<QProcess> m_process = std::make_unique<QProcess>();
};

class WsPeer {
public:
    // Empty on success, else why the server could not start.
    QString start(bool secure)
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary directory");
        QStringList args{qEnvironmentVariable("KORVANE_SOURCE_DIR")
                         + QStringLiteral("/tests/connection/ws_peer.py")};
        if (secure) {
            const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
            const QString key = m_dir.filePath(QStringLiteral("key.pem"));
            const QString why = run_tool(
                QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1"});
            if (!why.isEmpty())
                return why;
            args << "--cert" << cert << "--key" << key;
        }
        QProcess &p = m_process.process();
        // Debian's module lives with Debian's interpreter.
        p.start(QStringLiteral("/usr/bin/python3"), args);
        if (!p.waitForStarted(5000))
            return QStringLiteral("/usr/bin/python3 did not start");
        QDeadlineTimer deadline(10000);
        while (!p.canReadLine()) {
            if (deadline.hasExpired() || !p.waitForReadyRead(int(deadline.remainingTime())))
                return QStringLiteral("ws_peer.py gave no port: ")
                       + QString::fromLocal8Bit(p.readAllStandardError());
        }
        const QByteArray line = p.readLine().trimmed();
        m_port = quint16(line.mid(5).toUInt());
        return m_port ? QString() : QStringLiteral("ws_peer.py said ") + QString::fromLatin1(line);
    }

    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

class SshPeer {
public:
    static QString user()
    {
        const passwd *pw = getpwuid(geteuid());
        return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    }

    // Empty on success, else why the server could not start.
    QString start()
    {
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        if (!QFile::exists(sshd))
            return QStringLiteral("sshd is missing (scripts/install-deps installs openssh-server)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary directory");
        QDir(m_dir.path()).mkpath(QStringLiteral("home/.ssh"));
        QString why = run_tool(QStringLiteral("ssh-keygen"),
                               {"-q", "-t", "ed25519", "-N", "", "-f", host_key()});
        if (why.isEmpty())
            why = run_tool(QStringLiteral("ssh-keygen"),
                           {"-q", "-t", "ed25519", "-N", "", "-f", client_key()});
        if (!why.isEmpty())
            return why;
        const QString authorized = m_dir.filePath(QStringLiteral("authorized_keys"));
        if (!QFile::copy(client_key() + ".pub", authorized))
            return QStringLiteral("cannot write authorized_keys");
        // The privilege-separation directory sshd insists on when run as root.
        if (geteuid() == 0)
            QDir().mkpath(QStringLiteral("/run/sshd"));

        m_port = free_port();
        const QString config = m_dir.filePath(QStringLiteral("sshd_config"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write sshd_config");
        file.write(QStringLiteral("Port %1\n"
                                  "ListenAddress 127.0.0.1\n"
                                  "HostKey %2\n"
                                  "AuthorizedKeysFile %3\n"
                                  "PidFile none\n"
                                  "UsePAM no\n"
                                  "StrictModes no\n"
                                  "PermitRootLogin prohibit-password\n"
                                  "PubkeyAuthentication yes\n"
                                  "PasswordAuthentication no\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "LogLevel ERROR\n")
                       .arg(m_port)
                       .arg(host_key(), authorized)
                       .toLocal8Bit());
        file.close();

        QProcess &p = m_process.process();
        p.start(sshd, {"-D", "-e", "-f", config});
        if (!p.waitForStarted(5000))
            return QStringLiteral("sshd did not start");
        if (!port_accepts(m_port, 10000))
            return QStringLiteral("sshd did not listen: ")
                   + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }

    quint16 port() const { return m_port; }

    // Kills the server's per-connection processes, as a crash would: the
    // client sees its connection drop without any goodbye.
    int kill_sessions()
    {
        const qint64 pid = m_process.process().processId();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        int killed = 0;
        for (const QByteArray &child : children.readAll().split(' ')) {
            if (const pid_t id = pid_t(child.trimmed().toLongLong()); id > 0)
                killed += ::kill(id, SIGKILL) == 0;
        }
        return killed;
    }

    // The client's home: .ssh holds its key and, after trust_host, known_hosts.
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString known_hosts() const { return home() + QStringLiteral("/.ssh/known_hosts"); }

    // Lets the client log in with one more public key file as well.
    bool authorize(const QString &public_key_file) const
    {
        QFile pub(public_key_file);
        QFile authorized(m_dir.filePath(QStringLiteral("authorized_keys")));
        return pub.open(QIODevice::ReadOnly) && authorized.open(QIODevice::Append)
               && authorized.write(pub.readAll()) > 0;
    }

    // Lets the client know this server's host key.
    bool trust_host() const
    {
        QFile pub(host_key() + QStringLiteral(".pub"));
        QFile known(known_hosts());
        if (!pub.open(QIODevice::ReadOnly) || !known.open(QIODevice::WriteOnly))
            return false;
        known.write(QStringLiteral("[127.0.0.1]:%1 ").arg(m_port).toLatin1() + pub.readAll());
        return true;
    }

private:
    QString host_key() const { return m_dir.filePath(QStringLiteral("host_ed25519")); }
    QString client_key() const { return home() + QStringLiteral("/.ssh/id_ed25519"); }

    QTemporaryDir m_dir;
    PeerProcess m_process;
    quint16 m_port = 0;
};

} // namespace korvane::test
