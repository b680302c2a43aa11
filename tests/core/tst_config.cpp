/*
 * Checks the configuration reader and writer against each other and against fixed XML text. Writer
 * tests save a record and compare the resulting bytes or single lines; reader tests write raw
 * bytes to disk, load them and compare the result with a record that starts at the defaults and
 * differs only where the test says so. The files live in one temporary folder shared by the whole
 * run, so a file left by one test is still there for the next, and names must not clash. The
 * reference test also needs KORVANE_SOURCE_DIR set in the environment.
 */
#include "core/config.h"
#include "core/errors.h"

#include "core/file_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/resource.h>

using namespace korvane;
using korvane::test::read_bytes;
using korvane::test::write_bytes;

// Lets the record travel through the data tables, since addColumn, newRow and QFETCH pass values
// by meta-type. The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(korvane::ZiltaConfig)

namespace {

// Every field away from its default; texts carry the characters that need
// escaping, so a round trip proves the escapes and the reader agree.
ZiltaConfig changed_record() {
    // A field added to the record needs a line here too. Left at its default, it would come back
    // equal even if the writer or the reader dropped it.
    ZiltaConfig c;
    c.connection_type = "SSH";
    c.port = "/dev/ttyUSB0";
    c.baudrate = 3000000;
    c.baudrate_list = {1200, 3000000};
    c.stopbits = "1.5";
    c.databits = 7;
    c.parity = "Mark";
    c.dtr = true;
    c.rts = true;
    c.flow_control_cts = true;
    c.auto_connect = true;
    c.server_enabled = true;
    // An XML parser turns a raw tab or line break inside an attribute into a space, so these
    // characters survive only if written as character references. The outer blanks show that text
    // isn't trimmed.
    c.tcp_host = " a&b\"c<d>e'f\tg\r\nh ";
    // Above 65535 on purpose, like the -1 for udp_port below: numbers are carried through as they
    // are, with no port range applied.
    c.tcp_port = 70000;
    c.udp_host = "10.0.0.2";
    c.udp_port = -1;
    c.ws_host = "ws.example";
    c.ws_port = 8080;
    c.ws_path = "/sock?x=1&y=2";
    c.wss_host = "wss.example";
    c.wss_port = 8443;
    c.wss_path = "/secure";
    c.wss_allow_self_signed = true;
    c.ssh_host = "board.local";
    c.ssh_port = 2222;
    c.ssh_user = QString::fromUtf8("j\xc3\xbcrgen");
    c.client_host = "192.168.0.9";
    c.client_port = 55124;
    c.autosave = true;
    c.always_on_top = true;
    c.tooltip_active = false;
    c.tooltip_delay = 250;
    c.window_x = -8;
    c.window_y = -30;
    c.window_width = 1920;
    c.window_height = 1080;
    c.window_maximized = true;
    c.v_splitter_sizes = {500, 120};
    c.h_splitter_sizes = {200, 800};
    c.sequence_files = {"/home/u/a.zqs", QString::fromUtf8("/home/u/\xe2\x82\xac b.zqs")};
    // Larger than a 32-bit integer can hold (2147483647), so a narrower conversion on either side
    // would show.
    c.user_char_counter = 9000000000LL;
    c.newline_at_enabled = false;
    c.newline_at_selection = "Custom";
    c.newline_at_custom = "0A 0D";
    c.newline_before_char = true;
    c.clear_at_byte_enabled = true;
    c.clear_at_byte_value = 12;
    c.send_on_enter = "STX/ETX";
    c.protocol_selection = "ZTN";
    c.protocol_address = "0042";
    c.buffer_size_kb = 0;
    c.newline_interval = 16;
    // Each of the four flags is the opposite of its default, which has only ASCII on.
    c.transmit_format = {{"ASCII", false}, {"HEX", true}, {"DEC", true}, {"BIN", true}};
    c.receive_format = c.transmit_format;
    c.ruler_enabled = true;
    c.ruler_start = 0;
    c.disconnect_on_focus_loss = true;
    c.autoscroll = false;
    c.bitmask = 7;
    c.show_receive_errors = true;
    c.font_size_tx = 11;
    c.font_size_rx = 14;
    c.newline_by_pause = 50;
    c.show_newline_chars = true;
    c.combined_view = false;
    c.save_format = "Hex";
    c.save_separator = ";";
    c.save_separator_is_mfs = true;
    c.save_timestamps = true;
    c.input_format = "CMD";
    c.autosend_location_dir = "/tmp/a";
    c.autosend_location_file = "send.bin";
    c.save_output_location_dir = "/tmp/out";
    c.autosend_delay = 1000;
    c.autosend_repetitions = 5;
    c.sequence_working_dir = "/tmp/seq";
    return c;
}

// Puts the body where the reader looks for sections: directly inside Default, under the root.
QString document(const QString &default_body) {
    return "<CfgFile><Default>" + default_body + "</Default></CfgFile>";
}

using Change = std::function<void(ZiltaConfig &)>;

// The expectation starts from the defaults and gets only the given change, so each row also proves
// that nothing else in the record moved. An empty change means that the input must have no effect.
void reader_row(const char *name, const QString &xml, const Change &change) {
    ZiltaConfig expected;
    change(expected);
    QTest::newRow(name) << xml.toUtf8() << expected;
}

// Takes raw bytes rather than a QString, so that a row can hold input that isn't valid UTF-8.
void defaults_row(const char *name, const QByteArray &bytes) {
    QTest::newRow(name) << bytes << ZiltaConfig();
}

// Gives the high-water mark of resident memory, which Linux reports in kilobytes. It doesn't fall
// when memory is freed, so a difference between two calls shows growth only beyond the highest
// level reached before.
qint64 peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// QTest runs the private slots as tests, in the order they are declared. A slot ending in _data
// fills the table for the slot of the same name, which then runs once per row.
class TestConfig : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The written text of a record, a readable picture for comparisons.
    QString written(const ZiltaConfig &config, const QString &name) {
        // An error from save_config passes through to the calling test. If the file can't be
        // opened afterwards, read_bytes yields an empty array and the result is an empty string.
        save_config(config, path(name));
        return QString::fromUtf8(read_bytes(path(name)));
    }

private slots:
    void default_record_writes_the_reference_file() {
        const QString golden = qEnvironmentVariable("KORVANE_SOURCE_DIR") +
                               "/tests/core/data/default.cfg";
        const QByteArray expected = read_bytes(golden);
        // A wrong or unset source folder makes read_bytes return nothing, so this stops with a
        // clear cause before the comparison.
        QVERIFY(!expected.isEmpty());
        save_config(ZiltaConfig(), path("default.cfg"));
        QCOMPARE(read_bytes(path("default.cfg")), expected);
        QCOMPARE(load_config(golden), ZiltaConfig());
    }

