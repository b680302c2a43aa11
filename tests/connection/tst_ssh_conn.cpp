#include "connection/ssh_conn.h"
#include "link_test_util.h"
#include "peer_servers.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestSSHConnection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = m_server.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // The link finds its key files and known-hosts file under $HOME.
        qputenv("HOME", QFile::encodeName(m_server.home()));
        qunsetenv("SSH_AUTH_SOCK");
    }

    void closed_link_is_quiet_and_described()
    {
        SSHConnection link;
        LinkRecorder rec(&link);
        QCOMPARE(link.connection_info(), QStringLiteral("SSH @192.168.1.1:22"));
        link.set_host(QStringLiteral("example"));
        link.set_port(2222);
        link.set_username(QStringLiteral("ann"));
        link.set_password(QStringLiteral("pw"));
        QCOMPARE(link.connection_info(), QStringLiteral("SSH ann@example:2222"));
        link.set_host(QStringLiteral("fe80::1%2")); // a zone index
        link.set_username(QStringLiteral("a%1"));
        QCOMPARE(link.connection_info(), QStringLiteral("SSH a%1@fe80::1%2:2222"));
        QCOMPARE(link.send("x"), 0);
        link.resize_pty(80, 24);
        link.disconnect_();
        QTest::qWait(20);
        QVERIFY(rec.events.isEmpty());
    }

    // Nothing is ever added to the known-hosts file.
    void unknown_host_key_refused_data()
    {
        QTest::addColumn<QString>("entry"); // the host a key is stored for
        QTest::newRow("no known-hosts file") << QString();
        QTest::newRow("only other hosts") << QStringLiteral("[127.0.0.1]:1");
        QTest::newRow("another key for this server")
            << QStringLiteral("[127.0.0.1]:%1").arg(m_server.port());
    }
    void unknown_host_key_refused()
    {
        QFETCH(QString, entry);
        QFile::remove(m_server.known_hosts());
        if (!entry.isEmpty()) {
            QFile known(m_server.known_hosts());
            QVERIFY(known.open(QIODevice::WriteOnly));
            // The client's own key stands in for a host key the server lacks.
            known.write(entry.toLatin1() + ' '
                        + read_file(m_server.home() + QStringLiteral("/.ssh/id_ed25519.pub")));
        }
        const QByteArray before = read_file(m_server.known_hosts());

        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY(!connect_on_worker(*link));
        QTest::qWait(20);
        QCOMPARE(rec.events.size(), 1);
        QVERIFY2(rec.errors().value(0).contains(QStringLiteral("host key")),
                 qPrintable(rec.errors().value(0)));
        QVERIFY(!link->connected());
        QCOMPARE(read_file(m_server.known_hosts()), before);
    }

    // A key the user marked "@revoked" is refused even where another line
    // lists it for this server; the file stays as it was.
    void revoked_host_key_refused_data()
    {
        QTest::addColumn<QString>("pattern"); // the host pattern of the revoked line
        QTest::newRow("any host") << QStringLiteral("*");
        QTest::newRow("this server") << QStringLiteral("[127.0.0.1]:%1").arg(m_server.port());
    }
    void revoked_host_key_refused()
    {
        QFETCH(QString, pattern);
        QVERIFY(m_server.trust_host());
        const QByteArray trusted = read_file(m_server.known_hosts());
        const QByteArray host_key = trusted.mid(trusted.indexOf(' ') + 1);
        {
            QFile known(m_server.known_hosts());
            QVERIFY(known.open(QIODevice::WriteOnly));
            known.write("@revoked\t" + pattern.toLatin1() + ' ' + host_key + trusted);
        }
        const QByteArray before = read_file(m_server.known_hosts());

        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY(!connect_on_worker(*link));
        QTest::qWait(20);
        QCOMPARE(rec.events.size(), 1);
        QVERIFY2(rec.errors().value(0).contains(QStringLiteral("host key"))
                     && rec.errors().value(0).contains(QStringLiteral("revoked")),
                 qPrintable(rec.errors().value(0)));
        QVERIFY(!link->connected());
        QCOMPARE(read_file(m_server.known_hosts()), before);
    }

    // A running agent's key logs in when no key file would.
    void agent_key_logs_in()
    {
        QVERIFY(m_server.trust_host());
        const QString path = m_server.home() + QStringLiteral("/agent.sock");
        PeerProcess agent;
        agent.process().start(QStringLiteral("ssh-agent"), {"-D", "-a", path});
        QVERIFY2(agent.process().waitForStarted(5000), "ssh-agent is missing");
        QTRY_VERIFY(QFile::exists(path));
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(path));
        const QString key = m_server.home() + QStringLiteral("/.ssh/id_ed25519");
        const auto restore = qScopeGuard([&] {
            qunsetenv("SSH_AUTH_SOCK");
            QFile::rename(key + QStringLiteral(".aside"), key);
            QFile::rename(key + QStringLiteral(".pub.aside"), key + QStringLiteral(".pub"));
        });
        const QString why = run_tool(QStringLiteral("ssh-add"), {key});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(QFile::rename(key, key + QStringLiteral(".aside")));
        QVERIFY(QFile::rename(key + QStringLiteral(".pub"), key + QStringLiteral(".pub.aside")));

        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
        QVERIFY(shell_answers(*link, rec));
        link->disconnect_();
    }

    // An agent that takes the request and never answers (one waiting for a
    // PIN no one can enter), or no longer takes connections at all, does not
    // hold the connect: the agent is given up and the key file logs in.
    void silent_agent_is_given_up_data()
    {
        QTest::addColumn<bool>("backlog_full");
        QTest::newRow("never answers") << false;
        QTest::newRow("takes no connection") << true;
    }
    void silent_agent_is_given_up()
    {
        QFETCH(bool, backlog_full);
        QVERIFY(m_server.trust_host());
        const QByteArray path = QFile::encodeName(m_server.home() + QStringLiteral("/agent.sock"));
        UniqueFd agent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
        QVERIFY(::bind(agent.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        QVERIFY(::listen(agent.fd, backlog_full ? 0 : 8) == 0); // never accepted
        UniqueFd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (backlog_full) // fills the queue: the next connect would wait
            QVERIFY(::connect(waiting.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        qputenv("SSH_AUTH_SOCK", path);
        const auto restore = qScopeGuard([&] {
            qunsetenv("SSH_AUTH_SOCK");
            QFile::remove(QFile::decodeName(path));
        });

        auto link = make_link();
        LinkRecorder rec(link.get());
        std::atomic<int> outcome{-1};
        std::unique_ptr<QThread> worker(QThread::create([&] { outcome = link->connect_(); }));
        worker->start();
        if (!worker->wait(60000)) {
            // Still inside the connect: nothing here may end it safely.
            worker.release();
            link.release();
            QFAIL("the connect waited for the agent");
        }
        QCOMPARE(outcome.load(), 1);
        QVERIFY(link->connected());
        link->disconnect_();
    }

    // Each failure says what went wrong; the password never shows.
    void login_fails_data()
    {
        QTest::addColumn<int>("server"); // 0 nothing listening, 1 sshd, 2 silent
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("with_key");
        QTest::addColumn<QString>("words");
        QTest::newRow("nothing listening") << 0 << SshPeer::user() << "not-it" << true << "refused";
        QTest::newRow("unknown user") << 1 << "no-such-user-kv" << "not-it" << true << "denied";
        QTest::newRow("no key, no password") << 1 << SshPeer::user() << "" << false << "uthentication";
        QTest::newRow("no answer in 10 s") << 2 << SshPeer::user() << "" << true << "imeout";
    }
    void login_fails()
    {
        QFETCH(int, server);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, with_key);
        QFETCH(QString, words);
        QVERIFY(m_server.trust_host());
        const QString key = m_server.home() + QStringLiteral("/.ssh/id_ed25519");
        const QString aside = key + QStringLiteral(".aside");
        if (!with_key)
            QVERIFY(QFile::rename(key, aside));
        const auto restore = qScopeGuard([&] {
            if (!with_key)
                QFile::rename(aside, key);
        });
        QTcpServer silent; // takes the connection, never says a word
        auto link = make_link();
        link->set_username(user);
        link->set_password(password);
        if (server == 0)
            link->set_port(free_port());
        if (server == 2) {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            link->set_port(silent.serverPort());
        }
        LinkRecorder rec(link.get());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!connect_on_worker(*link));
        QVERIFY(timer.elapsed() < 12000);
        QTest::qWait(20);
        QCOMPARE(rec.events.size(), 1);
        QCOMPARE(rec.events[0].kind, LinkEvent::Error);
        const QString error = rec.errors().value(0);
        QVERIFY2(error.contains(words, Qt::CaseInsensitive), qPrintable(error));
        QVERIFY(password.isEmpty() || !error.contains(password));
        QCOMPARE(link->send("x"), 0);
    }

    // A key file that needs a passphrase is never asked for on the terminal
    // the program was started from (the connect would wait there for ever):
    // the password given is tried as its passphrase, and without the right
    // one the key is skipped. The connect runs in a child that has a
    // terminal of its own.
    void key_needing_a_passphrase_never_waits_on_the_terminal_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exit_code"); // 0 logged in, 1 refused
        QTest::newRow("no password") << QString() << 1;
        QTest::newRow("wrong passphrase") << QStringLiteral("not-it") << 1;
        QTest::newRow("its passphrase") << QStringLiteral("secret") << 0;
    }
    void key_needing_a_passphrase_never_waits_on_the_terminal()
    {
        QFETCH(QString, password);
        QFETCH(int, exit_code);
        QVERIFY(m_server.trust_host());
        const QString ssh_dir = m_server.home() + QStringLiteral("/.ssh");
        const QString locked = ssh_dir + QStringLiteral("/id_rsa");
        QString why = run_tool(QStringLiteral("ssh-keygen"), {"-q", "-m", "PEM", "-t", "rsa", "-b",
                                                              "2048", "-N", "secret", "-f", locked});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(m_server.authorize(locked + QStringLiteral(".pub")));
        const QString key = ssh_dir + QStringLiteral("/id_ed25519");
        QVERIFY(QFile::rename(key, key + QStringLiteral(".aside")));
        const auto restore = qScopeGuard([&] {
            QFile::remove(locked);
            QFile::remove(locked + QStringLiteral(".pub"));
            QFile::rename(key + QStringLiteral(".aside"), key);
        });

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // A new session whose controlling terminal is a fresh pty.
            setsid();
            const int master = posix_openpt(O_RDWR | O_NOCTTY);
            if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0
                || open(ptsname(master), O_RDWR) < 0)
                _exit(2);
            auto link = make_link();
            link->set_password(password);
            _exit(link->connect_() ? 0 : 1);
        }
        int status = 0;
        QDeadlineTimer deadline(15000);
        pid_t done = 0;
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
            QThread::msleep(20);
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            QFAIL("the connect waited for a passphrase");
        }
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), exit_code); // the only other key is gone
    }

    // A shell that prints and exits: its output always comes before the end
    // of the link. (The marker is split in the command so the echoed command
    // line cannot stand in for the output.)
    void shell_output_arrives_before_link_ends()
    {
        QVERIFY(m_server.trust_host());
        for (int round = 0; round < 20; ++round) {
            auto link = make_link();
            LinkRecorder rec(link.get());
            QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
            QVERIFY(link->connect_()); // already open: nothing happens
            QVERIFY2(shell_answers(*link, rec), qPrintable(QStringLiteral("round %1: no shell").arg(round)));
            QCOMPARE(link->send("printf 'h''i\\n'; exit\n"), 22);
            // A login shell can take seconds to start on a busy machine.
            QVERIFY2(rec.wait_for([&] { return rec.changed(false) == 1; }, 20000),
                     qPrintable(QStringLiteral("round %1: %2")
                                    .arg(round)
                                    .arg(QString::fromLatin1(rec.data().toPercentEncoding()))));
            QVERIFY2(rec.data().contains("hi\r\n"),
                     qPrintable(QStringLiteral("round %1: %2")
                                    .arg(round)
                                    .arg(QString::fromLatin1(rec.data().toPercentEncoding()))));
            QCOMPARE(rec.events.last().kind, LinkEvent::Changed);
            QCOMPARE(rec.contract_violation(), QString());
            QVERIFY(rec.errors().isEmpty());
            for (const LinkEvent &e : rec.events)
                QVERIFY(e.kind != LinkEvent::Data || (!e.data.isEmpty() && e.data.size() <= 4096));
            QCOMPARE(link->send("x"), 0);
            link->disconnect_();
            QCOMPARE(rec.changed(false), 1);
        }
    }

    void resize_reaches_the_shell_and_disconnect_is_silent()
    {
        QVERIFY(m_server.trust_host());
        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
        // The terminal starts as an xterm of 200 by 50, whatever the view.
        link->send("echo \"<$TERM>\"; stty size\n");
        QVERIFY2(rec.wait_for([&] {
                     return rec.data().contains("<xterm>") && rec.data().contains("50 200");
                 }, 10000),
                 rec.data().constData());
        link->resize_pty(100, 30);
        link->send("stty size\n");
        QVERIFY2(rec.wait_for([&] { return rec.data().contains("30 100"); }, 10000),
                 rec.data().constData());
        QElapsedTimer timer;
        timer.start();
        link->disconnect_();
        QVERIFY(timer.elapsed() < 1000);
        link->disconnect_();
        link->resize_pty(80, 24);
        QTest::qWait(100);
        QCOMPARE(rec.changed(false), 1);
        QVERIFY(rec.errors().isEmpty());
        QCOMPARE(rec.contract_violation(), QString());
    }

    // Megabytes of output keep flowing (the channel's window keeps growing)
    // and arrive whole, in reads of at most 4096 bytes.
    void flood_of_output_arrives_whole()
    {
        QVERIFY(m_server.trust_host());
        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
        constexpr int total = 3000000;
        // The byte is written in octal so the echoed command holds none.
        link->send(QByteArray("head -c ") + QByteArray::number(total)
                   + " /dev/zero | tr '\\0' '\\171'\n");
        qsizetype seen = 0;
        qsizetype scanned = 0;
        bool sizes_ok = true;
        const bool all = rec.wait_for(
            [&] {
                for (; scanned < rec.events.size(); ++scanned) {
                    const LinkEvent &e = rec.events[scanned];
                    if (e.kind == LinkEvent::Data) {
                        sizes_ok = sizes_ok && !e.data.isEmpty() && e.data.size() <= 4096;
                        seen += e.data.count('y');
                    }
                }
                return seen >= total;
            },
            60000);
        QVERIFY2(all, qPrintable(QString::number(seen)));
        QVERIFY(sizes_ok);
        link->disconnect_();
        QVERIFY(rec.errors().isEmpty());
    }

    // A send far larger than the server's channel window keeps going as the
    // server takes it in: the shell's reader gets every byte, counted on the
    // server side and compared here.
    void large_send_arrives_whole_data()
    {
        QTest::addColumn<bool>("without_waiting");
        QTest::newRow("send") << false;
        // As the window sends: what the channel admits now, resumed on `writable`.
        QTest::newRow("send_now") << true;
    }
    void large_send_arrives_whole()
    {
        QFETCH(bool, without_waiting);
        QVERIFY(m_server.trust_host());
        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("received"));
        constexpr int total = 16 * 1024 * 1024;
        // A raw terminal without echo passes every byte through unchanged and
        // sends nothing back. The markers are split so their echo differs.
        QVERIFY(shell_answers(*link, rec));
        link->send(QStringLiteral("stty raw -echo; echo RE''ADY; head -c %1 > '%2'; "
                                  "echo \\<$(wc -c < '%2')\\>; echo DO''NE\n")
                       .arg(total)
                       .arg(out)
                       .toUtf8());
        QVERIFY2(rec.wait_for([&] { return rec.data().contains("READY"); }, 10000),
                 rec.data().constData());
        QByteArray big(total, Qt::Uninitialized);
        for (int i = 0; i < total; ++i)
            big[i] = char((i * 7 + i / 251) & 0xff);
        qint64 sent = 0;
        if (without_waiting) {
            qint64 longest_ms = 0;
            while (sent < total) {
                QSignalSpy writable(link.get(), &BaseConnection::writable);
                QElapsedTimer call;
                call.start();
                const qint64 n = link->send_now(QByteArrayView(big).sliced(sent));
                longest_ms = std::max(longest_ms, call.elapsed());
                QVERIFY2(n >= 0, qPrintable(rec.errors().join(';')));
                sent += n;
                if (sent < total)
                    QVERIFY(writable.wait(10000));
            }
            // Generous for a loaded machine; a call that waited for the server would take seconds.
            QVERIFY2(longest_ms < 1000, qPrintable(QString::number(longest_ms)));
        } else {
            sent = link->send(big);
        }
        QCoreApplication::processEvents();
        QVERIFY2(sent == total, qPrintable(QStringLiteral("%1: %2").arg(sent).arg(rec.errors().join(';'))));
        QVERIFY2(rec.wait_for([&] { return rec.data().contains("DONE"); }, 60000),
                 rec.data().right(200).constData());
        QVERIFY2(rec.data().contains("<" + QByteArray::number(total) + ">"),
                 rec.data().right(200).constData());
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == big);
        QVERIFY(rec.errors().isEmpty());
        QVERIFY(link->connected());
        link->disconnect_();
    }

    // A shell that reads nothing: once the server's window is full the send
    // gives up, says how far it got and leaves the link open.
    void send_to_stalled_server_times_out()
    {
        QVERIFY(m_server.trust_host());
        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
        QVERIFY(shell_answers(*link, rec));
        link->send("stty raw -echo; echo RE''ADY; sleep 60\n");
        QVERIFY2(rec.wait_for([&] { return rec.data().contains("READY"); }, 10000),
                 rec.data().constData());
        const QByteArray big(16 * 1024 * 1024, 'z');
        QElapsedTimer timer;
        timer.start();
        const int sent = link->send(big);
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(sent > 0 && sent < big.size());
        QCoreApplication::processEvents();
        QCOMPARE(rec.errors(),
                 QStringList{QStringLiteral("Timed out sending to the SSH server: it accepted "
                                            "nothing for 5 s; %1 of %2 bytes were sent")
                                 .arg(sent)
                                 .arg(big.size())});
        QVERIFY(link->connected());
        link->disconnect_();
        QCOMPARE(rec.changed(false), 1);
    }

    // The window may delete a link without disconnecting it first.
    void deleting_an_open_link_ends_its_reader()
    {
        QVERIFY(m_server.trust_host());
        auto link = make_link();
        QVERIFY(connect_on_worker(*link));
        link.reset();
        QVERIFY(QTest::qWaitFor([] { return reaper_pending_count() == 0; }, 3000));
    }

    void server_vanishing_is_reported()
    {
        QVERIFY(m_server.trust_host());
        auto link = make_link();
        LinkRecorder rec(link.get());
        QVERIFY2(connect_on_worker(*link), qPrintable(rec.errors().join(';')));
        QVERIFY(rec.wait_for([&] { return !rec.data().isEmpty(); }, 10000));
        QVERIFY(m_server.kill_sessions() > 0);
        QVERIFY(rec.wait_for([&] { return rec.changed(false) == 1; }, 10000));
        QTest::qWait(50);
        QCOMPARE(rec.errors().size(), 1);
        QCOMPARE(rec.events[rec.events.size() - 2].kind, LinkEvent::Error);
        QCOMPARE(rec.events.last().kind, LinkEvent::Changed);
        QVERIFY(!link->connected());
    }

private:
    // Waits until the shell runs what is typed: a shell still starting may
    // drop typed-ahead input. Asks again each second, for up to 30 s.
    static bool shell_answers(SSHConnection &link, LinkRecorder &rec)
    {
        for (int i = 0; i < 30; ++i) {
            link.send("echo SHELL''UP\n");
            if (rec.wait_for([&] { return rec.data().contains("SHELLUP"); }, 1000))
                return true;
        }
        return false;
    }

    std::unique_ptr<SSHConnection> make_link() const
    {
        auto link = std::make_unique<SSHConnection>();
        link->set_host(QStringLiteral("127.0.0.1"));
        link->set_port(m_server.port());
        link->set_username(SshPeer::user());
        return link;
    }

    SshPeer m_server;
};

QTEST_GUILESS_MAIN(TestSSHConnection)
#include "tst_ssh_conn.moc"
