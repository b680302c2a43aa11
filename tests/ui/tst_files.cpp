// The window's file work against real peers and real files: sequences and
// files sent to a loopback peer (both roads, text mode with CR LF, refusals),
// autosend, the saved output file in both forms, session export and import,
// and the settings record through load, apply, gather and save.

#include "bar_probes.h"
#include "data_view_probe.h"
#include "main_window_probe.h"
#include "paced_reader.h"
#include "session_peers.h"
#include "widget_test_util.h"

#include "../connection/pty_pair.h"
#include "../core/file_helpers.h"
#include "connection/relay_protocol.h"
#include "core/errors.h"
#include "core/sequence.h"
#include "ui/autosend_dialog.h"
#include "ui/connection_bar.h"
#include "ui/input_area.h"
#include "ui/main_window_p.h"
#include "ui/sequence_panel.h"
#include "ui/status_bar.h"

#include <QCheckBox>
#include <QListWidget>
#include <QElapsedTimer>
#include <QThread>
#include <QSignalSpy>
#include <QPushButton>
#include <QStatusBar>
#include <QScreen>
#include <QMessageBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <cmath>
#include <limits>
#include <ctime>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Filled in by the hook that expect_box() sets. Both strings stay empty while no box has come up,
// so an empty title also serves as the check that none did.
struct BoxSeen {
    QString title;
    QString text;
};

// Records and closes the next modal box.
std::shared_ptr<BoxSeen> expect_box()
{
    // Shared between the hook and the caller: the hook runs later, inside the event loop of some
    // modal box, when this function has long returned, and the caller reads the strings after
    // that.
    auto seen = std::make_shared<BoxSeen>();
    on_next_modal([seen](QWidget *w) {
        seen->title = w->windowTitle();
        // Another kind of dialog records its title alone and leaves the text empty.
        if (auto *box = qobject_cast<QMessageBox *>(w))
            seen->text = box->text();
        // Rejecting ends the dialog's own event loop, so the blocked call under test returns. The
        // cast is unchecked: the modal widget has to be a QDialog.
        static_cast<QDialog *>(w)->reject();
    });
    return seen;
}

// Builds an entry with both of its clocks fixed. The monotonic time is the wall clock less 1.7e9,
// so 1700000587.25 gives 587.25: the spacing between entries is the same on both, while the values
// cannot be mistaken for each other.
DataEntry make_entry(const QByteArray &data, double wall, DataSource source, bool error = false)
{
    DataEntry e;
    e.data = data;
    e.wall_clock = wall;
    e.timestamp = wall - 1.7e9;
    e.source = source;
    e.has_error = error;
    return e;
}

// Joins the buffer's content into one array, so a comparison does not depend on how the bytes were
// cut into chunks.
QByteArray all_bytes(const DataBuffer &b)
{
    return b.get_bytes_range(0, b.total_bytes());
}

// One line of a session file, without its line end, which the caller adds. Nothing is escaped or
// checked, and the time stamp is passed as text, so that tests can also build bad lines: a source
// of "RX", three hex digits, or NaN as the time.
QByteArray line(const char *src, const char *hex, const char *ts = "1")
{
    return QByteArray("{\"ts\": ") + ts + ", \"src\": \"" + src + "\", \"hex\": \"" + hex + "\"}";
}

// Also false when something already exists at the path, since mkfifo() does not replace it.
bool make_fifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Reads a FIFO on a thread of its own until the writer that came has gone.
// The FIFO is open for reading before the constructor returns, so a writer
// that must not wait finds its reader.
class FifoReader {
public:
    // The thread starts in the initialiser list and uses the other two members at once. O_NONBLOCK
    // lets the open for reading return although no writer is there yet; a plain open would wait
    // for one.
    explicit FifoReader(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK)),
          m_thread([this] {
              QElapsedTimer clock;
              clock.start();
              char buf[4096];
              // The time limit ends the thread even if no writer ever comes, so join() cannot hang
              // the test run.
              while (!clock.hasExpired(20000)) {
                  pollfd p{m_fd, POLLIN, 0};
                  ::poll(&p, 1, 20);
                  // On a non-blocking FIFO a read gives 0 while there is no writer, and -1 while
                  // there is one without data. So 0 means the end only after some bytes have
                  // arrived; before that it means the writer is still to come.
                  const ssize_t n = ::read(m_fd, buf, sizeof buf);
                  if (n > 0)
                      bytes.append(buf, n);
                  else if (n == 0 && !bytes.isEmpty())
                      break; // the writer closed
              }
          })
    {
    }
    ~FifoReader()
    {
        // A test may have called join() already, and a thread can be joined only once. Destroying
        // a thread that is still joinable would end the program, and the descriptor must stay open
        // until the thread has stopped reading it.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    QByteArray join()
    {
        // The thread appends to the bytes without a lock, so they may be read only after it has
        // ended. Call this once: joining a second time throws.
        m_thread.join();
        return bytes;
    }

private:
    // The order of these three matters. Members are initialised as declared, and the thread uses
    // the bytes and the descriptor from its first moment, so it has to come last.
    QByteArray bytes;
    int m_fd;
    std::thread m_thread;
};

} // namespace

// Each test gets a window with default settings and an empty directory of its own from init().
// Tests drive the window through probes, answer file choosers with a ChooserStub and modal dialogs
// with a hook set beforehand, because the call that opens a dialog does not return until the
// dialog is closed.
class TstFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QTemporaryDir> dir;
    // Made anew on each call, since several tests put another window in place; a probe kept across
    // that change would refer to the destroyed one.
    MainWindowProbe probe() { return MainWindowProbe{*window}; }
    OutputToolbarProbe toolbar() { return OutputToolbarProbe{*probe().output_toolbar()}; }
    QString path(const char *name) const { return dir->filePath(QString::fromLatin1(name)); }

    // Puts a file with exactly these bytes in the test's directory and returns its full path,
    // ready to be a chooser's answer.
    QString file_with(const char *name, const QByteArray &bytes)
    {
        const QString p = path(name);
        write_bytes(p, bytes);
        return p;
    }

    // Runs a saver with the chooser answering `target`; waits for the write.
    void run_saver(void (MainWindowProbe::*saver)(), const QString &target)
    {
        ChooserStub stub;
        stub.answers << target;
        (probe().*saver)();
        // The saver returns while the file may still be being written. If the wait times out, the
        // macro returns from this helper only, and the calling test goes on to its own checks.
        QTRY_VERIFY_WITH_TIMEOUT(!probe().file_writes_running(), 20000);
    }

    // Runs an import to its end: it reads on a thread and fills in slices.
    void import_file(const QString &file)
    {
        // The stub stays in place until the import is over, although its one answer is taken as
        // soon as the import starts.
        ChooserStub stub;
        stub.answers << file;
        probe().import_session();
        QTRY_VERIFY_WITH_TIMEOUT(!probe().import_running(), 60000);
    }

    // True once the import fills the buffers. One pass of the event loop at
    // a time: a quick fill could start and end within one of QTRY's waits.
    bool wait_for_import_fill()
    {
        QElapsedTimer waited;
        waited.start();
        // Three things end the loop: the fill has begun, the import is already over, because it
        // failed or was very quick, or a minute has passed. The last two give false, and the
        // caller then has no fill to act in.
        while (!probe().import_filling() && probe().import_running() && waited.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::usleep(100);
        }
        return probe().import_filling();
    }

    // A session file of `lines` numbered one-byte chunks, received ones, or
    // received and sent in turn with `alternate`.
    QString numbered_session(int lines, bool alternate = false)
    {
        // With alternate set, even lines are received and odd ones sent: four lines give rx, tx,
        // rx, tx with the times 0 to 3. Tests that expect half of the lines in each direction
        // therefore need an even count. Each line carries the byte 0x41, "A", so bytes and lines
        // count the same.
        QByteArray file;
        for (int i = 0; i < lines; ++i)
            file += line(alternate && i % 2 ? "tx" : "rx", "41", QByteArray::number(i).constData()) + "\n";
        return file_with("many.jsonl", file);
    }

    // Starts importing such a file and returns once it fills the buffers.
    bool start_import_fill(int lines, bool alternate = false)
    {
        // The chooser is asked within import_session(), so the stub may go when this function
        // returns, while the import goes on.
        ChooserStub stub;
        stub.answers << numbered_session(lines, alternate);
        probe().import_session();
        return wait_for_import_fill();
    }

    // Imports `lines` numbered lines, received and sent in turn, and runs
    // `act` once between two slices of the fill (each slice ends with a
    // progress step on the status bar); true when the fill was under way.
    bool import_acting_mid_fill(int lines, const std::function<void()> &act)
    {
        // Both flags and the action are captured by reference. That holds because import_file()
        // below does not return before the import has ended or timed out, and the connection is
        // cut before this function returns.
        bool acted = false;
        bool mid_fill = false;
        const QMetaObject::Connection step =
            connect(probe().status_bar(), &QStatusBar::messageChanged, this, [&] {
                // One byte per line, so this is also the number of lines filled so far. At 0 the
                // fill has put nothing in yet, and the action would not fall between two slices.
                const qint64 filled = probe().combined_buffer().total_bytes();
                if (acted || !probe().import_filling() || filled == 0)
                    return;
                // Set before the action runs: the action may itself change the status bar's
                // message and so enter this slot again.
                acted = true;
                // Taken before the action, which may clear the buffers. If everything was already
                // in at the first progress step, this stays false and the caller reports that it
                // needs more lines.
                mid_fill = filled < lines;
                act();
            });
        import_file(numbered_session(lines, true));
        disconnect(step);
        return mid_fill;
    }