    void every_field_survives_a_round_trip() {
        const ZiltaConfig original = changed_record();
        const QString first = written(original, "changed.cfg");
        const ZiltaConfig loaded = load_config(path("changed.cfg"));
        // The texts are compared first because a mismatch prints readably. A field the writer left
        // out would be missing from both texts, so the record comparison on the next line is
        // needed to catch it.
        QCOMPARE(written(loaded, "again.cfg"), first);
        QVERIFY(loaded == original);
        QVERIFY(!first.contains("password"));
    }

    void writer_special_forms() {
        ZiltaConfig c;
        c.baudrate_list.clear();
        c.v_splitter_sizes.clear();
        c.h_splitter_sizes = {200, 800};
        c.sequence_files = {"b.zqs", "a.zqs"};
        // ASCII, DEC and BIN are missing here and are written with their defaults, true, false and
        // false. EXTRA has no attribute in the layout and is left out.
        c.transmit_format = {{"HEX", true}, {"EXTRA", true}};
        c.receive_format = {{"ASCII", false}, {"BIN", true}};
        c.window_x = -8;
        c.tcp_host = "a&b\"c<d>e'f\tg\rh\ni";
        c.ssh_user = "";
        const QStringList lines = written(c, "forms.cfg").split('\n');

        // Whole lines, indentation included. The order checks below use positions 1, 2 and 5
        // (Window, then the opening and closing SequenceFiles tags), so a line inserted before
        // them shifts those indexes.
        const QStringList expected = {
            R"(            <Baudrate selected="9600" />)",
            R"(            <Window x="-8" y="100" width="1200" height="600" maximized="false" h_splitter="200,800" />)",
            R"(            <SequenceFiles>)",
            R"(                <File path="b.zqs" />)",
            R"(                <File path="a.zqs" />)",
            R"(            </SequenceFiles>)",
            R"(            <TransmitBoxFormat Ascii="true" Hex="true" Dec="false" Bin="false" />)",
            R"(            <ReceiveBoxFormat Ascii="false" Hex="false" Dec="false" Bin="true" />)",
            "        <TCP host=\"a&amp;b&quot;c&lt;d&gt;e'f&#09;g&#13;h&#10;i\" port=\"10001\" />",
            R"(        <SSH host="192.168.1.1" port="22" user="" />)",
        };
        for (const QString &line : expected)
            QVERIFY2(lines.contains(line), qPrintable(line));
        // The file list sits inside GUI, after Window.
        QCOMPARE(lines.indexOf(expected[2]), lines.indexOf(expected[1]) + 1);
        QCOMPARE(lines.indexOf("        </GUI>"), lines.indexOf(expected[5]) + 1);
    }

