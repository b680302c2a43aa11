#pragma once

// A pseudo-terminal pair standing in for a serial device: the test holds the
// master end and the code under test opens the slave by its path.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace korvane::test {

struct PtyPair {
    int master = -1;
    int slave = -1; // kept open so the test can read the slave's attributes
    QString path;

    PtyPair()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = QString::fromLocal8Bit(name);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPair()
    {
        close_master();
        if (slave >= 0)
            ::close(slave);
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master >= 0 && slave >= 0; }

    void close_master()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    bool write_master(const QByteArray &bytes) const
    {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Everything the slave side has sent, waiting up to `wait_ms` for the
    // stream to go quiet.
    QByteArray drain_master(int wait_ms = 200) const
    {
        QByteArray out;
        char buf[65536];
        for (;;) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) <= 0)
                return out;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return out;
            out.append(buf, n);
        }
    }

    // Open descriptors of this process on the slave device and on pipes
    // (the port's abort pipes); threads of other tests do not disturb it.
    int port_fd_count() const
    {
        int n = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
            char target[256] = {};
            const QByteArray link = QFile::encodeName(fds.filePath(name));
            if (::readlink(link.constData(), target, sizeof target - 1) <= 0)
                continue;
            const QString t = QString::fromLocal8Bit(target);
            n += t == path || t == path + QLatin1String(" (deleted)")
                || t.startsWith(QLatin1String("pipe:"));
        }
        return n;
    }

    // Presets the slave's attributes opposite to what a test asks for, so
    // that every bit must really be written by the code under test.
    bool preset_slave(tcflag_t cflag_on, tcflag_t cflag_off, tcflag_t iflag_on) const
    {
        termios t = slave_attributes();
        t.c_cflag = (t.c_cflag | cflag_on) & ~cflag_off;
        t.c_iflag |= iflag_on;
        return tcsetattr(slave, TCSANOW, &t) == 0;
    }

    termios slave_attributes() const
    {
        termios t {};
        tcgetattr(slave, &t);
        return t;
    }
};

} // namespace korvane::test
