// A serial link at the speed of the line: a writer process of its own floods
// the master end of a pseudo-terminal as fast as the other end drains it, and
// the real window (shown offscreen, 1280 x 800, in the dark theme the program
// starts in, autoscroll, the received buffer at its 10 MiB cap) reads the
// slave end through its serial link. In the same run, right before each
// window row, a plain `read` loop drains the same volume from a fresh
// pseudo-terminal of the same kind, and again right after it: the line's own
// limit is the mean of the two, which brackets the row in time on a machine
// whose load changes.
//
// Rows: the byte view in ASCII with time stamps (the default) and in ASCII +
// HEX, the byte view with escapes stripped, and VT100 mode; each over text
// lines and over random bytes; the stripped view over short lines with two
// colour changes each, and with a newline after a 50 ms pause over text and
// random bytes (the split that reads byte by byte); VT100 mode over CJK text,
// which brings characters the pane has not drawn before; a user typing under a
// flood to a far end that echoes each key (text, and random bytes in VT100);
// and a user switching the theme, the combined view or the terminal mode under
// a flood. The last two have figures of their own (see there). Reported per
// row: the window's MB/s from the first byte to the last one counted (in VT100
// mode: fed to the screen), the plain reader's MB/s and the window's share of
// it in percent, the interface thread's processor time as a share of the
// row's time (ui_duty_pct), the plain reader once more right after, beside a
// thread of its own that keeps that share busy in short bursts (what such a
// neighbour alone costs the line on this machine), and the window's share of
// that (busy_share_pct), the event loop's worst stall (how late a 10 ms timer
// ran, which on a loaded machine includes time the thread waited for a
// processor), the longest single event on the interface thread in that
// thread's own processor time (which does not), the interface thread's
// processor time per MB, the row's peak memory (the window's process, which
// the writer is not in), how far the pane on show trailed when the last byte
// was counted (bytes its lines or screen had not yet taken in), and whether
// every byte written was counted. KORVANE_FLOOD_MB sets the volume (default
// 200; with keys typed 800, or 400 for random bytes); KORVANE_FLOOD_PLAIN=0
// leaves the plain readers out (for profiling the window alone);
// KORVANE_FLOOD_TRACE=1 names each event that is the longest so far.

#include "bench_main.h"
#include "colour_lines.h"
#include "data_view_probe.h"
#include "flood_window.h"
#include "loop_probes.h"
#include "main_window_probe.h"
#include "session_peers.h"
#include "terminal_view_probe.h"
#include "timed_app.h"

#include "connection/base.h"
#include "ui/input_area.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace korvane;
using bench::median;
using bench::thread_cpu_ms;
using bench::TimedApp;