    // An empty list is written as no text or no attribute, which the reader takes as "keep the
    // default". The empty sequence path and the EXTRA key are lost as well, while the two real
    // paths keep their order.
    void values_the_layout_cannot_keep_come_back_as_defaults() {
        ZiltaConfig c;
        c.baudrate_list.clear();
        c.v_splitter_sizes.clear();
        c.sequence_files = {"a.zqs", "", "b.zqs"};
        c.receive_format.insert("EXTRA", true);
        save_config(c, path("lossy.cfg"));

        ZiltaConfig expected;
        expected.sequence_files = {"a.zqs", "b.zqs"};
        QCOMPARE(load_config(path("lossy.cfg")), expected);
    }

    void reader_rules_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ZiltaConfig>("expected");

        const auto comport = [](const QString &body) { return document("<Comport>" + body + "</Comport>"); };
        // A whole number stands for the integer rules: blanks around it, a sign and leading zeros
        // are accepted, and anything else leaves the default.
        const auto databits = [&](const char *v) {
            return comport(QString("<Databits value=\"%1\"/>").arg(v));
        };
        reader_row("int blanks", databits(" 7 "), [](auto &c) { c.databits = 7; });
        reader_row("int plus", databits("+7"), [](auto &c) { c.databits = 7; });
        reader_row("int zeros", databits("007"), [](auto &c) { c.databits = 7; });
        // A no-break space and an ideographic space: trimming covers Unicode blanks, not just
        // ASCII ones.
        reader_row("int Unicode blanks", databits("\u00a0 7\u3000"), [](auto &c) { c.databits = 7; });
        reader_row("int minus", databits("-3"), [](auto &c) { c.databits = -3; });
        reader_row("int 64-bit", databits("9000000000"), [](auto &c) { c.databits = 9000000000LL; });
        // The last value is beyond the 64-bit range. It falls back to the default instead of being
        // wrapped or clamped.
        for (const char *bad : {"7.5", "seven", "", "  ", "0x10", "1e3", "7 7", "+", "99999999999999999999"})
            reader_row(qPrintable(QString("int bad '%1'").arg(bad)), databits(bad), [](auto &) {});

        const auto autoscroll = [](const char *attr) {
            return document(QString("<OutputBox><Autoscroll %1/></OutputBox>").arg(attr));
        };
        // The default is true and unrecognised text reads as false, so an unchanged record proves
        // that " TRUE " was understood.
        reader_row("bool case and blanks", autoscroll(R"(state=" TRUE ")"), [](auto &) {});
        reader_row("bool absent keeps default", autoscroll(""), [](auto &) {});
        // Unlike a bad integer, a present but unrecognised boolean doesn't keep the default: it
        // becomes false.
        for (const char *bad : {"1", "yes", "on", ""}) {
            reader_row(qPrintable(QString("bool '%1' is false").arg(bad)),
                       autoscroll(qPrintable(QString("state=\"%1\"").arg(bad))),
                       [](auto &c) { c.autoscroll = false; });
        }
        reader_row("bool true into a false default", comport(R"(<StatusLines DTR="True"/>)"),
                   [](auto &c) { c.dtr = true; });