private slots:
    void initTestCase()
    {
        // Saved output prints the time of day in local time. With UTC, 1700000587.25 is
        // 22:23:07.250 on every machine; tzset() makes the C library take up the changed variable.
        qputenv("TZ", "UTC");
        tzset();
    }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // No configuration can be loaded from this path, so the window starts with its defaults
        // whatever the user's own settings are.
        window = std::make_unique<MainWindow>(QStringLiteral("/nonexistent/korvane-test.cfg"));
    }
    void cleanup()
    {
        // The window goes first, so that the directory is not removed while a window that works
        // with files in it is still alive.
        window.reset();
        dir.reset();
        // The port lister is shared by the whole process. The serial tests make it name their
        // pseudo terminal, which is gone by the next test.
        set_port_lister({});
    }

    void sequences()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        // The h[...] block stands for bytes in hex: 41 42 goes out as "AB".
        probe().send_sequence(QStringLiteral("h[41 42]"));
        QTRY_COMPARE(peer.received(), QByteArray("AB"));
        QCOMPARE(probe().last_sent_payload(), QByteArray("AB"));
        QCOMPARE(all_bytes(probe().tx_buffer()), QByteArray("AB"));

        // A malformed block and an empty text send nothing and say nothing.
        probe().send_sequence(QStringLiteral("h[zz]"));
        probe().send_sequence(QString());
        // Plain text sent last acts as a marker. Data keeps its order on the link, so once "end"
        // has arrived directly after "AB", the malformed block and the empty text are known to
        // have sent nothing.
        probe().send_sequence(QStringLiteral("end"));
        QTRY_COMPARE(peer.received(), QByteArray("ABend"));
        QVERIFY(probe().status_bar()->currentMessage().isEmpty());

        // Inserting puts the text into the input field as written, with the block not yet turned
        // into bytes, and leaves sending to the user.
        probe().insert_sequence(QStringLiteral("h[01]"));
        QCOMPARE(probe().input_area()->findChild<QLineEdit *>()->text(), QStringLiteral("h[01]"));
        QCOMPARE(peer.received(), QByteArray("ABend"));
    }

    void file_sends_data()
    {
        // The column "binary" matters only together with "dialog": a file sent by its path goes
        // out raw. The column "sent" holds what the peer must get, which in text mode differs from
        // the contents.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("sent");
        const QByteArray mixed("a\r\nb\rc\nd");
        QTest::newRow("by path, raw") << mixed << false << true << mixed;
        QTest::newRow("dialog, binary") << mixed << true << true << mixed;
        QTest::newRow("text LF") << QByteArray("a\nb") << true << false << QByteArray("a\r\nb");
        // An existing CR LF is one line end and stays as it is; treating its two characters one by
        // one would give more than one line end.
        QTest::newRow("text CR LF") << QByteArray("a\r\nb") << true << false
                                    << QByteArray("a\r\nb");
        QTest::newRow("text CR") << QByteArray("a\rb") << true << false << QByteArray("a\r\nb");
        // Text mode decodes the file as UTF-8 and encodes it again. The byte 0xff can never be
        // part of UTF-8, so it becomes the replacement character U+FFFD, which is EF BF BD on the
        // wire.
        QTest::newRow("text invalid byte") << QByteArray("x\xffy") << true << false
                                           << QByteArray("x\xef\xbf\xbdy");
        // The literal is split before "A" because A is a hex digit: written in one piece, it would
        // be taken into the escape before it.
        QTest::newRow("text BOM kept") << QByteArray("\xef\xbb\xbf" "A") << true << false
                                       << QByteArray("\xef\xbb\xbf" "A");
        // The two bytes begin a three-byte character that never ends. Together they give one
        // replacement character, not one each, and the "A" after them is kept.
        QTest::newRow("text cut sequence") << QByteArray("\xe2\x82" "A") << true << false
                                           << QByteArray("\xef\xbf\xbd" "A");
        QByteArray large(3 * 1024 * 1024, Qt::Uninitialized);
        // The first term alone would repeat every 256 bytes. The second adds one every 4099 bytes,
        // so a slice that is lost, doubled or out of place changes the data instead of matching
        // its neighbour.
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = char(i * 31 + i / 4099);
        QTest::newRow("large, sliced") << large << false << true << large;
    }
    void file_sends()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, dialog);
        QFETCH(bool, binary);
        QFETCH(QByteArray, sent);
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        const QString file = file_with("send.bin", contents);
        if (dialog) {
            ChooserStub stub;
            stub.answers << file;
            // Set before the dialog is opened, since send_file_dialog() runs the dialog's own
            // event loop. Pressing Send closes it and lets the call return.
            on_next_modal([binary](QWidget *w) {
                find_control(w, QStringLiteral("Browse..."))->click();
                find_control(w, QStringLiteral("Binary (raw)"))->setChecked(binary);
                find_control(w, QStringLiteral("Send"))->click();
            });
            probe().send_file_dialog();
        } else {
            probe().send_file(file);
        }
        // Waiting for the size alone is cheap to repeat for a file of 3 MiB; the content is
        // compared once, when everything has come in.
        QTRY_COMPARE_WITH_TIMEOUT(peer.received_size(), qint64(sent.size()), 20000);
        QCOMPARE(peer.received(), sent);
        QCOMPARE(probe().last_sent_payload(), sent);
        // Kept for autosend: it holds about its own size, not the size limit.
        QVERIFY2(probe().last_sent_payload().capacity() <= 2 * sent.size() + 64 * 1024,
                 qPrintable(QString::number(probe().last_sent_payload().capacity())));
        QTRY_VERIFY(!probe().sending());
        QCOMPARE(all_bytes(probe().tx_buffer()), sent);
        QVERIFY(!probe().tx_buffer().get_byte(0).has_error);
    }

    // Two XON/XOFF transfers queued back to back: flow control stays on
    // while the second one's bytes go out, and goes off after it.
    void xonxoff_spans_queued_transfers()
    {
        PtyPair pty;
        QVERIFY(pty.ok());
        // The window offers the ports that the lister names, so the pseudo terminal has to be
        // listed before it can be opened as a serial port.
        set_port_lister([path = pty.path] { return QStringList{path}; });
        ConnectionBarProbe{*probe().connection_bar()}.baud()->setCurrentText(QStringLiteral("9600"));
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        // Asks the terminal itself, through the slave side, whether output flow control is on at
        // this moment. A failed query counts as off.
        const auto ixon = [&] {
            termios t{};
            return tcgetattr(pty.slave, &t) == 0 && (t.c_iflag & IXON);
        };
        // It has to be off at the start, or finding it on later would not show that the transfer
        // switched it on.
        QVERIFY(!ixon());
        QByteArray first(64 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < first.size(); ++i)
            first[i] = char('0' + i % 10); // never XON or XOFF
        // The same length as the first, but with each "0" turned into "x", so the check on the
        // received bytes also tells whether the transfers came in order.
        const QByteArray second = QByteArray(first).replace('0', 'x');
        // The second file is queued while the first is still going out: the dialog returns as soon
        // as the transfer is queued, and 64 KiB are more than go out before anyone reads the other
        // end.
        for (const QByteArray &payload : {first, second}) {
            ChooserStub stub;
            stub.answers << file_with(payload == first ? "one" : "two", payload);
            on_next_modal([](QWidget *w) {
                find_control(w, QStringLiteral("Browse..."))->click();
                find_control(w, QStringLiteral("XON/XOFF"))->setChecked(true);
                find_control(w, QStringLiteral("Send"))->click();
            });
            probe().send_file_dialog();
        }
        QVERIFY(probe().sending());
        QByteArray got;
        int checked_during_second = 0;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < first.size() + second.size() && !clock.hasExpired(60000)) {
            // Runs the event loop, which the window needs to write on. The data then has to be
            // taken from the master side, because a pseudo terminal holds little and the transfer
            // would stand still.
            QTest::qWait(1);
            char buf[512];
            const ssize_t n = ::read(pty.master, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            // More than 65536 bytes read means that bytes of the second transfer have come out,
            // and sending() that the queue is not yet empty. Only in that stretch must flow
            // control have stayed on past the end of the first transfer.
            if (got.size() > first.size() && probe().sending()) {
                QVERIFY2(ixon(), qPrintable(QString::number(got.size())));
                ++checked_during_second;
            }
        }
        QVERIFY(got == first + second);
        // Without this the test could pass with no check made, if the second transfer were over
        // before the loop looked.
        QVERIFY(checked_during_second > 0);
        QTRY_VERIFY(!probe().sending());
        QTRY_VERIFY(!ixon());
    }

    void file_refusals()
    {
        const QString small = file_with("small.txt", "hi");
        // Without a link, a file sent by its path is reported on the status bar only, while the
        // dialog below is refused with a box of its own.
        probe().send_file(small);
        QCOMPARE(probe().status_bar()->currentMessage(),
                 QStringLiteral("Input error: Not connected — file not sent."));
        auto box = expect_box();
        probe().send_file_dialog();
        QCOMPARE(box->title, QStringLiteral("Send File"));
        QCOMPARE(box->text, QStringLiteral("Not connected."));

        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        const QString fifo = path("pipe");
        QVERIFY(make_fifo(fifo));
        // The FIFO has no writer, and an ordinary open for reading would wait for one, so it has
        // to be refused without blocking the window. The last reason is the system's own error
        // text.
        const struct {
            QString path;
            const char *reason;
        } refused[] = {{fifo, "not a regular file"},
                       {dir->path(), "not a regular file"},
                       {path("missing"), "No such file or directory"}};
        for (const auto &r : refused) {
            box = expect_box();
            probe().send_file(r.path);
            QCOMPARE(box->title, QStringLiteral("Send File Error"));
            QCOMPARE(box->text, QStringLiteral("Cannot read %1: %2").arg(r.path, r.reason));
        }
        // An empty file is no error and brings up no box. It also leaves no trace: there is no
        // payload for autosend to repeat and no empty chunk in the buffer.
        probe().send_file(file_with("empty", QByteArray()));
        QVERIFY(probe().last_sent_payload().isEmpty());
        QCOMPARE(probe().tx_buffer().chunk_count(), 0);

        // The link closes while the dialog is open: nothing is sent on it.
        ChooserStub stub;
        stub.answers << small;
        // The file is chosen while the link is up. The hook then drops the link, waits until the
        // window has noticed, and only then presses Send, so the connection must be checked again
        // after the dialog and not just before it. The window is reached as the dialog's parent.
        on_next_modal([&peer](QWidget *w) {
            find_control(w, QStringLiteral("Browse..."))->click();
            peer.close_conn();
            QTRY_VERIFY(!MainWindowProbe{*static_cast<MainWindow *>(w->parentWidget())}
                             .connection());
            find_control(w, QStringLiteral("Send"))->click();
        });
        probe().send_file_dialog();
        QCOMPARE(probe().status_bar()->currentMessage(),
                 QStringLiteral("Input error: Not connected — file not sent."));
        QCOMPARE(probe().tx_buffer().chunk_count(), 0);
    }

    // The dialog opens with the record's values and leaves its own there;
    // each repetition resends the last file.
    void autosend()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        // Autosend repeats the last payload sent, so one has to go out before the dialog is asked
        // for.
        probe().send_file(file_with("x", "xyz"));
        QTRY_COMPARE(peer.received(), QByteArray("xyz"));
        bool opened_with_record = false;
        on_next_modal([&](QWidget *w) {
            auto *d = static_cast<AutosendDialog *>(w);
            // Nothing has been set yet, so the record holds 0 for both values. The result is kept
            // in a variable and checked after the dialog has closed.
            opened_with_record = d->delay() == 0 && d->repetitions() == 0;
            d->set_delay(1);
            d->set_repetitions(3);
            d->start();
            // The first function is asked again and again and gives null while the run goes on.
            // Once the run has ended, it hands over the dialog to be closed. Closing it at once
            // would cut the repetitions short.
            when_shown([d]() -> QWidget * { return d->running() ? nullptr : d; },
                       [](QWidget *dw) { static_cast<QDialog *>(dw)->reject(); });
        });
        probe().autosend_requested();
        QVERIFY(opened_with_record);
        // One file sent by hand and three repetitions make four times "xyz".
        QTRY_COMPARE(peer.received(), QByteArray("xyzxyzxyzxyz"));
        QCOMPARE(probe().config().autosend_delay, 1);
        QCOMPARE(probe().config().autosend_repetitions, 3);
    }

    void autosend_waits_for_a_slow_link_data()
    {
        QTest::addColumn<int>("repetitions");
        // A count of 0 means no end: that run goes on until the test closes the dialog.
        QTest::newRow("counted") << 5;
        QTest::newRow("endless, stopped") << 0;
    }

    // Repetitions faster than the device reads never pile up behind it: at
    // most one is on its way, so a counted run sends its count and nothing
    // goes on after the dialog has closed.
    void autosend_waits_for_a_slow_link()
    {
        QFETCH(int, repetitions);
        PtyPair pty;
        QVERIFY(pty.ok());
        set_port_lister([path = pty.path] { return QStringList{path}; });
        QVERIFY(open_link(*window, QStringLiteral("Serial"), pty.path, 0));
        probe().set_buffer_size(0);
        const QByteArray line(16000, 'a');
        // The reader takes bytes more slowly than autosend with no delay could offer them. Its
        // limit is the largest number there is, so it does not stop by count.
        PacedReader reader(pty.master, 32000, std::numeric_limits<qint64>::max());
        probe().send_data(line);
        // Stays at -1 if the dialog was never closed by the hook, which the first check after the
        // dialog catches.
        qint64 queued_at_close = -1;
        on_next_modal([&](QWidget *w) {
            auto *d = static_cast<AutosendDialog *>(w);
            d->set_delay(0);
            d->set_repetitions(repetitions);
            d->start();
            // Held by shared pointer because the function that polls it lives on after this hook
            // has returned.
            auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            when_shown(
                [d, clock, repetitions]() -> QWidget * {
                    // A counted run is over when the dialog says so. The endless one is given half
                    // a second, long enough for repetitions to pile up if they did not wait for
                    // the link.
                    const bool over = repetitions > 0 ? !d->running() : clock->hasExpired(500);
                    return over ? d : nullptr;
                },
                [&](QWidget *dw) {
                    // Counted just before closing. A job still queued here is one that goes out
                    // after the dialog has gone, and at most the one under way is allowed.
                    queued_at_close = probe().send_queue_jobs();
                    static_cast<QDialog *>(dw)->reject();
                });
        });
        probe().autosend_requested();
        QVERIFY(queued_at_close >= 0);
        QVERIFY2(queued_at_close <= 1, qPrintable(QString::number(queued_at_close)));
        reader.hurry();
        QTRY_VERIFY_WITH_TIMEOUT(!probe().sending(), 30000);
        // Read after sending has ended, so the number no longer changes while the reader catches
        // up with it.
        const qint64 sent = probe().tx_buffer().total_bytes();
        QTRY_COMPARE(reader.count(), sent);
        // The stopped run may end after any number of repetitions, but only after a whole one: a
        // payload is not cut in the middle.
        QCOMPARE(sent % line.size(), 0);
        // The payload sent by hand counts too: five repetitions give 6 times 16000, that is 96000
        // bytes.
        if (repetitions > 0)
            QCOMPARE(sent, (repetitions + 1) * line.size());
    }

    void saved_output_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QByteArray>("file");
        // Only the exact name "Raw" without time stamps writes the bytes themselves. The other
        // rows each change one thing and get hex text.
        QTest::newRow("raw") << "Raw" << false << "" << QByteArray("Hi\r\n\x01");
        QTest::newRow("raw in other case is text")
            << "raw" << false << "" << QByteArray("48 69 0D 0A\n01\n");
        // The second entry's time ends in 08.9999996. Rounded to milliseconds it has to carry into
        // the seconds and give 09.000.
        QTest::newRow("raw with time stamps is text")
            << "Raw" << true << "" << QByteArray("[22:23:07.250] 48 69 0D 0A\n[22:23:09.000] 01\n");
        // The separator replaces the single space that an empty setting gives between bytes. It
        // does not follow the last byte of a line.
        QTest::newRow("separator") << "Hex" << false << ", " << QByteArray("48, 69, 0D, 0A\n01\n");
    }
    void saved_output()
    {
        QFETCH(QString, format);
        QFETCH(bool, timestamps);
        QFETCH(QString, separator);
        QFETCH(QByteArray, file);
        // A reference to the window's live record, so the values hold for the next save without a
        // load or a dialog.
        ZiltaConfig &c = probe().config_record();
        c.save_format = format;
        c.save_timestamps = timestamps;
        c.save_separator = separator;
        // An empty buffer gives an empty file in either form.
        run_saver(&MainWindowProbe::save_output, path("empty.out"));
        QCOMPARE(read_bytes(path("empty.out")), QByteArray());
        QVERIFY(QFileInfo::exists(path("empty.out")));

        // The entries go in with their given times, since the text form prints them. The
        // transmitted one lies between the two received ones in time and must not appear in the
        // file: the saved output is the receive buffer.
        probe().rx_buffer().append_raw(make_entry("Hi\r\n", 1700000587.25, DataSource::RX));
        probe().tx_buffer().append_raw(make_entry("TX", 1700000588.0, DataSource::TX));
        probe().rx_buffer().append_raw(make_entry("\x01", 1700000588.9999996, DataSource::RX));
        run_saver(&MainWindowProbe::save_output, path("out.txt"));
        QCOMPARE(read_bytes(path("out.txt")), file);
        QCOMPARE(probe().config().save_output_location_dir, dir->path());
    }

    void save_targets()
    {
        probe().rx_buffer().append("payload", DataSource::RX);
        const QString fifo = path("pipe");
        QVERIFY(make_fifo(fifo));
        // Made before the save, so that a reader is there when the saver opens the pipe for
        // writing; that open could otherwise wait for ever.
        FifoReader reader(fifo);
        run_saver(&MainWindowProbe::save_output, fifo);
        QCOMPARE(reader.join(), QByteArray("payload"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        // The target must be written into and not replaced. Writing a temporary file and renaming
        // it over the target would leave a regular file here.
        QVERIFY(S_ISFIFO(st.st_mode));

        // A failure is shown; the chosen folder is remembered all the same.
        auto box = expect_box();
        // The parent folder does not exist, so the write fails. The hook has to be set before this
        // call, as the box may come up while run_saver() waits.
        run_saver(&MainWindowProbe::save_output, QStringLiteral("/nonexistent/folder/out.bin"));
        QTRY_COMPARE(box->title, QStringLiteral("Save Error"));
        QVERIFY2(box->text.startsWith(QStringLiteral("Cannot write /nonexistent/folder/out.bin: ")),
                 qPrintable(box->text));
        QCOMPARE(probe().config().save_output_location_dir, QStringLiteral("/nonexistent/folder"));
    }

    // Closing the window while a save still goes out lets it finish: the
    // slow reader at the far end of a pipe gets every byte.
    void close_during_a_save()
    {
        // Far more than a pipe holds, so the save cannot finish before the window is closed; the
        // rest depends on the reader taking it slowly.
        QByteArray data(1536 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 7 + i / 251) & 0xff);
        probe().rx_buffer().append(data, DataSource::RX);
        const QString fifo = path("slow");
        QVERIFY(make_fifo(fifo));
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        // Declared before the reader and therefore destroyed after it, so the descriptor is still
        // open for as long as the reader lives.
        const auto close_fd = qScopeGuard([fd] { ::close(fd); });
        PacedReader reader(fd, 512 * 1024, data.size(), 5000);
        ChooserStub stub;
        stub.answers << fifo;
        probe().save_output();
        // The first bytes at the far end prove that the save is under way. Closing earlier would
        // only test a save that had not begun.
        QTRY_VERIFY(reader.count() > 0);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished(), 30000);
        QCOMPARE(reader.count(), data.size());
        QVERIFY(reader.bytes() == data);
    }

    void export_import_round_trip()
    {
        DataBuffer &comb = probe().combined_buffer();
        // The three entries cover what a session file could lose: both directions, line-end bytes,
        // a byte that is not valid text, and times with fractions. The first has its error flag
        // set, which the file format has no place for.
        const DataEntry e[] = {make_entry("\r\n", 1700000000.25, DataSource::RX, true),
                               make_entry("AB", 1700000001.0, DataSource::TX),
                               make_entry("\xff", 1700000002.5, DataSource::RX)};
        // Only the combined buffer is filled. The received and sent data checked after the import
        // can therefore have come from nowhere but the file.
        for (const DataEntry &x : e)
            comb.append_raw(x);
        const QString file = path("s.jsonl");
        run_saver(&MainWindowProbe::export_session, file);
        // The exact text is fixed here: lower-case hex, one object per line with a line end after
        // the last, and a decimal point even in whole seconds, such as 1700000001.0.
        QCOMPARE(read_bytes(file),
                 QByteArray("{\"ts\": 1700000000.25, \"src\": \"rx\", \"hex\": \"0d0a\"}\n"
                            "{\"ts\": 1700000001.0, \"src\": \"tx\", \"hex\": \"4142\"}\n"
                            "{\"ts\": 1700000002.5, \"src\": \"rx\", \"hex\": \"ff\"}\n"));

        // Switched off so that the check further down shows the import switching it on.
        probe().combined_view()->setChecked(false);
        const double before = monotonic_seconds();
        import_file(file);
        QCOMPARE(comb.chunk_count(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            const DataEntry got = comb.snapshot().entry(i);
            QCOMPARE(got.data, e[i].data);
            QCOMPARE(got.wall_clock, e[i].wall_clock);
            QCOMPARE(got.source, e[i].source);
            // The flag set on the first entry is gone after the round trip, as the file does not
            // carry it.
            QVERIFY(!got.has_error);
        }
        // Monotonic times keep the recorded spacing, anchored at the import.
        const double t0 = comb.snapshot().entry(0).timestamp;
        QVERIFY(t0 >= before && t0 <= monotonic_seconds());
        // The recorded times run from 1700000000.25 to 1700000002.5, which is 2.25 seconds.
        QCOMPARE(comb.snapshot().entry(2).timestamp, t0 + 2.25);
        QCOMPARE(all_bytes(probe().rx_buffer()), QByteArray("\r\n\xff"));
        QCOMPARE(all_bytes(probe().tx_buffer()), QByteArray("AB"));
        QVERIFY(probe().combined_view()->isChecked());
        // Counted in bytes, not entries: CR, LF and 0xff make three received, "AB" two sent.
        QCOMPARE(toolbar().rx_count()->text(), QStringLiteral("3"));
        QCOMPARE(toolbar().tx_count()->text(), QStringLiteral("2"));

        // Exported again: the same bytes.
        run_saver(&MainWindowProbe::export_session, path("again.jsonl"));
        QCOMPARE(read_bytes(path("again.jsonl")), read_bytes(file));
    }

    void import_reader_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        // True for a file refused before anything was changed: the buffers then still hold the
        // "old" that the test put in. In the other rows the old content is gone, even when the
        // import ends with an error.
        QTest::addColumn<bool>("untouched");
        QTest::addColumn<QByteArray>("rx");
        QTest::addColumn<QByteArray>("tx");
        const QString ok;
        // CR LF, LF and a lone CR each end a line, and blanks around the object and inside the hex
        // string are ignored. So the three objects give "A" and "C" received and "B" sent.
        QTest::newRow("CR LF, blanks, lone CR")
            << " " + line("rx", "41") + " \r\n\r\n" + line("tx", "42") + "\r" + line("rx", " 43 ")
            << ok << false << QByteArray("AC") << QByteArray("B");
        // A file without any line is a complete import of an empty session: it replaces the old
        // content with nothing and reports no error.
        QTest::newRow("empty file") << QByteArray() << ok << false << QByteArray() << QByteArray();
        QTest::newRow("blank lines only") << QByteArray("\n \r\n\t\n") << ok << false
                                          << QByteArray() << QByteArray();
        QTest::newRow("bad first line")
            << line("RX", "41") << "Line 1: 'src' is neither \"rx\" nor \"tx\"" << false
            << QByteArray() << QByteArray();
        // The blank first line holds no object but is counted, so the message names the line
        // number that an editor shows.
        QTest::newRow("blank line counts")
            << "\n" + line("rx", "414") << "Line 2: 'hex' has an odd number of digits" << false
            << QByteArray() << QByteArray();
        // Lines are taken one by one until the first bad one. "A" from before it stays, and "B"
        // from after it is not read.
        QTest::newRow("lines before a bad one stay")
            << line("rx", "41") + "\n{\"ts\": 1, \"src\": \"rx\"}\n" + line("rx", "42")
            << "Line 2: 'hex'" << false << QByteArray("A") << QByteArray();
        QTest::newRow("non-finite ts") << line("rx", "41", "NaN")
                                       << "Line 1: 'ts' is not a finite number" << false
                                       << QByteArray() << QByteArray();
        QTest::newRow("BOM on line 1") << "\xef\xbb\xbf" + line("rx", "41")
                                       << "Line 1: invalid JSON at column 1" << false
                                       << QByteArray() << QByteArray();
        // The encoding is checked for the whole file before the first line is used, so the good
        // first line does not get in either. That line is 35 bytes long; the line feed is byte 35,
        // the quote byte 36 and the broken character byte 37, counted from 0.
        QTest::newRow("invalid UTF-8") << line("rx", "41") + "\n\"\xe2\x82\"\n"
                                       << "%1 is not valid UTF-8 (byte 37)" << true
                                       << QByteArray("old") << QByteArray();
    }
    void import_reader()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QFETCH(bool, untouched);
        QFETCH(QByteArray, rx);
        QFETCH(QByteArray, tx);
        probe().combined_view()->setChecked(false);
        probe().receive("old");
        const QString p = file_with("in.jsonl", file);
        // Without an expected error no hook is set, and the null pointer skips the box checks
        // below.
        std::shared_ptr<BoxSeen> box;
        if (!error.isEmpty())
            box = expect_box();
        import_file(p);
        if (box) {
            QCOMPARE(box->title, QStringLiteral("Import Error"));
            // Fills in the path where the message has a place for it; the messages about a line
            // have none and stay as they are.
            QCOMPARE(box->text, error.arg(p));
        }
        QCOMPARE(all_bytes(probe().rx_buffer()), rx);
        QCOMPARE(all_bytes(probe().tx_buffer()), tx);
        QCOMPARE(probe().combined_buffer().total_bytes(), qint64(rx.size() + tx.size()));
        // Only a complete import switches the combined view on.
        QCOMPARE(probe().combined_view()->isChecked(), error.isEmpty());
        if (!untouched)
            QCOMPARE(toolbar().rx_count()->text(), QString::number(rx.size()));
        // The cap on the buffer must be the usual one after an import, also after one that failed
        // half-way.
        QCOMPARE(probe().rx_buffer().max_bytes(), DataBuffer::DEFAULT_MAX_BYTES);
        // The view is out of batch mode and shows what its buffer holds.
        const std::vector<detail::Line> shown = DataViewProbe{*probe().rx_view()}.lines();
        // The end of the last line laid out has to be the end of the buffer. A view still holding
        // back its updates would show fewer bytes. With no lines the buffer must be empty.
        QCOMPARE(shown.empty() ? 0 : shown.back().end(),
                 DataViewProbe{*probe().rx_view()}.buffer()->total_bytes());
    }

    // The import reads on its own thread and fills the buffers in slices:
    // the window goes on, the status bar shows the progress, and nothing is
    // touched until the whole file was read; a second import waits its turn.
    void import_keeps_the_window_alive()
    {
        probe().combined_view()->setChecked(false);
        probe().receive("old");
        constexpr int LINES = 40000;
        const QString p = numbered_session(LINES, true);
        QSignalSpy messages(probe().status_bar(), &QStatusBar::messageChanged);
        ChooserStub stub;
        // Two answers for one import: the call made while the first import runs must leave the
        // second untouched, which the count of 1 below shows.
        stub.answers << p << p;
        probe().import_session();
        QVERIFY(probe().import_running());
        QVERIFY(probe().status_bar()->currentMessage().startsWith(QStringLiteral("Importing session... ")));
        // The import has only started to read, so the old content must still be there.
        QCOMPARE(all_bytes(probe().rx_buffer()), QByteArray("old"));
        QVERIFY(!probe().import_action()->isEnabled());
        probe().import_session(); // refused while one runs: the chooser is not asked
        QCOMPARE(stub.answers.size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!probe().import_running(), 60000);
        QCOMPARE(probe().rx_buffer().total_bytes(), LINES / 2);
        QCOMPARE(probe().tx_buffer().total_bytes(), LINES / 2);
        QCOMPARE(probe().combined_buffer().chunk_count(), LINES);
        QVERIFY(probe().combined_view()->isChecked());
        QVERIFY(probe().import_action()->isEnabled());
        // The progress went away with the import; it said no more than that.
        QVERIFY(probe().status_bar()->currentMessage().isEmpty());
        for (const QList<QVariant> &m : messages)
            QVERIFY(m.at(0).toString().isEmpty() || m.at(0).toString().startsWith(QStringLiteral("Importing session... ")));
    }

    // A report made while an import runs is not wiped by the import: its
    // progress steps and its end leave the report its time on the bar.
    void import_leaves_reports_showing()
    {
        constexpr int LINES = 100000;
        // Waits until the fill is under way, so the progress steps that could wipe the report are
        // still to come.
        QVERIFY2(start_import_fill(LINES), "the fill ended within one turn; it needs more lines");
        QElapsedTimer shown;
        shown.start();
        // Raises the report by the usual road: the input area asks to send, and the window finds
        // no link.
        emit probe().input_area()->send_data("x"); // no link is open
        const QString report = QStringLiteral("Input error: Not connected — data not sent.");
        QCOMPARE(probe().status_bar()->currentMessage(), report);
        QTRY_VERIFY_WITH_TIMEOUT(!probe().import_running(), 60000);
        // The report leaves the bar by itself after its time. If the import took nearly that long,
        // a missing report would prove nothing, so the test says so instead of failing on the next
        // line.
        QVERIFY2(shown.elapsed() < detail::STATUS_MESSAGE_MS - 500, "the import took too long to tell");
        QCOMPARE(probe().status_bar()->currentMessage(), report);
        QCOMPARE(probe().rx_buffer().total_bytes(), LINES);
    }

    // Bytes received and sent while the import fills the buffers follow the
    // imported session in every buffer, in the order they came; none is lost.
    void live_data_follows_the_import()
    {
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        constexpr int LINES = 200000;
        QVERIFY2(start_import_fill(LINES, true), "the fill ended within one turn; it needs more lines");
        int rounds = 0;
        // Runs for as long as the fill does, with a limit so that a fill that never ends cannot
        // hold the test. The check after the loop tells which of the two ended it.
        while (probe().import_filling() && rounds < 1000) {
            QVERIFY(peer.write("r"));
            probe().send_sequence(QStringLiteral("h[74]")); // "t"
            // Lets the event loop run, which moves on both the fill and the link.
            QTest::qWait(2);
            ++rounds;
        }
        QVERIFY(!probe().import_filling());
        QTRY_VERIFY_WITH_TIMEOUT(!probe().import_running(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(probe().rx_buffer().total_bytes(), qint64(LINES / 2 + rounds), 20000);
        QTRY_COMPARE(peer.received_size(), qint64(rounds));

        const DataSnapshot all = probe().combined_buffer().snapshot();
        QVERIFY(all.size() > LINES);
        // The imported part has to be one unbroken run at the front. A live byte that slipped in
        // between two slices would turn up here as something other than "A".
        for (qsizetype i = 0; i < LINES; ++i)
            QVERIFY2(all.entry(i).data == "A", qPrintable(QString::number(i)));
        QByteArray live;
        // Gathered as bytes, because live data may arrive in chunks of more than one byte and the
        // number of entries is not fixed.
        for (qsizetype i = LINES; i < all.size(); ++i)
            live += all.entry(i).data;
        QCOMPARE(live.count('r'), rounds);
        QCOMPARE(live.count('t'), rounds);
        QCOMPARE(all_bytes(probe().tx_buffer()).right(rounds), QByteArray(rounds, 't'));
        QCOMPARE(all_bytes(probe().rx_buffer()).right(rounds), QByteArray(rounds, 'r'));
    }

    // A viewer link's frames that arrive while the import fills the buffers
    // follow the imported session too: a remote clear among them empties
    // the imported session as a whole, not the part filled so far.
    void viewer_frames_follow_the_import()
    {
        WindowPeer server;
        QVERIFY(open_link(*window, QStringLiteral("Client"), QStringLiteral("127.0.0.1"), server.port));
        QTRY_VERIFY(server.accepted());
        // Gives the viewer link a history that is empty and complete before the import starts.
        QVERIFY(server.write(pack_frame(MSG_HISTORY_START) + pack_frame(MSG_HISTORY_END)));
        constexpr int LINES = 600000;
        QVERIFY2(start_import_fill(LINES), "the fill ended within one turn; it needs more lines");
        // Read by the link while the fill goes on.
        QVERIFY(server.write(pack_data_frame(MSG_DATA_RX, 1.0, "before") + pack_frame(MSG_CLEAR)
                             + pack_data_frame(MSG_DATA_RX, 2.0, "after")));
        QTRY_VERIFY_WITH_TIMEOUT(!probe().import_running(), 60000);
        // Applied in order after the import, "before" joins the imported session, the clear
        // empties both, and "after" stays. Had the clear acted in the middle of the fill, the
        // lines filled later would still be here.
        QTRY_COMPARE(all_bytes(probe().combined_buffer()), QByteArray("after"));
        QCOMPARE(all_bytes(probe().rx_buffer()), QByteArray("after"));
    }

    // A clear pressed while the import fills the buffers clears the imported
    // session as a whole, and what was sent before it meanwhile: none of it
    // turns up after; what is sent after the clear stays.
    void clear_during_import_fill_data()
    {
        QTest::addColumn<bool>("received");
        QTest::newRow("received") << true;
        QTest::newRow("transmitted") << false;
    }
    void clear_during_import_fill()
    {
        QFETCH(bool, received);
        WindowPeer peer;
        QVERIFY(open_link(*window, QStringLiteral("TCP"), QStringLiteral("127.0.0.1"), peer.port));
        constexpr int LINES = 600000;
        const bool mid_fill = import_acting_mid_fill(LINES, [&] {
            // One byte goes out on each side of the clear, so the result tells what was sent
            // before it from what was sent after it. Both reach the peer in either case.
            probe().send_sequence(QStringLiteral("h[74]")); // "t"
            if (received)
                emit probe().output_toolbar()->clear_received();
            else
                emit probe().input_area()->clear_transmitted();
            probe().send_sequence(QStringLiteral("h[75]")); // "u"
        });
        QVERIFY2(mid_fill, "the fill ended within one slice; it needs more lines");
        QTRY_COMPARE(peer.received_size(), qint64(2));
        // Clearing the received data leaves both sent bytes; clearing the transmitted data takes
        // the "t" sent before it and leaves "u".
        const QByteArray sent = received ? "tu" : "u";
        if (received)
            QCOMPARE(probe().rx_buffer().total_bytes(), 0);
        else
            QCOMPARE(probe().rx_buffer().total_bytes(), LINES / 2);
        // When the received side is cleared, the 300000 imported sent lines stay, followed by
        // "tu". When the transmitted side is cleared, only "u" is left.
        QCOMPARE(all_bytes(probe().tx_buffer()),
                 (received ? QByteArray(LINES / 2, 'A') : QByteArray()) + sent);
        const DataSnapshot all = probe().combined_buffer().snapshot();
        // The combined buffer loses just the cleared direction, so it keeps the 300000 lines of
        // the other one and the sent bytes that survived: 300002 or 300001 entries.
        QCOMPARE(all.size(), LINES / 2 + sent.size());
        for (qsizetype i = 0; i < LINES / 2; ++i)
            QVERIFY(all.entry(i).source == (received ? DataSource::TX : DataSource::RX));
        QCOMPARE(toolbar().rx_count()->text(), received ? QStringLiteral("0") : QString::number(LINES / 2));
        // Clearing also restarts the counter of its direction: 300002 if the received side was
        // cleared, 1 if the transmitted side was.
        QCOMPARE(probe().tx_buffer().tx_count(), qint64(received ? LINES / 2 + 2 : 1));
    }

    // An export or a saved output asked for while the import fills the
    // buffers writes the whole imported session, not the part filled so far.
    void save_during_import_fill_data()
    {
        QTest::addColumn<bool>("export_it");
        QTest::newRow("export") << true;
        QTest::newRow("saved output") << false;
    }
    void save_during_import_fill()
    {
        QFETCH(bool, export_it);
        constexpr int LINES = 600000;
        // Sets the plain form explicitly, since the expected content below is the bare bytes.
        probe().config_record().save_format = QStringLiteral("Raw");
        probe().config_record().save_timestamps = false;
        const QString out = path("during.out");
        const bool mid_fill = import_acting_mid_fill(LINES, [&] {
            // The stub lives only as long as this call. That is enough, because the file is chosen
            // at once even though the writing waits for the whole session.
            ChooserStub stub;
            stub.answers << out;
            if (export_it)
                probe().export_session();
            else
                probe().save_output();
        });
        QVERIFY2(mid_fill, "the fill ended within one slice; it needs more lines");
        // The write is put off until the import is over, so it may still run after the import has
        // ended.
        QTRY_VERIFY_WITH_TIMEOUT(!probe().file_writes_running(), 20000);
        const QByteArray written = read_bytes(out);
        if (export_it) {
            QCOMPARE(written.count('\n'), LINES);
            // The last line has the number 599999, which is odd and therefore a sent one. Its
            // presence shows that the export did not stop at the part filled when it was asked
            // for.
            QVERIFY(written.endsWith(line("tx", "41", "599999.0") + "\n"));
        } else {
            // The saved output takes the received half only, so 300000 bytes.
            QCOMPARE(written, QByteArray(LINES / 2, 'A'));
        }
        QCOMPARE(probe().combined_buffer().chunk_count(), LINES);
        QVERIFY(probe().combined_view()->isChecked());
        QVERIFY(!probe().import_running());
    }

    // A counter reset while the import fills the buffers counts the whole
    // imported session as before it: the counter starts again from 0.
    void counter_reset_during_import_fill()
    {
        constexpr int LINES = 600000;
        QPushButton *reset = nullptr;
        // The button has no name to look it up by here, so it is found by its tool tip; changing
        // that text makes the check below fail.
        for (QPushButton *b : probe().output_toolbar()->findChildren<QPushButton *>())
            if (b->toolTip() == QStringLiteral("Reset Rx counter"))
                reset = b;
        QVERIFY(reset);
        QVERIFY2(import_acting_mid_fill(LINES, [&] { reset->click(); }),
                 "the fill ended within one slice; it needs more lines");
        // A reset touches the counter alone: the bytes stay in the buffer, and the count of the
        // other direction stays as well.
        QCOMPARE(probe().rx_buffer().total_bytes(), LINES / 2);
        QCOMPARE(probe().rx_buffer().rx_count(), 0);
        QCOMPARE(toolbar().rx_count()->text(), QStringLiteral("0"));
        QCOMPARE(toolbar().tx_count()->text(), QString::number(LINES / 2));
    }

    // A window closed while an import reads lets it go and closes at once.
    void close_during_import()
    {
        QByteArray file;
        for (int i = 0; i < 40000; ++i)
            file += line("rx", "414243", QByteArray::number(i).constData()) + "\n";
        ChooserStub stub;
        stub.answers << file_with("long.jsonl", file);
        probe().import_session();
        QVERIFY(probe().import_running());
        window->close();
        // Checked without waiting: close() itself has to let the import go, while its thread may
        // still be reading.
        QVERIFY(!probe().import_running());
        window.reset();
    }

    // Each buffer keeps its newest part under its cap; the counters count all.
    void import_over_cap()
    {
        // The size is given in KB, so the cap is 1024 bytes. Two chunks of 600 are 1200 and do not
        // fit, so whole chunks are dropped from the old end until one is left.
        probe().set_buffer_size(1); // 1024 bytes
        const QByteArray chunk(600, 'r');
        const QByteArray hex = chunk.toHex();
        QByteArray file;
        for (int i = 0; i < 3; ++i)
            file += line("rx", hex.constData(), QByteArray::number(i).constData()) + "\n";
        file += line("tx", "4142", "3") + "\n";
        import_file(file_with("big.jsonl", file));
        QCOMPARE(probe().rx_buffer().total_bytes(), 600);
        QCOMPARE(probe().tx_buffer().total_bytes(), 2);
        // The combined buffer has the same cap for both directions together: the last received
        // chunk and the two sent bytes, 602, fit in it.
        QCOMPARE(probe().combined_buffer().total_bytes(), 602);
        QCOMPARE(probe().rx_buffer().max_bytes(), 1024);
        // Three chunks of 600 came in, and the counter does not go down when old ones are dropped.
        QCOMPARE(toolbar().rx_count()->text(), QStringLiteral("1800"));
        QCOMPARE(toolbar().tx_count()->text(), QStringLiteral("2"));
    }

    // The defaults with no file: combined view, 10240 KB, 9 point, no ruler.
    void start_without_file()
    {
        QVERIFY(!probe().config_path() || !QFileInfo::exists(*probe().config_path()));
        QVERIFY(probe().combined_view()->isChecked());
        QVERIFY(!probe().ruler()->isChecked());
        QCOMPARE(probe().rx_view()->font_size(), 9);
        QCOMPARE(probe().tx_view()->font_size(), 9);
        QCOMPARE(probe().rx_buffer().max_bytes(), qint64(10240) * 1024);
        // In the combined view the receive view shows the combined buffer instead of the receive
        // buffer.
        QCOMPARE(DataViewProbe{*probe().rx_view()}.buffer(), &probe().combined_buffer());
    }

    // Load, apply, gather, save, load: every field comes back, apart from the
    // documented normalisations.
    void settings_round_trip()
    {
        SequenceFile seqs;
        seqs.add(QStringLiteral("one"), QStringLiteral("h[01]"));
        save_sequences(seqs, path("a.zqs"));
        save_sequences(seqs, path("b.zqs"));

        // Gives the settings values that a window has to carry through its controls and back. A
        // new field of the record should be set here as well: one left at its default comes back
        // right even if the window never reads or writes it.
        ZiltaConfig c;
        c.connection_type = QStringLiteral("TCP");
        c.baudrate = 115200;
        c.baudrate_list = {9600, 115200};
        c.stopbits = QStringLiteral("2");
        c.databits = 7;
        c.parity = QStringLiteral("Even");
        c.dtr = c.rts = c.flow_control_cts = c.auto_connect = true;
        c.tcp_host = QStringLiteral("10.0.0.2");
        c.tcp_port = 2000;
        c.udp_host = QStringLiteral("10.0.0.3");
        c.udp_port = 2001;
        c.ws_host = QStringLiteral("ws.example");
        c.ws_port = 8080;
        c.ws_path = QStringLiteral("/ws");
        c.wss_host = QStringLiteral("wss.example");
        c.wss_port = 8443;
        c.wss_path = QStringLiteral("/s");
        c.wss_allow_self_signed = true;
        c.ssh_host = QStringLiteral("10.0.0.4");
        c.ssh_port = 2222;
        c.ssh_user = QStringLiteral("me");
        c.client_host = QStringLiteral("10.0.0.5");
        c.client_port = 55124;
        c.autosave = c.always_on_top = true;
        c.tooltip_active = false;
        c.tooltip_delay = 300;
        c.window_x = 20;
        c.window_y = 30;
        c.window_width = 900;
        c.window_height = 560;
        c.sequence_files = {path("a.zqs"), path("b.zqs")};
        c.sequence_working_dir = dir->path();
        c.user_char_counter = 3;
        c.newline_at_selection = QStringLiteral("CR");
        c.newline_at_custom = QStringLiteral("0d 0a");
        c.newline_before_char = true;
        c.clear_at_byte_enabled = true;
        c.clear_at_byte_value = 13;
        c.send_on_enter = QStringLiteral("CR-LF");
        c.protocol_selection = QStringLiteral("Quen");
        c.protocol_address = QStringLiteral("0002");
        c.buffer_size_kb = 2048;
        c.newline_interval = 16;
        c.transmit_format = {{"ASCII", true}, {"HEX", true}, {"DEC", false}, {"BIN", true}};
        c.receive_format = {{"ASCII", false}, {"HEX", true}, {"DEC", true}, {"BIN", false}};
        c.ruler_enabled = true;
        c.ruler_start = 5;
        c.disconnect_on_focus_loss = true;
        c.autoscroll = false;
        c.bitmask = 127;
        c.show_receive_errors = true;
        c.font_size_tx = 11;
        c.font_size_rx = 12;
        c.newline_by_pause = 250;
        c.show_newline_chars = true;
        c.combined_view = false;
        c.save_format = QStringLiteral("Hex");
        c.save_separator = QStringLiteral(",");
        c.save_separator_is_mfs = c.save_timestamps = true;
        c.input_format = QStringLiteral("HEX");
        c.autosend_location_dir = QStringLiteral("/a");
        c.autosend_location_file = QStringLiteral("/a/f");
        c.save_output_location_dir = QStringLiteral("/b");
        c.autosend_delay = 5;
        c.autosend_repetitions = 7;
        const QString first = path("first.cfg");
        save_config(c, first);

        // Replaces the window from init(). It has to be shown, because position, size and
        // splitters settle only once the window is on a screen.
        window = std::make_unique<MainWindow>(first);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(probe().config_path(), std::optional<QString>(first));
        QVERIFY(!probe().combined_view()->isChecked());
        QVERIFY(probe().ruler()->isChecked());
        QCOMPARE(probe().rx_view()->font_size(), 12);
        QCOMPARE(probe().sequence_panel()->get_open_files(), c.sequence_files);

        // Through "Save Config...", proposed under the loaded path.
        const QString second = path("second.cfg");
        ChooserStub stub;
        stub.answers << second;
        probe().save_config();
        // The chooser must open at the path that was loaded, and the path chosen there becomes the
        // current one.
        QCOMPARE(stub.requests.at(0).directory, first);
        QCOMPARE(probe().config_path(), std::optional<QString>(second));

        // Splitter sizes follow the space the window really has.
        ZiltaConfig expected = c;
        // The port list comes from the system; an empty port takes its first.
        expected.port = probe().connection_bar()->port();
        expected.v_splitter_sizes = probe().config().v_splitter_sizes;
        expected.h_splitter_sizes = probe().config().h_splitter_sizes;
        // These sizes are taken over from the result, so the file comparison cannot find them
        // missing; this check does.
        QCOMPARE(expected.v_splitter_sizes.size(), 2);
        QCOMPARE(expected.h_splitter_sizes.size(), 2);
        const QString want = path("want.cfg");
        save_config(expected, want);
        // Compared as lists of lines, so that a failure names the first line that differs instead
        // of showing two whole files.
        QCOMPARE(QString::fromUtf8(read_bytes(second)).split(QLatin1Char('\n')),
                 QString::fromUtf8(read_bytes(want)).split(QLatin1Char('\n')));
    }

    void settings_normalisations()
    {
        ZiltaConfig c;
        c.newline_at_enabled = false;
        c.newline_at_selection = QStringLiteral("CR");
        c.buffer_size_kb = -5;
        c.input_format = QStringLiteral("XYZ");
        // Three sizes for a splitter with two panes cannot be applied; the check after loading
        // expects the panes to be left as they were.
        c.v_splitter_sizes = {100, 200, 300};
        c.window_x = 1000000;
        c.window_y = -1000000;
        c.font_size_rx = qint64(1) << 40;
        const QString file = path("odd.cfg");
        save_config(c, file);
        ChooserStub stub;
        stub.answers << file;
        const QList<int> v_before = probe().v_splitter()->sizes();
        probe().load_config();
        QCOMPARE(probe().config_path(), std::optional<QString>(file));
        QCOMPARE(probe().v_splitter()->sizes(), v_before);
        // Brought back onto a screen.
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(window->pos()));
        // Reads the controls back into the record. Newline is off, but its selection "CR" is kept
        // for when it is switched on again; the negative buffer size has become 0 and the unknown
        // input format ASC.
        probe().gather_config();
        const ZiltaConfig &g = probe().config();
        QVERIFY(!g.newline_at_enabled);
        QCOMPARE(g.newline_at_selection, QStringLiteral("CR"));
        QCOMPARE(g.buffer_size_kb, 0);
        QCOMPARE(g.input_format, QStringLiteral("ASC"));

        probe().set_buffer_size(1536);
        probe().gather_config();
        QCOMPARE(probe().config().buffer_size_kb, 1536);
    }

    // Values no control offers, from a hand-edited file, at the 64-bit
    // limits: the window still lays out, paints and sits on a screen.
    void hand_edited_extremes_data()
    {
        constexpr qint64 MAX = std::numeric_limits<qint64>::max();
        constexpr qint64 MIN = std::numeric_limits<qint64>::min();
        QTest::addColumn<qint64>("x");
        QTest::addColumn<qint64>("y");
        QTest::addColumn<qint64>("font");
        // At these values even adding the window's width or height to its position overflows 64
        // bits, so the position has to be limited before it is used in sums.
        QTest::newRow("position at the limits") << MAX << MIN << qint64(9);
        QTest::newRow("position at the other limits") << MIN << MAX << qint64(9);
        QTest::newRow("font size at the limit") << qint64(100) << qint64(100) << MAX;
        // 1610612736 still fits into a 32-bit int, whose limit is 2147483647, so cutting the value
        // down to the range of int would not be enough.
        QTest::newRow("font size the metrics overflow at")
            << qint64(100) << qint64(100) << qint64(1610612736);
    }
    void hand_edited_extremes()
    {
        QFETCH(qint64, x);
        QFETCH(qint64, y);
        QFETCH(qint64, font);
        ZiltaConfig c;
        c.window_x = x;
        c.window_y = y;
        c.font_size_rx = font;
        c.font_size_tx = font;
        c.combined_view = false;
        const QString file = path("extreme.cfg");
        save_config(c, file);
        window = std::make_unique<MainWindow>(file);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        probe().receive("some bytes\n");
        probe().tx_buffer().append("sent", DataSource::TX);
        probe().flush();
        QTest::qWait(100); // the views paint
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(window->pos()));
        QVERIFY(probe().rx_view()->font_size() <= 200);
        QVERIFY(probe().tx_view()->font_size() <= 200);
    }

    void hidden_sequence_panel_keeps_width()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        probe().h_splitter()->setSizes({200, 600});
        probe().gather_config();
        // Read back instead of assuming 200, because the splitter shares out the width that the
        // window really has.
        const qint64 width = probe().config().h_splitter_sizes.value(0);
        QVERIFY(width > 0);
        probe().show_sequence_panel()->setChecked(false);
        // The hidden panel takes no room in the splitter any more, so the width must come from
        // what was kept when it was hidden, not from the current sizes.
        probe().gather_config();
        QCOMPARE(probe().config().h_splitter_sizes.value(0), width);
    }

    // The width the panel had when it was hidden, also one the record never
    // held, is the one the next start shows.
    void hidden_sequence_panel_width_survives_restart()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Makes sure of the case meant here: the record has no width to fall back on, so the saved
        // one can only be the width at the moment of hiding.
        QVERIFY(probe().config().h_splitter_sizes.isEmpty());
        probe().h_splitter()->setSizes({260, 600});
        QCoreApplication::processEvents();
        const QList<int> before = probe().h_splitter()->sizes();
        probe().show_sequence_panel()->setChecked(false);
        const QString file = path("hidden.cfg");
        ChooserStub stub;
        stub.answers << file;
        probe().save_config();

        window = std::make_unique<MainWindow>(file);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(probe().h_splitter()->sizes(), before);

        // A layout loaded while the panel is hidden is the one saved then.
        probe().show_sequence_panel()->setChecked(false);
        ZiltaConfig c = probe().config();
        c.h_splitter_sizes = {180, 500};
        save_config(c, file);
        // One answer for loading and one for saving, both the same file. The panel stays hidden
        // throughout, so 180 never shows on the screen, yet it has to replace the width remembered
        // from hiding.
        stub.answers << file << file;
        probe().load_config();
        probe().save_config();
        QCOMPARE(probe().config().h_splitter_sizes.value(0), 180);
    }

    // VT100 mode hides the input area, whose pane then reports 0: saved
    // then, the next start keeps the input area's height instead of
    // collapsing it.
    void vt100_mode_keeps_input_height()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        probe().v_splitter()->setSizes({300, 200});
        QCoreApplication::processEvents();
        const QList<int> before = probe().v_splitter()->sizes();
        // The input area must have had a height, or keeping it would show nothing.
        QVERIFY(before.value(1) > 0);
        toolbar().terminal_mode()->setCurrentText(QStringLiteral("VT100"));
        QCoreApplication::processEvents();
        QVERIFY(probe().tx_input_container()->isHidden());

        const QString file = path("vt100.cfg");
        ChooserStub stub;
        stub.answers << file;
        probe().save_config();
        // Saved with the input area hidden, the record still holds both heights from before VT100
        // mode.
        QCOMPARE(probe().config().v_splitter_sizes, (QList<qint64>{before[0], before[1]}));

        window = std::make_unique<MainWindow>(file);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(probe().v_splitter()->sizes(), before);
        QCOMPARE(probe().tx_input_container()->height(), before[1]);

        // A layout loaded in VT100 mode is the one saved there.
        toolbar().terminal_mode()->setCurrentText(QStringLiteral("VT100"));
        ZiltaConfig c = probe().config();
        // The input height of 380 is more than the window has when it is made 200 high further
        // down, which sets up the last case of this test.
        c.v_splitter_sizes = {60, 380};
        save_config(c, file);
        stub.answers << file << file;
        probe().load_config();
        probe().save_config();
        QCOMPARE(probe().config().v_splitter_sizes.value(1), 380);

        // Made shorter than that input area in VT100 mode, the window still
        // saves room for both panes.
        window->resize(window->width(), 200);
        QCoreApplication::processEvents();
        stub.answers << file;
        probe().save_config();
        const QList<qint64> shorter = probe().config().v_splitter_sizes;
        // With 380 remembered and only about 200 there, taking the one from the other would leave
        // nothing or less for the upper pane. Both saved sizes must stay above 0, or the next
        // start would collapse one.
        QVERIFY2(shorter.size() == 2 && shorter[0] > 0 && shorter[1] > 0,
                 qPrintable(QString::number(shorter.value(0))));
    }

    void not_a_configuration_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason"); // what follows the path
        const QString not_xml = QStringLiteral(" is not a configuration file: it is not well-formed XML.");
        QTest::newRow("plain text") << QByteArray("baudrate=115200\n") << not_xml;
        QTest::newRow("empty file") << QByteArray() << not_xml;
        QTest::newRow("cut short") << QByteArray("<CfgFile><Default><Comport>") << not_xml;
        // This one is well-formed XML, so it is refused for its root element and with a message of
        // its own.
        QTest::newRow("a sequence file")
            << QByteArray("<ZiltaSequenceFile><ItemList /></ZiltaSequenceFile>\n")
            << QStringLiteral(" is not a configuration file: its root element is "
                              "<ZiltaSequenceFile>, not <CfgFile>.");
    }

    // A file that is no configuration: "Load Config..." says why in a box and
    // keeps the settings in use and their path; given at start-up, it starts
    // the defaults, says so in the status bar and is not proposed for saving.
    void not_a_configuration()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // Loaded first, so that there are settings unlike the defaults to lose: the failed load
        // must neither change them nor fall back to the defaults.
        ZiltaConfig c;
        c.baudrate = 115200;
        c.combined_view = false;
        const QString good = path("good.cfg");
        save_config(c, good);
        ChooserStub stub;
        stub.answers << good;
        probe().load_config();
        // A copy, not a reference, so that it still holds the old values if the failed load
        // changes the record.
        const ZiltaConfig in_use = probe().config();
        QCOMPARE(probe().connection_bar()->baudrate(), 115200);

        const QString other = file_with("other.txt", bytes);
        stub.answers << other;
        auto box = expect_box();
        probe().load_config();
        QCOMPARE(box->title, QStringLiteral("Load Config"));
        QCOMPARE(box->text, other + reason + QStringLiteral("\nThe settings were not changed."));
        QVERIFY(probe().config() == in_use);
        QCOMPARE(probe().connection_bar()->baudrate(), 115200);
        QVERIFY(!probe().combined_view()->isChecked());
        QCOMPARE(probe().config_path(), std::optional<QString>(good));

        window = std::make_unique<MainWindow>(other);
        QVERIFY(probe().config() == ZiltaConfig());
        QVERIFY(probe().combined_view()->isChecked());
        QCOMPARE(probe().status_bar()->currentMessage(),
                 other + reason + QStringLiteral(" The default settings are in use."));
        // Without a path, a later save does not propose to overwrite the file, which may be some
        // other program's or a sequence file.
        QCOMPARE(probe().config_path(), std::optional<QString>());
        QCOMPARE(read_bytes(other), bytes);
    }

    void unreadable_sequence_file_at_start_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << QByteArray("<ZiltaSequenceFile><ItemList>");
        QTest::newRow("plain text") << QByteArray("send AT, then wait\n");
    }

    // A listed sequence file that is there but unreadable: the window comes
    // up without a box, the status bar names the file, every listed file is
    // open and the unreadable one is never overwritten. Opening it by hand
    // still asks in a box.
    void unreadable_sequence_file_at_start()
    {
        QFETCH(QByteArray, bytes);
        SequenceFile seqs;
        seqs.add(QStringLiteral("one"), QStringLiteral("h[01]"));
        const QString good = path("good.zqs");
        save_sequences(seqs, good);
        const QString broken = file_with("broken.zqs", bytes);
        ZiltaConfig c;
        // The broken file is listed first, so the good one is opened only if loading goes on after
        // the failure.
        c.sequence_files = {broken, good};
        const QString cfg = path("start.cfg");
        save_config(c, cfg);

        // A box would hold the constructor until this closes it.
        auto box = expect_box();
        window = std::make_unique<MainWindow>(cfg);
        QCOMPARE(box->title, QString());
        QCOMPARE(probe().status_bar()->currentMessage(),
                 broken + QStringLiteral(" could not be read as a sequence file. It is shown "
                                         "without sequences, and Save will not overwrite it."));
        SequencePanel *panel = probe().sequence_panel();
        QCOMPARE(panel->get_open_files(), (QStringList{broken, good}));
        QCOMPARE(panel->findChild<QListWidget *>()->count(), 3);
        // Saving to the broken file throws instead of writing. The panel shows it without
        // sequences, so a save would replace its content with an empty list.
        QVERIFY_THROWS_EXCEPTION(FileError, panel->save_file(broken));
        QCOMPARE(read_bytes(broken), bytes);

        panel->load_file(broken);
        QCOMPARE(box->title, QStringLiteral("Open Sequence File"));
        QVERIFY(box->text.startsWith(broken));
    }

    void failed_config_save()
    {
        const QString good = path("good.cfg");
        ChooserStub stub;
        // A folder that cannot be made: its parent is a file.
        const QString bad = good + QStringLiteral("/x/k.cfg");
        stub.answers << good << bad;
        probe().save_config();
        QCOMPARE(probe().config_path(), std::optional<QString>(good));
        auto box = expect_box();
        probe().save_config();
        QCOMPARE(box->title, QStringLiteral("Save Config"));
        QVERIFY2(box->text.contains(good + QStringLiteral("/x")), qPrintable(box->text));
        QCOMPARE(probe().config_path(), std::optional<QString>(good));

        // A FIFO as the target stays a FIFO and gets the file.
        const QString fifo = path("cfg.pipe");
        QVERIFY(make_fifo(fifo));
        // Opened before the save, so that a saver opening the pipe for writing finds its reader
        // and does not hold the window.
        FifoReader reader(fifo);
        stub.answers << fifo;
        probe().save_config();
        const QByteArray got = reader.join();
        QVERIFY(got.contains("<CfgFile"));
    }
};

QTEST_MAIN(TstFiles)
#include "tst_files.moc"
