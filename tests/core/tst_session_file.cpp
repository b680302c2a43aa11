// Session file lines (writer bytes, reader rules), the strict UTF-8 paths,
// the saved-output text form and the file sink.

#include "core/errors.h"
#include "core/file_sink.h"
#include "core/saved_output.h"
#include "core/session_file.h"
#include "core/utf8_text.h"
#include "file_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane;

Q_DECLARE_METATYPE(std::optional<korvane::SessionRecord>)

namespace {

// Sets only the three fields that the writers under test are given here; the others keep the
// defaults of DataEntry.
DataEntry entry(const QByteArray &data, double wall, DataSource source = DataSource::RX)
{
    DataEntry e;
    e.data = data;
    e.wall_clock = wall;
    e.source = source;
    return e;
}

// Feeds the stream in pieces of the given size and collects the lines. The result must not depend
// on the block size, which is what line_ends() checks.
QStringList split(const QByteArray &stream, qsizetype block)
{
    LineSplitter splitter;
    QStringList lines;
    auto take = [&](QByteArrayView line) {
        lines << QString::fromLatin1(line);
        return true;
    };
    // The last piece may be shorter than a block, and sliced() must not reach past the end, hence
    // the min().
    for (qsizetype i = 0; i < stream.size(); i += block)
        splitter.feed(QByteArrayView(stream).sliced(i, std::min(block, stream.size() - i)), take);
    // A last line without a line end is still held back at this point, and finish() hands it over.
    splitter.finish(take);
    return lines;
}

} // namespace