namespace {

QByteArray random_block()
{
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(29);
    rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    return block;
}

qint64 steady_ns()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// The kinds of flood bytes. The far end makes its block from the kind, in a
// process of its own, so the block is not counted in the window's memory.
enum class Flood { Text, Random, Cjk, Colour };
QByteArray flood_block(Flood kind);

// What the far end and the benchmark share: a small shared mapping.
struct FarEndState {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<qint64> written{0}; // flood bytes, echoes left out
    std::atomic<qint64> echoed{0};
    // The stream position of the last echo's first byte, or -1 before one,
    // and when the far end read what it echoes (steady clock, ns).
    std::atomic<qint64> echo_pos{-1};
    std::atomic<qint64> echo_read_ns{0};
};
static_assert(std::atomic<qint64>::is_always_lock_free, "counters shared across processes");

FarEndState *map_far_end_state(int fd)
{
    void *mem = mmap(nullptr, sizeof(FarEndState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    return static_cast<FarEndState *>(mem);
}

// The far end: writes `total` bytes into the master end of a pseudo-terminal,
// repeating its block, as fast as the slave end is drained, once `go` is set.
// With `echo`, it also writes back at once every byte the window sends, amid
// the flood, and notes where in the stream it went.
class FarEnd {
public:
    FarEnd(int master, qint64 total, bool echo, FarEndState &shared)
        : m_master(master), m_total(total), m_echo(echo), m_shared(shared)
    {
    }

    void run(const QByteArray &block)
    {
        qint64 sent = 0;
        qint64 pos = 0;
        while (!stopped() && !m_shared.go) {
            if (m_echo)
                echo_back(pos);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        while (!stopped() && sent < m_total) {
            if (m_echo)
                echo_back(pos);
            const qint64 off = sent % block.size();
            const qint64 n = std::min<qint64>({block.size() - off, m_total - sent, 65536});
            const ssize_t w = ::write(m_master, block.constData() + off, size_t(n));
            if (w > 0) {
                sent += w;
                pos += w;
                m_shared.written = sent;
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR)
                break;
            pollfd p{m_master, short(POLLOUT | (m_echo ? POLLIN : 0)), 0};
            ::poll(&p, 1, 20);
        }
        // Keys sent after the flood still come back.
        while (m_echo && !stopped()) {
            echo_back(pos);
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLHUP | POLLERR)))
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the window let go
        }
    }

private:
    bool stopped() const { return m_shared.stop; }

    // Writes back what the window sent, if anything; `pos` is the stream
    // position so far, echoes included, and grows by what is written.
    void echo_back(qint64 &pos)
    {
        char keys[256];
        const ssize_t n = ::read(m_master, keys, sizeof keys);
        if (n <= 0)
            return;
        m_shared.echo_read_ns = steady_ns();
        m_shared.echo_pos = pos;
        for (ssize_t done = 0; done < n && !stopped();) {
            const ssize_t w = ::write(m_master, keys + done, size_t(n - done));
            if (w > 0) {
                done += w;
                continue;
            }
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
        pos += n;
        m_shared.echoed += n;
    }

    int m_master;
    qint64 m_total;
    bool m_echo;
    FarEndState &m_shared;
};

// The far end's process: this program started again with FAR_END_ARG, the
// master end's descriptor, the shared mapping's descriptor, the volume,
// whether to echo, and the kind of flood.
constexpr const char *FAR_END_ARG = "--far-end";

int far_end_main(char **argv)
{
    // Gone with the benchmark, whatever way it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int master = std::atoi(argv[2]);
    FarEndState *shared = map_far_end_state(std::atoi(argv[3]));
    FarEnd far(master, std::atoll(argv[4]), argv[5][0] == '1', *shared);
    far.run(flood_block(Flood(std::atoi(argv[6]))));
    return 0;
}

// A pseudo-terminal whose master end a far end of its own writes into, as a
// device or a writer program would: neither its work nor its memory is the
// window's.
class PtyFlood {
public:
    PtyFlood(Flood kind, qint64 total, bool echo = false)
    {
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            return;
        path = QString::fromLocal8Bit(name);
        termios t{};
        tcgetattr(m_slave, &t);
        cfmakeraw(&t);
        tcsetattr(m_slave, TCSANOW, &t);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // A fresh program, not a fork: a forked copy of the window's process
        // would make the window copy every page it writes to while it lives.
        const std::string args[] = {FAR_END_ARG,
                                    std::to_string(m_master),
                                    std::to_string(m_state_fd),
                                    std::to_string(total),
                                    echo ? "1" : "0",
                                    std::to_string(int(kind))};
        const char *exe = "/proc/self/exe";
        std::vector<char *> argv{const_cast<char *>(exe)};
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, m_slave);
        if (posix_spawn(&m_child, exe, &actions, nullptr, argv.data(), environ) != 0)
            m_child = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PtyFlood()
    {
        m_shared->stop = true;
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
        if (m_master >= 0)
            ::close(m_master);
        if (m_slave >= 0)
            ::close(m_slave);
        munmap(m_shared, sizeof(FarEndState));
        ::close(m_state_fd);
    }
    PtyFlood(const PtyFlood &) = delete;
    PtyFlood &operator=(const PtyFlood &) = delete;

    bool ok() const { return m_master >= 0 && m_child > 0; }
    int slave() const { return m_slave; }

private:
    // Before the references to it.
    int m_state_fd = make_state_fd();
    FarEndState *m_shared = new (map_far_end_state(m_state_fd)) FarEndState;

    static int make_state_fd()
    {
        const int fd = memfd_create("korvane-far-end", 0);
        if (fd < 0 || ftruncate(fd, sizeof(FarEndState)) != 0) {
            std::perror("memfd");
            std::abort();
        }
        return fd;
    }

public:
    QString path;
    std::atomic<bool> &go = m_shared->go;
    std::atomic<qint64> &written = m_shared->written;
    std::atomic<qint64> &echoed = m_shared->echoed;
    std::atomic<qint64> &echo_pos = m_shared->echo_pos;
    std::atomic<qint64> &echo_read_ns = m_shared->echo_read_ns;

private:
    int m_master = -1;
    int m_slave = -1;
    pid_t m_child = -1;
};

// A thread as busy as the window's interface thread was in a row: it sleeps
// briefly, then works until its share of the time since it started reaches
// `duty`, again and again until it is destroyed. On some machines (virtual
// ones above all) a thread that keeps waking for short bursts of work slows
// the pseudo-terminal's own path, wherever it runs; this shows how much.
class BusyCompanion {
public:
    explicit BusyCompanion(double duty)
        : m_thread([this, duty] { run(duty); })
    {
    }
    ~BusyCompanion()
    {
        m_stop = true;
        m_thread.join();
    }
    BusyCompanion(const BusyCompanion &) = delete;
    BusyCompanion &operator=(const BusyCompanion &) = delete;

private:
    void run(double duty)
    {
        const qint64 start = steady_ns();
        qint64 busy = 0;
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::microseconds(400));
            const qint64 from = steady_ns();
            qint64 now = from;
            while (double(busy + now - from) < duty * double(now - start) && !m_stop)
                now = steady_ns();
            busy += now - from;
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The line's limit: a plain blocking read loop on the slave end, as `cat`;
// with a companion of the given duty (0 to 1) working beside it when above 0.
double plain_reader_mb_per_s(Flood kind, qint64 total, double companion_duty = 0)
{
    PtyFlood pty(kind, total);
    if (!pty.ok())
        return 0;
    std::vector<char> buf(128 * 1024);
    std::optional<BusyCompanion> companion;
    if (companion_duty > 0)
        companion.emplace(std::min(companion_duty, 1.0));
    QElapsedTimer clock;
    clock.start();
    pty.go = true;
    qint64 got = 0;
    // Blocking reads: the writer always writes the whole volume.
    while (got < total) {
        const ssize_t n = ::read(pty.slave(), buf.data(), buf.size());
        if (n <= 0)
            break;
        got += n;
    }
    return double(got) / 1e6 / (double(clock.nsecsElapsed()) / 1e9);
}

// Peak memory is the row's own: what the rows before freed goes back to the
// system first, as in a program started for this row, and the high-water
// mark starts again here.
void reset_peak_memory()
{
    ::malloc_trim(0);
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Lines of CJK ideographs, running through the whole unified block, so the
// pane meets characters it has not drawn before for as long as it runs.
QByteArray cjk_block()
{
    QByteArray block;
    char32_t c = 0x4E00;
    while (block.size() < 1024 * 1024) {
        QString line;
        for (int i = 0; i < 60; ++i) {
            line += QString::fromUcs4(&c, 1);
            c = c == 0x9FFF ? 0x4E00 : c + 1;
        }
        block += line.toUtf8() + "\r\n";
    }
    return block;
}

QByteArray flood_block(Flood kind)
{
    switch (kind) {
    case Flood::Random:
        return random_block();
    case Flood::Cjk:
        return cjk_block();
    case Flood::Colour:
        return korvane::bench::short_colour_lines(1024 * 1024);
    case Flood::Text:
        break;
    }
    return korvane::bench::text_block();
}

// Received bytes the pane on show has not taken in yet: the byte view's
// lines end short of the buffer, or the VT100 screen has bytes waiting.
qint64 view_lag(MainWindowProbe &probe)
{
    if (probe.terminal_view()->isVisible())
        return TerminalViewProbe{*probe.terminal_view()}.waiting();
    const DataViewProbe view{*probe.rx_view()};
    const qint64 held = view.buffer()->total_bytes();
    if (view.line_count() == 0)
        return held;
    return held - (view.buf_index(view.lines_end() - 1) + 1);
}

// The port list holds just `path` while this lives.
struct PortListScope {
    explicit PortListScope(const QString &path)
    {
        set_port_lister([path] { return QStringList{path}; });
    }
    ~PortListScope() { set_port_lister({}); }
    PortListScope(const PortListScope &) = delete;
    PortListScope &operator=(const PortListScope &) = delete;
};

// The real window on the slave end of `pty`: shown for the flood, linked
// through its serial link and settled; `before_link` may set it up further.
// When the pseudo-terminal or the link fails, `ok` is false and the row is
// skipped. The window asks for a disconnect as it goes.
class LinkedWindow {
    PortListScope m_ports; // before the window, which lists the ports
    bool m_ok = false;

public:
    MainWindow window{QStringLiteral("/nonexistent/korvane-bench.cfg")};
    MainWindowProbe probe{window};

    LinkedWindow(benchmark::State &state, const PtyFlood &pty, bool hex, const QString &terminal_mode,
                 const std::function<void(MainWindowProbe &)> &before_link = {})
        : m_ports(pty.path)
    {
        if (!pty.ok()) {
            state.SkipWithError("no pseudo-terminal");
            return;
        }
        korvane::bench::show_for_flood(window, hex, terminal_mode);
        if (before_link)
            before_link(probe);
        if (!test::open_link(window, QStringLiteral("Serial"), pty.path, 0)) {
            state.SkipWithError("no serial link");
            return;
        }
        korvane::bench::settle();
        m_ok = true;
    }
    ~LinkedWindow() { probe.disconnect_requested(); }
    LinkedWindow(const LinkedWindow &) = delete;
    LinkedWindow &operator=(const LinkedWindow &) = delete;
    bool ok() const { return m_ok; }
};

// Starts the flood and runs the window until every byte of it is counted,
// timing each event of the interface thread (TimedApp); the seconds it took.
double timed_flood(LinkedWindow &linked, PtyFlood &pty, qint64 total)
{
    TimedApp::worst_event_ms = 0;
    TimedApp::timing = true;
    const double seconds = korvane::bench::run_until_counted(linked.window, total, [&] { pty.go = true; });
    TimedApp::timing = false;
    return seconds;
}

struct Row {
    QString terminal_mode; // "Off", "Strip escapes", "VT100"
    bool hex = false;
    bool random = false;
    bool cjk = false;
    bool colour = false;
    int pause_ms = 0;
};

void flood(benchmark::State &state, const Row &row)
{
    const qint64 total = korvane::bench::flood_bytes(200);
    const Flood kind = row.cjk ? Flood::Cjk : row.colour ? Flood::Colour : row.random ? Flood::Random : Flood::Text;
    for (auto _ : state) {
        const bool with_plain = qEnvironmentVariable("KORVANE_FLOOD_PLAIN") != QLatin1String("0");
        const double plain_before = with_plain ? plain_reader_mb_per_s(kind, total) : 0;

        reset_peak_memory();
        PtyFlood pty(kind, total);
        double seconds = 0;
        double ui_cpu_ms = 0;
        double lag_mb = 0;
        qint64 counted = 0;
        double stall_ms = 0;
        {
            LinkedWindow linked(state, pty, row.hex, row.terminal_mode, [&](MainWindowProbe &probe) {
                if (row.pause_ms > 0)
                    OutputToolbarProbe{*probe.output_toolbar()}.nl_pause()->setValue(row.pause_ms);
            });
            if (!linked.ok())
                return;
            test::Heartbeat heartbeat;
            const double ui_cpu_start = thread_cpu_ms();
            seconds = timed_flood(linked, pty, total);
            ui_cpu_ms = thread_cpu_ms() - ui_cpu_start;
            lag_mb = double(view_lag(linked.probe)) / 1e6;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            counted = linked.probe.rx_buffer().rx_count();
            stall_ms = heartbeat.worst_ms;
        }
        const double mb_per_s = double(counted) / 1e6 / seconds;
        const bool all_counted = counted == total && pty.written == total;
        const double peak_mb = test::proc_status_mb("VmHWM:");
        const double plain_after = with_plain ? plain_reader_mb_per_s(kind, total) : 0;
        const double plain = (plain_before + plain_after) / 2;
        // The interface thread's share of the row's time, and the plain reader
        // again beside a thread that keeps that share busy in short bursts.
        const double ui_duty = seconds > 0 ? ui_cpu_ms / 1e3 / seconds : 0;
        const double plain_busy = with_plain ? plain_reader_mb_per_s(kind, total, ui_duty) : 0;
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = mb_per_s;
        state.counters["plain_MB_per_s"] = plain;
        state.counters["share_pct"] = plain > 0 ? 100.0 * mb_per_s / plain : 0;
        state.counters["plain_lo_MB_per_s"] = std::min(plain_before, plain_after);
        state.counters["plain_hi_MB_per_s"] = std::max(plain_before, plain_after);
        state.counters["ui_duty_pct"] = 100.0 * ui_duty;
        state.counters["plain_busy_MB_per_s"] = plain_busy;
        state.counters["busy_share_pct"] = plain_busy > 0 ? 100.0 * mb_per_s / plain_busy : 0;
        state.counters["worst_stall_ms"] = stall_ms;
        state.counters["worst_event_cpu_ms"] = TimedApp::worst_event_ms;
        state.counters["ui_cpu_ms_per_MB"] = counted > 0 ? ui_cpu_ms / (double(counted) / 1e6) : 0;
        state.counters["peak_rss_MB"] = peak_mb;
        state.counters["view_lag_MB"] = lag_mb;
        state.counters["all_bytes_counted"] = all_counted ? 1 : 0;
    }
}

void BM_PtyAsciiText(benchmark::State &s) { flood(s, {QStringLiteral("Off"), false, false}); }
void BM_PtyAsciiRandom(benchmark::State &s) { flood(s, {QStringLiteral("Off"), false, true}); }
void BM_PtyAsciiHexText(benchmark::State &s) { flood(s, {QStringLiteral("Off"), true, false}); }
void BM_PtyAsciiHexRandom(benchmark::State &s) { flood(s, {QStringLiteral("Off"), true, true}); }
void BM_PtyStripText(benchmark::State &s) { flood(s, {QStringLiteral("Strip escapes"), false, false}); }
void BM_PtyStripRandom(benchmark::State &s) { flood(s, {QStringLiteral("Strip escapes"), false, true}); }
void BM_PtyStripColour(benchmark::State &s) { flood(s, {QStringLiteral("Strip escapes"), false, false, false, true}); }
void BM_PtyStripPauseText(benchmark::State &s) { flood(s, {QStringLiteral("Strip escapes"), false, false, false, false, 50}); }
void BM_PtyStripPauseRandom(benchmark::State &s) { flood(s, {QStringLiteral("Strip escapes"), false, true, false, false, 50}); }
void BM_PtyVt100Text(benchmark::State &s) { flood(s, {QStringLiteral("VT100"), false, false}); }
void BM_PtyVt100Random(benchmark::State &s) { flood(s, {QStringLiteral("VT100"), false, true}); }
void BM_PtyVt100Cjk(benchmark::State &s) { flood(s, {QStringLiteral("VT100"), false, false, true}); }

// One key at a time and the way back of its echo: from the key press, when
// the far end read it, when the window counted the echo, and when the pane
// on show first painted with the echo taken in.
class EchoWatch : public QObject {
public:
    EchoWatch(MainWindowProbe &probe, const PtyFlood &pty, QWidget *pane)
        : m_probe(probe), m_pty(pty)
    {
        pane->installEventFilter(this);
        connect(&m_count_check, &QTimer::timeout, this, [this] {
            if (pending() && m_counted_ns == 0 && echo_in(m_probe.rx_buffer().rx_count()))
                m_counted_ns = steady_ns();
        });
        m_count_check.setTimerType(Qt::PreciseTimer);
        m_count_check.start(1);
    }

    bool pending() const { return m_press_ns != 0; }
    qint64 since_press_ms() const { return (steady_ns() - m_press_ns) / 1000000; }
    // The echo is on show: the key's times go to the lists.
    bool done() const { return m_painted_ns != 0; }

    void pressed() { m_press_ns = steady_ns(); }
    // Takes the key's times (or counts it lost) and makes ready for the next.
    void close_key()
    {
        if (done()) {
            far.push_back(double(m_pty.echo_read_ns - m_press_ns) / 1e6);
            counted.push_back(double(m_counted_ns - m_press_ns) / 1e6);
            painted.push_back(double(m_painted_ns - m_press_ns) / 1e6);
        } else if (pending()) {
            ++lost;
        }
        m_press_ns = m_counted_ns = m_painted_ns = 0;
    }

    std::vector<double> far, counted, painted;
    int lost = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && pending() && m_painted_ns == 0 &&
            echo_in(m_probe.rx_buffer().rx_count() - view_lag(m_probe)))
            m_painted_ns = steady_ns();
        return false;
    }

private:
    // The far end has echoed the key and the first `through` bytes of the
    // stream take its echo in.
    bool echo_in(qint64 through) const
    {
        const qint64 pos = m_pty.echo_pos;
        return pos >= 0 && through > pos && m_pty.echo_read_ns >= m_press_ns;
    }

    MainWindowProbe &m_probe;
    const PtyFlood &m_pty;
    QTimer m_count_check;
    qint64 m_press_ns = 0, m_counted_ns = 0, m_painted_ns = 0;
};

// A user typing under a flood of text lines (or random bytes), to a far end
// that echoes each key at once amid the flood: a key every 100 ms, or once
// the last key's echo is on show; a key whose echo is not on show within 2 s
// is counted lost. Reported per stage of the way back (far: the far end read
// the key; counted: the window counted the echo; painted: the pane on show
// painted it), the median and the longest from the key press; and the median
// of the same user's echoes painted in a second of typing before the flood
// (quiet). Lost keys count both.
template <class Press>
void key_echo(benchmark::State &state, const QString &terminal_mode, bool random, Press press)
{
    // Some 60 keys at the window's pace.
    const qint64 total = korvane::bench::flood_bytes(random ? 400 : 800);
    for (auto _ : state) {
        PtyFlood pty(random ? Flood::Random : Flood::Text, total, true);
        LinkedWindow linked(state, pty, false, terminal_mode);
        if (!linked.ok())
            return;
        QWidget *pane = terminal_mode == QLatin1String("VT100")
                            ? static_cast<QWidget *>(linked.probe.terminal_view())
                            : linked.probe.rx_view();
        EchoWatch watch(linked.probe, pty, pane);
        QTimer typist;
        QObject::connect(&typist, &QTimer::timeout, [&] {
            if (watch.pending() && !watch.done() && watch.since_press_ms() < 2000)
                return;
            watch.close_key();
            pty.echo_pos = -1;
            watch.pressed();
            press(linked.probe);
        });
        typist.start(100);
        // A second of keys before the flood: the echo of a quiet line.
        QElapsedTimer quiet;
        quiet.start();
        while ((quiet.elapsed() < 1000 || (watch.pending() && !watch.done())) && quiet.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        watch.close_key();
        const std::vector<double> quiet_painted = std::exchange(watch.painted, {});
        watch.far.clear();
        watch.counted.clear();
        const double seconds = timed_flood(linked, pty, total);
        typist.stop();
        // The last key's echo, and the flood bytes behind the echoes.
        QElapsedTimer tail;
        tail.start();
        while ((!watch.done() || linked.probe.rx_buffer().rx_count() < total + pty.echoed) &&
               tail.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        watch.close_key();
        const qint64 counted = linked.probe.rx_buffer().rx_count();
        state.SetIterationTime(seconds);
        state.counters["MB_per_s"] = double(counted) / 1e6 / seconds;
        state.counters["keys"] = double(watch.painted.size());
        state.counters["lost_keys"] = watch.lost;
        const std::pair<const char *, const std::vector<double> *> stages[] = {
            {"far", &watch.far}, {"counted", &watch.counted}, {"painted", &watch.painted}};
        for (const auto &[name, times] : stages) {
            state.counters[std::string(name) + "_median_ms"] = median(*times);
            state.counters[std::string(name) + "_max_ms"] =
                times->empty() ? 0 : *std::max_element(times->begin(), times->end());
        }
        state.counters["quiet_painted_median_ms"] = median(quiet_painted);
        state.counters["worst_event_cpu_ms"] = TimedApp::worst_event_ms;
        state.counters["all_bytes_counted"] = counted == total + pty.echoed && pty.written == total;
    }
}

// A key typed in the VT100 pane, echoed to its screen.
void type_key(MainWindowProbe &probe)
{
    QTest::keyClick(probe.terminal_view(), Qt::Key_X);
}

void BM_PtyKeyEchoVt100(benchmark::State &state)
{
    key_echo(state, QStringLiteral("VT100"), false, type_key);
}

// The screen is the slowest consumer here: what the link reads ahead of it
// is what the echo waits behind.
void BM_PtyKeyEchoVt100Random(benchmark::State &state)
{
    key_echo(state, QStringLiteral("VT100"), true, type_key);
}

// A byte sent from the input in the default byte view, echoed to its lines.
void BM_PtyKeyEchoAscii(benchmark::State &state)
{
    key_echo(state, QStringLiteral("Off"), false, [](MainWindowProbe &probe) {
        emit probe.input_area()->send_data("x");
    });
}

// A user acting every 150 ms under a flood of random bytes: `act` does the
// turn's action and names its kind; per kind, the longest action on the wall
// clock from its start to its return. Also the longest event (which takes in
// work an action posts) and whether every byte was counted.
template <class Act>
void act_under_flood(benchmark::State &state, const QString &terminal_mode, bool hex, Act act)
{
    const qint64 total = korvane::bench::flood_bytes(200);
    for (auto _ : state) {
        PtyFlood pty(Flood::Random, total);
        ThemeManager::instance()->set_theme(Theme::DARK); // as at start-up
        LinkedWindow linked(state, pty, hex, terminal_mode);
        if (!linked.ok())
            return;
        std::map<std::string, double> worst;
        int turn = 0;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QElapsedTimer clock;
            clock.start();
            const std::string kind = act(linked.probe, turn++);
            worst[kind] = std::max(worst[kind], double(clock.nsecsElapsed()) / 1e6);
        });
        user.start(150);
        const double seconds = timed_flood(linked, pty, total);
        user.stop();
        const bool all_counted = linked.probe.rx_buffer().rx_count() == total && pty.written == total;
        state.SetIterationTime(seconds);
        state.counters["actions"] = turn;
        for (const auto &[kind, ms] : worst)
            state.counters[kind + "_ms"] = ms;
        state.counters["worst_event_cpu_ms"] = TimedApp::worst_event_ms;
        state.counters["all_bytes_counted"] = all_counted ? 1 : 0;
    }
}

// The theme chosen in the default view, in the order light, dark, dark again:
// a switch, or a choice of the theme already on.
void BM_PtyThemeChange(benchmark::State &state)
{
    act_under_flood(state, QStringLiteral("Off"), false, [](MainWindowProbe &probe, int turn) {
        const Theme order[] = {Theme::LIGHT, Theme::DARK, Theme::DARK};
        const Theme theme = order[turn % std::size(order)];
        const bool again = theme == ThemeManager::instance()->current();
        probe.theme_actions().value(theme)->trigger();
        return std::string(again ? "again" : "switch");
    });
}

// The combined view switched on and off with escapes stripped, in ASCII +
// HEX: each switch lays the whole buffer out anew.
void BM_PtyCombinedSwitch(benchmark::State &state)
{
    act_under_flood(state, QStringLiteral("Strip escapes"), true, [](MainWindowProbe &probe, int) {
        probe.combined_view()->trigger();
        return std::string(probe.combined_view()->isChecked() ? "on" : "off");
    });
}

// The terminal mode switched between VT100 and off: the pane's first paint
// in the process comes with the first switch.
void BM_PtyModeSwitch(benchmark::State &state)
{
    act_under_flood(state, QStringLiteral("Off"), false, [](MainWindowProbe &probe, int turn) {
        const QString mode = turn % 2 == 0 ? QStringLiteral("VT100") : QStringLiteral("Off");
        OutputToolbarProbe{*probe.output_toolbar()}.terminal_mode()->setCurrentText(mode);
        return std::string(turn % 2 == 0 ? "vt100" : "off");
    });
}

BENCHMARK(BM_PtyAsciiText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyAsciiRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyAsciiHexText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyAsciiHexRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyStripText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyStripRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyStripColour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyStripPauseText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyStripPauseRandom)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyVt100Text)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyVt100Random)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyVt100Cjk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyKeyEchoAscii)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyKeyEchoVt100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyKeyEchoVt100Random)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyThemeChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyCombinedSwitch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PtyModeSwitch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && std::strcmp(argv[1], FAR_END_ARG) == 0)
        return far_end_main(argv);
    return run_benchmarks<TimedApp>(argc, argv);
}