        reader_row("text kept verbatim",
                   document(R"(<TCP host=" 10.0.0.1 "/><ConnectionType value="Carrier pigeon"/>)"),
                   [](auto &c) {
                       c.tcp_host = " 10.0.0.1 ";
                       c.connection_type = "Carrier pigeon";
                   });
        reader_row("text references", document("<SSH user=\"a&amp;b&#10;c&#x9;\"/>"),
                   [](auto &c) { c.ssh_user = "a&b\nc\t"; });
        reader_row("text empty", document(R"(<UDP host=""/>)"), [](auto &c) { c.udp_host = ""; });

        reader_row("baud list skips empty items",
                   comport("<Baudrate>300, 600,,1200,</Baudrate>"),
                   [](auto &c) { c.baudrate_list = {300, 600, 1200}; });
        // One bad item rejects the whole list, so 300 isn't kept on its own.
        reader_row("baud list with a bad item", comport("<Baudrate>300,fast</Baudrate>"), [](auto &) {});
        reader_row("baud list without text", comport(R"(<Baudrate selected="115200"/>)"),
                   [](auto &c) { c.baudrate = 115200; });
        // Here there is text but no item in it, which gives an empty list. An element with no text
        // at all, as in the row above, keeps the default list.
        reader_row("baud list of blanks", comport("<Baudrate> , </Baudrate>"),
                   [](auto &c) { c.baudrate_list = {}; });
        // The selected rate and the list are judged separately: the bad "x" leaves the rate at its
        // default while 300 is still read.
        reader_row("baud selected bad, list read", comport(R"(<Baudrate selected="x">300</Baudrate>)"),
                   [](auto &c) { c.baudrate_list = {300}; });

        const auto window = [](const char *attrs) {
            return document(QString("<GUI><Window %1/></GUI>").arg(attrs));
        };
        reader_row("splitter blanks", window(R"(v_splitter="200, 100" h_splitter=" 1,2 ")"),
                   [](auto &c) {
                       c.v_splitter_sizes = {200, 100};
                       c.h_splitter_sizes = {1, 2};
                   });
        reader_row("splitter one value", window(R"(v_splitter="500")"),
                   [](auto &c) { c.v_splitter_sizes = {500}; });
        // Stricter than the baud list: an empty item, as in "200,,100" or "200,", makes the whole
        // value invalid and the default sizes stay.
        for (const char *bad : {"200,,100", "200,", "", "200;100"}) {
            reader_row(qPrintable(QString("splitter bad '%1'").arg(bad)),
                       window(qPrintable(QString("v_splitter=\"%1\"").arg(bad))), [](auto &) {});
        }

        // Entries with an empty or absent path and elements of another name are skipped. A path of
        // one blank counts as a path, and order and duplicates are kept, so three entries remain.
        reader_row("sequence files",
                   document(R"(<GUI><SequenceFiles><File path="a.zqs"/><File path=""/><File/>)"
                            R"(<Other path="x"/><File path=" "/><File path="a.zqs"/></SequenceFiles></GUI>)"),
                   [](auto &c) { c.sequence_files = {"a.zqs", " ", "a.zqs"}; });

        const auto format = [](const char *attrs) {
            return document(QString("<OutputBox><TransmitBoxFormat %1/></OutputBox>").arg(attrs));
        };
        // Flags without an attribute keep their defaults, so ASCII stays on beside HEX.
        reader_row("format only Hex", format(R"(Hex="true")"),
                   [](auto &c) { c.transmit_format["HEX"] = true; });
        reader_row("format only Ascii false", format(R"(Ascii="false")"),
                   [](auto &c) { c.transmit_format["ASCII"] = false; });
        reader_row("format without attributes", format(""), [](auto &) {});
        reader_row("format ignores other keys", format(R"(Ascii="yes" Oct="true")"),
                   [](auto &c) { c.transmit_format["ASCII"] = false; });