// Slots ending in _data fill the rows for the slot of the same name without the suffix. The file
// sink tests work on real files, pipes and process limits, so they need a POSIX system.
class TstSessionFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Clock texts are in local time, so the zone is fixed before any test runs. Qt Test calls
        // this slot first, and tzset() makes the C library take up the new value.
        qputenv("TZ", "UTC");
        tzset();
    }

    void ts_text_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("whole") << 1700000000.0 << QByteArray("1700000000.0");
        QTest::newRow("fraction") << 1700000000.123456 << QByteArray("1700000000.123456");
        // The text is the shortest one that reads back to the same number: 0.1, not a long run of
        // digits.
        QTest::newRow("shortest") << 0.1 << QByteArray("0.1");
        QTest::newRow("zero") << 0.0 << QByteArray("0.0");
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
        QTest::newRow("small fixed") << 0.0001 << QByteArray("0.0001");
        // The form changes with size: 0.0001 is still written out, but 0.00001 gets an exponent of
        // at least two digits. At the upper end the change comes at 1e16. Whole numbers below that
        // keep a ".0".
        QTest::newRow("small exp") << 0.00001 << QByteArray("1e-05");
        QTest::newRow("16 digits") << 1234567890123456.0 << QByteArray("1234567890123456.0");
        QTest::newRow("large exp") << 1e16 << QByteArray("1e+16");
        QTest::newRow("large exp fraction") << 1.5e300 << QByteArray("1.5e+300");
        QTest::newRow("negative") << -2.5 << QByteArray("-2.5");
    }
    void ts_text()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(format_session_ts(value), text);
        // Reads back to the very same double.
        const auto rec = parse_session_line(
            QString::fromLatin1("{\"ts\": " + text + ", \"src\": \"rx\", \"hex\": \"\"}"));
        QVERIFY(rec);
        // Zero and minus zero compare equal, so the sign needs a check of its own.
        QCOMPARE(std::signbit(rec->wall_clock), std::signbit(value));
        QCOMPARE(rec->wall_clock, value);
    }

    void export_lines()
    {
        QByteArray out;
        // Both calls add to the same array without clearing it, so many entries can be gathered
        // before one write. Each line brings its own line feed.
        append_session_line(out, entry("\r\n", 1700000000.25));
        append_session_line(out, entry(QByteArray::fromHex("00ff41"), 1700000001.0, DataSource::TX));
        QCOMPARE(out, QByteArray("{\"ts\": 1700000000.25, \"src\": \"rx\", \"hex\": \"0d0a\"}\n"
                                 "{\"ts\": 1700000001.0, \"src\": \"tx\", \"hex\": \"00ff41\"}\n"));
    }

    void reader_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error"); // empty: a good line
        QTest::addColumn<double>("ts");
        QTest::addColumn<bool>("rx");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("err");
        // Good rows carry an empty error text, which reader() takes as the sign that the line must
        // parse.
        auto good = [](const char *name, const char *line, double ts, bool rx,
                       const QByteArray &data, bool err) {
            QTest::newRow(name) << QString::fromUtf8(line) << QString() << ts << rx << data << err;
        };
        good("writer form", "{\"ts\": 12.5, \"src\": \"rx\", \"hex\": \"0d0a\"}", 12.5, true, QByteArray("\r\n"), false);
        // Member order is free, the blanks inside may be missing, and a no-break space at the end
        // is stripped like a plain blank.
        good("blanks around, tx", " \t{\"src\":\"tx\",\"hex\":\"41\",\"ts\":1}\u00a0 ", 1.0, false, QByteArray("A"), false);
        // Blanks may stand between byte pairs but not inside one, and either case of digit is
        // taken: aB, 0C and ff give three bytes. The tab arrives as a JSON escape.
        good("hex case and spacing", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \" aB 0C\\t ff \"}", 1.0, true, QByteArray("\xab\x0c\xff"), false);
        good("hex escaped", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"\\u0034\\u0031\"}", 1.0, true, QByteArray("A"), false);
        good("empty hex", "{\"ts\": 3, \"src\": \"rx\", \"hex\": \"\"}", 3.0, true, QByteArray(), false);
        // A number given as text may have blanks around it and an underscore between digits:
        // 1_000.5e0 is 1000.5.
        good("ts as text", "{\"ts\": \" 1_000.5e0 \", \"src\": \"rx\", \"hex\": \"00\"}", 1000.5, true, QByteArray(1, 0), false);
        good("ts true", "{\"ts\": true, \"src\": \"rx\", \"hex\": \"00\"}", 1.0, true, QByteArray(1, 0), false);
        // 10 to the power of 20 does not fit a 64-bit integer, so it has to be read as a double.
        good("ts big integer", "{\"ts\": 100000000000000000000, \"src\": \"rx\", \"hex\": \"\"}", 1e20, true, QByteArray(), false);
        good("err true", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"00\", \"err\": true}", 1.0, true, QByteArray(1, 0), true);
        // Any JSON type is taken for err and judged by whether it is empty or zero: 0 and an empty
        // list mean no error, while non-empty text and NaN mean one.
        good("err 0", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"00\", \"err\": 0}", 1.0, true, QByteArray(1, 0), false);
        good("err text", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"00\", \"err\": \"x\"}", 1.0, true, QByteArray(1, 0), true);
        good("err empty list", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"00\", \"err\": []}", 1.0, true, QByteArray(1, 0), false);
        good("err NaN", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"00\", \"err\": NaN}", 1.0, true, QByteArray(1, 0), true);
        good("other members", "{\"x\": [1, {\"y\": null}], \"ts\": 2, \"src\": \"rx\", "                                 "\"hex\": \"00\"}", 2.0, true, QByteArray(1, 0), false);
        // A repeated member is no fault, and the last one counts. The unusable first ts is never
        // judged.
        good("last duplicate", "{\"ts\": \"x\", \"ts\": 4, \"src\": \"rx\", \"hex\": \"\"}", 4.0, true, QByteArray(), false);
        // Bad rows carry the exact message. Their other columns only fill the row, as reader()
        // does not fetch them once the parser has thrown.
        auto bad = [](const char *name, const char *line, const char *error) {
            // decode_utf8 keeps a byte-order mark that fromUtf8 would drop.
            QTest::newRow(name) << decode_utf8(line) << QString::fromUtf8(error) << 0.0
                                << true << QByteArray() << false;
        };
        // For a missing member the message is just its name in single quotes.
        bad("no ts", "{\"src\": \"rx\", \"hex\": \"00\"}", "'ts'");
        bad("no src", "{\"ts\": 1, \"hex\": \"00\"}", "'src'");
        bad("no hex", "{\"ts\": 1, \"src\": \"rx\"}", "'hex'");
        // src and hex are missing too, yet the message is about ts, so ts is fully checked before
        // the others are looked for.
        bad("ts first", "{\"ts\": null}", "'ts' is not a number");
        bad("ts word", "{\"ts\": \"soon\", \"src\": \"rx\", \"hex\": \"\"}", "'ts' is not a number");
        bad("ts NaN", "{\"ts\": NaN, \"src\": \"rx\", \"hex\": \"\"}", "'ts' is not a finite number");
        bad("ts inf text", "{\"ts\": \"-inf\", \"src\": \"rx\", \"hex\": \"\"}",
            "'ts' is not a finite number");
        // 1e999 is valid JSON but too large for a double, and it is refused like a written
        // infinity.
        bad("ts overflow", "{\"ts\": 1e999, \"src\": \"rx\", \"hex\": \"\"}",
            "'ts' is not a finite number");
        bad("src upper", "{\"ts\": 1, \"src\": \"RX\", \"hex\": \"\"}",
            "'src' is neither \"rx\" nor \"tx\"");
        bad("odd digits", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"414\"}",
            "'hex' has an odd number of digits");
        // Positions in the hex text count from zero: 4 is at 0 and the blank at 1. JSON columns in
        // the rows below count from one.
        bad("blank in pair", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"4 1\"}",
            "'hex' holds a non-hexadecimal character at position 1");
        bad("hex number", "{\"ts\": 1, \"src\": \"rx\", \"hex\": 41}", "'hex' is not a string");
        bad("array", "[1, 2]", "not a JSON object");
        bad("number", "42", "not a JSON object");
        // The object ends at column 33 and a blank follows, so the stray x is at column 35.
        bad("trailing", "{\"ts\": 1, \"src\": \"rx\", \"hex\": \"\"} x", "invalid JSON at column 35");
        // The line has nine characters, so column 10 is the place just past its end, where more
        // was expected.
        bad("truncated", "{\"ts\": 1,", "invalid JSON at column 10");
        bad("bom", "\xef\xbb\xbf{\"ts\": 1, \"src\": \"rx\", \"hex\": \"\"}", "invalid JSON at column 1");
        bad("control in string", "{\"ts\": 1, \"src\": \"r\tx\", \"hex\": \"\"}",
            "control character in JSON string at column 20");
    }
    void reader()
    {
        QFETCH(QString, line);
        QFETCH(QString, error);
        try {
            const auto rec = parse_session_line(line);
            // Reached only if the parser did not throw, so a row that expects an error fails here.
            // A good row that does throw fails in the catch block, where the message is compared
            // with empty text.
            QVERIFY2(error.isEmpty(), "a bad line was taken");
            QVERIFY(rec);
            QFETCH(double, ts);
            QFETCH(bool, rx);
            QFETCH(QByteArray, data);
            QFETCH(bool, err);
            QCOMPARE(rec->wall_clock, ts);
            QCOMPARE(rec->source, rx ? DataSource::RX : DataSource::TX);
            QCOMPARE(rec->data, data);
            QCOMPARE(rec->has_error, err);
        } catch (const ValueError &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void blank_lines()
    {
        // A blank line is neither a record nor an error: the result is empty and nothing is
        // thrown, so a reader can skip it.
        QVERIFY(!parse_session_line(u""));
        QVERIFY(!parse_session_line(u" \t\u2028\u3000"));
    }

    void line_ends()
    {
        // CR, LF and CR LF each end one line. After d, the first CR ends that line, and the CR LF
        // behind it ends an empty one, which gives the first "" in the list.
        const QByteArray stream("a\nb\r\nc\rd\r\r\ne\n\nf");
        const QStringList want{"a", "b", "c", "d", "", "e", "", "f"};
        // Every block size, so a CR LF split between two blocks is met too.
        for (qsizetype block : {1, 2, 3, 5, 100})
            QCOMPARE(split(stream, block), want);
        // The CR is the last byte, so the splitter cannot know whether an LF will follow. The line
        // must come out once, with no empty line after it.
        QCOMPARE(split("x\r", 1), QStringList{"x"});
        QCOMPARE(split("", 4), QStringList{});
    }

    void utf8_decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bom kept") << QByteArray("\xef\xbb\xbf" "A") << QStringLiteral("\ufeffA");
        // E2 82 begins a three-byte character that A breaks off. The two bytes belong together and
        // become a single replacement character, and A is kept.
        QTest::newRow("one replacement per sequence")
            << QByteArray("\xe2\x82" "A") << QStringLiteral("\ufffdA");
        QTest::newRow("lone continuation bytes")
            << QByteArray("\x80\x80") << QStringLiteral("\ufffd\ufffd");
        // ED A0 80 would encode a surrogate, which UTF-8 forbids. A0 may not follow ED, so each of
        // the three bytes is replaced by itself.
        QTest::newRow("surrogate encoded") << QByteArray("\xed\xa0\x80")
                                           << QStringLiteral("\ufffd\ufffd\ufffd");
        QTest::newRow("truncated at end") << QByteArray("A\xf0\x9f\x98")
                                          << QStringLiteral("A\ufffd");
        QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80")
                                    << QString::fromUtf8("\xf0\x9f\x98\x80");
    }
    void utf8_decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_utf8(bytes), text);
        // The validator agrees at every split of the bytes.
        const bool valid = !text.contains(QChar(0xfffd));
        // Validity is taken from the expected text: a replacement character in it means bad input.
        // That holds as long as no row contains a properly encoded U+FFFD. The cuts include both
        // ends, so an empty piece before or after the data is covered too.
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            Utf8Validator v;
            v.feed(QByteArrayView(bytes).first(cut));
            v.feed(QByteArrayView(bytes).sliced(cut));
            QCOMPARE(v.finish(), valid);
        }
    }

    void text_mode_send_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("LF") << QByteArray("a\nb") << QByteArray("a\r\nb");
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\r\nb");
        QTest::newRow("CR") << QByteArray("a\rb") << QByteArray("a\r\nb");
        // Both line feeds become CR LF, so the empty last line is kept, but nothing is added to a
        // text without a final line end.
        QTest::newRow("final line end kept, none added")
            << QByteArray("a\n\n") << QByteArray("a\r\n\r\n");
        // The file passes through text decoding, so a byte that is not UTF-8 goes out as the three
        // bytes of U+FFFD and not as it was.
        QTest::newRow("invalid byte") << QByteArray("\xff") << QByteArray("\xef\xbf\xbd");
        QTest::newRow("bom") << QByteArray("\xef\xbb\xbf" "A") << QByteArray("\xef\xbb\xbf" "A");
        QTest::newRow("cut sequence") << QByteArray("\xe2\x82" "A")
                                      << QByteArray("\xef\xbf\xbd" "A");
    }
    void text_mode_send()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, sent);
        QCOMPARE(text_file_to_crlf(file), sent);
    }

    void clock_texts_data()
    {
        QTest::addColumn<double>("wall");
        QTest::addColumn<QByteArray>("text");
        // 1700000000 is 22:13:20 in UTC, and 587 s more, or 9 min 47 s, gives 22:23:07.
        QTest::newRow("plain") << 1700000587.25 << QByteArray("22:23:07.250");
        QTest::newRow("cut, not rounded") << 1700000587.3456789 << QByteArray("22:23:07.345");
        // Cutting alone would show 22:23:07.999. A fraction this close to the next second must
        // carry, although .3456789 in the row above is cut to .345.
        QTest::newRow("carry into the second") << 1700000587.9999996
                                               << QByteArray("22:23:08.000");
        // Half a second before the epoch belongs to the second that began at 23:59:59, so the
        // split has to round down and not towards zero.
        QTest::newRow("before the epoch") << -0.5 << QByteArray("23:59:59.500");
        QTest::newRow("nan") << std::nan("") << QByteArray("--:--:--.---");
        QTest::newRow("infinite") << HUGE_VAL << QByteArray("--:--:--.---");
        QTest::newRow("beyond time_t") << 1e300 << QByteArray("--:--:--.---");
        // The value is 2 to the power of 63, one more than the largest signed 64-bit number. A
        // check against that limit as a double is easily off by one here, because the limit itself
        // rounds up to this value.
        QTest::newRow("just beyond time_t") << 9223372036854775808.0 << QByteArray("--:--:--.---");
    }
    void clock_texts()
    {
        QFETCH(double, wall);
        QFETCH(QByteArray, text);
        QCOMPARE(saved_output_clock(wall), text);
    }

    void saved_output_lines_data()
    {
        QTest::addColumn<bool>("timestamps");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QByteArray>("line");
        // An empty separator stands for one blank, so the bytes never run together. No separator
        // follows the last byte.
        QTest::newRow("empty separator") << false << QString() << QByteArray("48 69 0D 0A\n");
        QTest::newRow("one blank") << false << QStringLiteral(" ") << QByteArray("48 69 0D 0A\n");
        QTest::newRow("comma") << false << QStringLiteral(",") << QByteArray("48,69,0D,0A\n");
        // The d[44] notation is not translated here: its characters go between the bytes as they
        // are.
        QTest::newRow("taken literally") << false << QStringLiteral("d[44]")
                                         << QByteArray("48d[44]69d[44]0Dd[44]0A\n");
        QTest::newRow("time stamp") << true << QString()
                                    << QByteArray("[22:23:07.250] 48 69 0D 0A\n");
    }
    void saved_output_lines()
    {
        QFETCH(bool, timestamps);
        QFETCH(QString, separator);
        QFETCH(QByteArray, line);
        QByteArray out;
        append_saved_output_line(out, entry("Hi\r\n", 1700000587.25), timestamps,
                                 separator.toUtf8());
        QCOMPARE(out, line);
        out.clear();
        // A single byte needs no separator, so the comma must not show up.
        append_saved_output_line(out, entry("\x01", 0), false, ",");
        QCOMPARE(out, QByteArray("01\n"));
    }

    void saved_output_form()
    {
        // Raw form needs the exact name "Raw" and no time stamps, since a stamp has no place in
        // plain bytes.
        QVERIFY(saved_output_is_raw(QStringLiteral("Raw"), false));
        QVERIFY(!saved_output_is_raw(QStringLiteral("Raw"), true));
        QVERIFY(!saved_output_is_raw(QStringLiteral("raw"), false));
        QVERIFY(!saved_output_is_raw(QStringLiteral("Hex"), false));
    }

    // A regular file is replaced whole; a FIFO stays a FIFO and gets the bytes.
    void file_sink_targets()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("out.bin"));
        write_whole_file(file, "one");
        // Shorter leftovers could not be seen here, as both texts have three bytes; what counts is
        // that the second write replaces and does not append.
        write_whole_file(file, "two");
        QCOMPARE(test::read_bytes(file), QByteArray("two"));

        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Nobody reads: refused at once when nothing may wait.
        QVERIFY_THROWS_EXCEPTION(FileError, write_whole_file(fifo, "x"));
        QByteArray got;
        // Opening a FIFO for reading blocks until a writer opens it, so this has to run in its own
        // thread. Only this thread touches got until the join below.
        std::thread reader([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                got.append(buf, n);
            ::close(fd);
        });
        const QByteArray payload(300000, 'p'); // more than a pipe holds
        std::atomic<bool> cancel{false};
        FileSink sink(fifo, &cancel);
        // The reader may not have reached its open() yet, so the sink has to wait for it. With the
        // cancel flag given it may do so, unlike write_whole_file() above.
        sink.open();
        sink.write(payload);
        sink.commit();
        // The reader leaves its loop only when the writing end is closed, so the join must come
        // after the commit. Joining earlier would wait for ever.
        reader.join();
        QCOMPARE(got.size(), payload.size());
        // Checks the kind of the file behind the path: a sink that writes to a temporary file and
        // renames it would have put a regular file here.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));

        // A reader that goes away: an error, not a SIGPIPE.
        std::thread quitter([&] {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
            ::close(fd);
        });
        FileSink broken(fifo, &cancel);
        // Opening has to come before the join, because the other thread stays blocked in its
        // open() until a writer appears. The join then makes sure that the reading end is closed
        // before anything is written.
        broken.open();
        quitter.join();
        QVERIFY_THROWS_EXCEPTION(FileError, broken.write(payload));

        // A folder cannot be written as a file, and the caller gets the same FileError as for a
        // pipe without a reader.
        QVERIFY_THROWS_EXCEPTION(FileError, write_whole_file(dir.path(), "x"));
    }

    // A volume that takes only part of the file (a size limit stands in for
    // a full disk): the failure names the system's reason and the earlier
    // file stays whole, also when the whole file would have fit in a buffer.
    void file_sink_full_volume_data()
    {
        QTest::addColumn<qsizetype>("size");
        // Both sizes are above the limit of 1000 bytes set below. The small one may sit in a
        // buffer until the file is flushed or closed, so a failure at that late point must be
        // reported too.
        QTest::newRow("fits a write buffer") << qsizetype(3000);
        QTest::newRow("beyond a write buffer") << qsizetype(200000);
    }
    void file_sink_full_volume()
    {
        QFETCH(qsizetype, size);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.cfg"));
        write_whole_file(file, "earlier");

        // Going over the size limit sends SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with EFBIG instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Only the soft limit is lowered. The hard limit stays, because an ordinary process could
        // not raise it again afterwards.
        rlimit limit = old_limit;
        limit.rlim_cur = 1000;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The message is kept and compared later. A failing check returns from the slot at once,
        // and between these lines that would leave the size limit in force for the whole process.
        QString error;
        try {
            write_whole_file(file, QByteArray(size, 'n'));
        } catch (const FileError &e) {
            error = e.message();
        }
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        // If nothing was thrown, error is still empty and this comparison fails. The reason is
        // taken from strerror(), so it matches in any language of the system.
        QCOMPARE(error, QStringLiteral("Cannot write %1: %2")
                            .arg(file, QString::fromLocal8Bit(std::strerror(EFBIG))));
        QCOMPARE(test::read_bytes(file), QByteArray("earlier"));
        // Hidden files are listed as well, so a temporary file left behind by the failed write
        // would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("settings.cfg")});
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstSessionFile)
#include "tst_session_file.moc"