        // Sections with the same name aren't merged: the Stopbits in the second Comport is ignored
        // even though the first has none.
        reader_row("first of duplicate sections",
                   document(R"(<Comport><Databits value="5"/></Comport><Comport><Databits value="6"/>)"
                            R"(<Stopbits value="2"/></Comport>)"),
                   [](auto &c) { c.databits = 5; });
        reader_row("first of duplicate elements",
                   comport(R"(<Databits value="5"/><Databits value="6"/>)"),
                   [](auto &c) { c.databits = 5; });
        reader_row("tags are case-sensitive and direct",
                   document(R"(<comport><Databits value="5"/></comport><Extra><TCP port="1"/></Extra>)"),
                   [](auto &) {});
        // Neither the name nor the version of the root matters, only the Default element inside
        // it.
        reader_row("root of another name and version",
                   R"(<Other version="9.9"><Default><TCP port="23"/></Default></Other>)",
                   [](auto &c) { c.tcp_port = 23; });
        // Far deeper than the call stack could follow one frame per level.
        const int depth = 300000;
        reader_row("deeply nested unknown elements",
                   document(R"(<TCP port="25"/>)" + QString("<a>").repeated(depth) +
                            QString("</a>").repeated(depth)),
                   [](auto &c) { c.tcp_port = 25; });
        reader_row("unknown elements and comments ignored",
                   document(R"(<!-- hi --><TCP port="24" colour="red"><Extra/></TCP><?pi x?>)"),
                   [](auto &c) { c.tcp_port = 24; });

        defaults_row("no Default", R"(<CfgFile><Comport><Databits value="5"/></Comport><GUI/></CfgFile>)");
        // The port is complete before the error comes, yet it must not be kept: a document that
        // isn't well-formed to its end gives pure defaults, never a partly filled record.
        defaults_row("malformed tail",
                     R"(<CfgFile><Default><TCP port="23"/></Default></CfgFile><CfgFile>)");
        defaults_row("truncated", R"(<CfgFile><Default><TCP port="23"/></Default>)");
        // XML itself predefines only amp, lt, gt, quot and apos; nbsp comes from HTML and is an
        // error without a declaration.
        defaults_row("undeclared entity", R"(<CfgFile><Default><TCP host="&nbsp;" port="23"/></Default></CfgFile>)");
        defaults_row("not XML", "port=23\n");
        defaults_row("empty", "");
        defaults_row("invalid UTF-8", "<CfgFile><Default><TCP host=\"\xe4\" port=\"23\"/></Default></CfgFile>");
    }

    void reader_rules() {
        QFETCH(QByteArray, bytes);
        QFETCH(ZiltaConfig, expected);
        QVERIFY(write_bytes(path("in.cfg"), bytes));
        const ZiltaConfig loaded = load_config(path("in.cfg"));
        // Both records go through the writer so that a failing row shows differing text. The
        // direct comparison after it covers what the written form can't express.
        QCOMPARE(written(loaded, "got.cfg"), written(expected, "want.cfg"));
        QVERIFY(loaded == expected);
    }

    void reader_paths() {
        // A folder, a missing file and an empty path all give defaults instead of an exception.
        QCOMPARE(load_config(m_dir.path()), ZiltaConfig());
        QCOMPARE(load_config(path("missing.cfg")), ZiltaConfig());
        QCOMPARE(load_config(QString()), ZiltaConfig());

        ZiltaConfig c;
        c.tcp_port = 23;
        save_config(c, path("target.cfg"));
        QVERIFY(QFile::link(path("target.cfg"), path("link.cfg")));
        QCOMPARE(load_config(path("link.cfg")), c);
    }

    // A large file that is no configuration (a log or an image picked by
    // mistake) is refused at its first bytes, not read whole into memory.
    void reader_refuses_large_non_xml_without_reading_it() {
        const QString big = path("image.bin");
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape.
        QVERIFY(file.write("\x7f" "ELF", 4) == 4);
        QVERIFY(file.resize(qint64(1) << 30)); // sparse: no disk space taken
        file.close();

        const qint64 before = peak_rss_kb();
        // load_config_checked reports the refusal as an exception, while load_config turns the
        // same file into defaults. Both calls lie between the two memory readings, so neither may
        // load the file.
        QVERIFY_THROWS_EXCEPTION(ValueError, load_config_checked(big));
        QCOMPARE(load_config(big), ZiltaConfig());
        const qint64 grown_mb = (peak_rss_kb() - before) / 1024;
        // Reading the file whole would take about 1024 MB, so the limit of 100 leaves ample room
        // for ordinary allocations.
        QVERIFY2(grown_mb < 100, qPrintable(QString("peak memory grew by %1 MB").arg(grown_mb)));
    }

    void writer_creates_folders() {
        save_config(ZiltaConfig(), path("one/two/nested.cfg"));
        QVERIFY(QFileInfo(path("one/two/nested.cfg")).isFile());

        // A bare name has no folder part to create and lands in the current folder, so the test
        // moves into the temporary one. It moves back before the check, since a failing QVERIFY
        // leaves the function at once.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        save_config(ZiltaConfig(), "bare.cfg");
        QDir::setCurrent(before);
        QVERIFY(QFileInfo(path("bare.cfg")).isFile());
    }

    void writer_replaces_existing_content() {
        // The old content is long so that a shorter text written over it without truncation would
        // leave a tail of x after the closing tag.
        QVERIFY(write_bytes(path("old.cfg"), QByteArray(20000, 'x')));
        save_config(ZiltaConfig(), path("old.cfg"));
        QCOMPARE(load_config(path("old.cfg")), ZiltaConfig());
        QVERIFY(read_bytes(path("old.cfg")).endsWith("</CfgFile>\n"));
    }

    void writer_file_errors_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("file where a folder should be") << "plain.txt/sub/x.cfg";
        QTest::newRow("file as the direct folder") << "plain.txt/x.cfg";
        QTest::newRow("target is a folder") << "folder";
    }

    void writer_file_errors() {
        QFETCH(QString, target);
        // Set up again for each row: plain.txt is a regular file that two of the targets try to
        // use as a folder, and the third target is the folder itself.
        QVERIFY(write_bytes(path("plain.txt"), "keep"));
        QVERIFY(QDir(m_dir.path()).mkpath("folder"));
        try {
            save_config(ZiltaConfig(), path(target));
            QFAIL("no error");
        } catch (const FileError &e) {
            // The message has to contain the path, so that whoever sees it can tell which location
            // failed.
            QVERIFY2(e.message().contains(m_dir.path()), qPrintable(e.message()));
        }
        QCOMPARE(read_bytes(path("plain.txt")), QByteArray("keep"));
        QVERIFY(QFileInfo(path("folder")).isDir());
    }

    void writer_refuses_unstorable_characters_data() {
        QTest::addColumn<ZiltaConfig>("config");
        QTest::addColumn<QString>("field");
        // Reset to defaults before each further row, so that a record has exactly one bad field
        // and the reported name is unambiguous. XML 1.0 has no way to hold these characters, not
        // even as character references.
        ZiltaConfig c;
        c.ssh_user = QString("ro") + QChar(1) + "ot";
        QTest::newRow("control in user") << c << "ssh_user";
        c = ZiltaConfig();
        c.newline_at_custom = QString(QChar(0x1b));
        QTest::newRow("escape in custom newline") << c << "newline_at_custom";
        c = ZiltaConfig();
        // The first path is fine, so the check has to look beyond the first entry. The nul is
        // added as a QChar because it would end a C string literal.
        c.sequence_files = {"ok.zqs", QString("bad") + QChar(0) + ".zqs"};
        QTest::newRow("nul in a sequence path") << c << "sequence_files";
        c = ZiltaConfig();
        c.port = QString(QChar(0xD800));
        QTest::newRow("lone surrogate in port") << c << "port";
        c = ZiltaConfig();
        c.save_separator = QString(QChar(0xFFFF));
        QTest::newRow("non-character in separator") << c << "save_separator";
    }

    void writer_refuses_unstorable_characters() {
        QFETCH(ZiltaConfig, config);
        QFETCH(QString, field);
        QVERIFY(write_bytes(path("kept.cfg"), "earlier"));
        try {
            save_config(config, path("kept.cfg"));
            QFAIL("no error");
        } catch (const ValueError &e) {
            // The space after the name makes this match the whole field name, not just the start
            // of a longer one.
            QVERIFY2(e.message().startsWith(field + " "), qPrintable(e.message()));
        }
        // The record has to be checked before anything on disk is touched: the earlier content
        // stays, and in the next step not even the missing folder is created.
        QCOMPARE(read_bytes(path("kept.cfg")), QByteArray("earlier"));
        QVERIFY_THROWS_EXCEPTION(ValueError, save_config(config, path("new/never.cfg")));
        QVERIFY(!QFileInfo::exists(path("new")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
