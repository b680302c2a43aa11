/*
 * Writes sequence lists to XML files and reads them back, checking exact bytes on the way out and
 * tolerance on the way in. Hand-made input covers encodings, damaged XML and unexpected nesting.
 * The two readers differ on failure: load_sequences() always gives a list, empty if need be, while
 * read_sequences() gives nothing for a path that exists but cannot be read as a sequence file. The
 * writer throws instead, and the tests require that an earlier file survives. All paths lie in one
 * temporary folder shared by the slots.
 */
#include "core/errors.h"
#include "core/sequence.h"

#include "core/file_helpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane;
using korvane::test::read_bytes;
using korvane::test::write_bytes;

namespace {

// Items as text lines, so a failed comparison shows what differs.
QStringList describe(const QList<SequenceItem> &items) {
    QStringList lines;
    for (const SequenceItem &item : items) {
        // The three texts go into a single arg() call, which replaces the markers in one pass.
        // With chained calls, a name holding "%1" would be filled in again.
        lines.append(QString("[%1|%2|%3]").arg(item.name, item.description, item.sequence)
                         .replace('\n', "\\n").replace('\r', "\\r").replace('\t', "\\t"));
    }
    return lines;
}

// Takes the description before the sequence, in the order of the struct. SequenceFile::add() takes
// them the other way round, so a call copied from one to the other swaps the two texts.
SequenceItem item(const QString &name, const QString &description = {},
                  const QString &sequence = {}) {
    return SequenceItem{name, description, sequence};
}

} // namespace

class TestSequence : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object and is deleted with it. Slots reuse some file names, such
    // as one.zqs, so each must write its file before reading it.
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void writes_exact_text() {
        SequenceFile empty;
        save_sequences(empty, path("empty.zqs"));
        QCOMPARE(read_bytes(path("empty.zqs")),
                 QByteArray("<ZiltaSequenceFile>\n"
                            "    <ItemList />\n"
                            "</ZiltaSequenceFile>\n"));

        SequenceFile one;
        one.add("A", "d[13]");
        // The third argument is the description. Quotes, the tab and the CR LF stay as they are in
        // element text, and only the ampersand is escaped.
        one.add("B", "", "say \"hi\"\t&\r\nbye");
        save_sequences(one, path("one.zqs"));
        QCOMPARE(read_bytes(path("one.zqs")),
                 QByteArray("<ZiltaSequenceFile>\n"
                            "    <ItemList>\n"
                            "        <SequenceItem name=\"A\">\n"
                            "            <description />\n"
                            "            <sequence value=\"d[13]\" />\n"
                            "        </SequenceItem>\n"
                            "        <SequenceItem name=\"B\">\n"
                            "            <description>say \"hi\"\t&amp;\r\nbye</description>\n"
                            "            <sequence value=\"\" />\n"
                            "        </SequenceItem>\n"
                            "    </ItemList>\n"
                            "</ZiltaSequenceFile>\n"));
    }

    void round_trip_keeps_names_and_sequences() {
        SequenceFile file;
        // The sequence with CR LF and a tab is the hard case. XML turns such blanks in an
        // attribute into spaces unless they are written as character references, so the writer has
        // to use references there.
        file.items = {
            item("tab\there", "line1\r\nline2\rline3\nend", "a&b \"q\" <x>\r\n\tz "),
            item("  blanks  ", "   ", " h[0D 0A] "),
            item("", "", ""),
            item("tab\there", "second of the name", "d[1]"),
            item(QString::fromUtf8("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80'"), "x", "a[']"),
        };
        save_sequences(file, path("trip.zqs"));

        QList<SequenceItem> expected = file.items;
        // Descriptions are element text, where an XML reader turns CR LF and a lone CR into LF.
        // This is the only difference allowed after the round trip; the repeated name and the
        // empty item must stay.
        expected[0].description = "line1\nline2\nline3\nend";
        QCOMPARE(describe(load_sequences(path("trip.zqs")).items), describe(expected));
    }

    void reading_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("items");
        const auto doc = [](const QByteArray &names) {
            return "<Seq><ItemList>" + names + "</ItemList></Seq>";
        };
        // The declaration claims ISO-8859-1, but the bytes C3 A4 are valid UTF-8 and must read as
        // one letter, not two.
        QTest::newRow("UTF-8 despite its declaration")
            << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + doc("<SequenceItem name=\"\xc3\xa4\"/>")
            << describe({item(QString::fromUtf8("\xc3\xa4"))});
        QTest::newRow("UTF-8 with byte-order mark")
            << "\xef\xbb\xbf" + doc("<SequenceItem name=\"x\"/>") << describe({item("x")});
        // The byte E4 before a quote is not valid UTF-8, so the whole file is read as
        // Windows-1252, where 80 is the euro sign and 9F is U+0178.
        QTest::newRow("Windows-1252")
            << doc("<SequenceItem name=\"\xe4\"/><SequenceItem name=\"\x80\x9f\"/>")
            << describe({item(QString::fromUtf8("\xc3\xa4")), item(QString::fromUtf8("\xe2\x82\xac\xc5\xb8"))});
        // 81 has no meaning in Windows-1252, and that one byte changes how the whole file is read:
        // 80 in the first name now becomes U+0080 instead of the euro sign.
        QTest::newRow("Latin-1 after an undefined byte")
            << doc("<SequenceItem name=\"\xe4\x80\"/><SequenceItem name=\"\x81\"/>")
            << describe({item(QString::fromUtf8("\xc3\xa4\xc2\x80")), item(QString::fromUtf8("\xc2\x81"))});
        // Going through QString gives two bytes per character, and the mark FF FE in front says
        // the low byte comes first. Such a file yields no items.
        const QString utf16 = doc("<SequenceItem name=\"x\"/>");
        QTest::newRow("UTF-16")
            << QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char *>(utf16.utf16()),
                                                   utf16.size() * 2)
            << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        // The one item is complete, yet it is dropped too: XML that breaks off gives no partial
        // list.
        QTest::newRow("truncated") << QByteArray("<Seq><ItemList><SequenceItem name=\"x\"/>")
                                   << QStringList{};

        QTest::newRow("root of any name")
            << QByteArray(R"(<Other><ItemList><SequenceItem name="a"><sequence value="s"/>)"
                          R"(</SequenceItem></ItemList></Other>)")
            << describe({item("a", "", "s")});
        // ItemList counts only as a direct child of the root, and a SequenceItem only as a direct
        // child of that list.
        QTest::newRow("ItemList one level deeper")
            << QByteArray(R"(<R><Wrap><ItemList><SequenceItem name="a"/></ItemList></Wrap></R>)")
            << QStringList{};
        QTest::newRow("ItemList inside ItemList")
            << QByteArray(R"(<R><ItemList><ItemList><SequenceItem name="a"/></ItemList></ItemList></R>)")
            << QStringList{};
        QTest::newRow("only the first ItemList, only SequenceItem children")
            << QByteArray(R"(<R><ItemList><Note/><SequenceItem name="a"/></ItemList>)"
                          R"(<ItemList><SequenceItem name="b"/></ItemList></R>)")
            << describe({item("a")});
        QTest::newRow("bare SequenceItem")
            << QByteArray("<R><ItemList><SequenceItem/></ItemList></R>") << describe({item("")});
        // The first description wins over the second, and its text stops at the first child
        // element, so "two" is lost. A sequence element without a value attribute reads as empty
        // text.
        QTest::newRow("description text before its first child")
            << QByteArray(R"(<R><ItemList><SequenceItem name="a"><description>one<b/>two</description>)"
                          R"(<description>other</description><sequence/></SequenceItem></ItemList></R>)")
            << describe({item("a", "one")});
        // A line feed written as &#10; survives in an attribute, while the literal tab becomes a
        // blank.
        QTest::newRow("references and attribute blanks")
            << QByteArray("<R><ItemList><SequenceItem name=\"a&#10;b\tc\"><sequence value=\"&amp;&#09;\"/>"
                          "</SequenceItem></ItemList></R>")
            << describe({item("a\nb c", "", "&\t")});
        QTest::newRow("no ItemList") << QByteArray("<R><SequenceItem name=\"a\"/></R>")
                                     << QStringList{};
    }

    void reading() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, items);
        // Each row overwrites the same in.zqs, so no row sees the bytes of the one before.
        QVERIFY(write_bytes(path("in.zqs"), bytes));
        QCOMPARE(describe(load_sequences(path("in.zqs")).items), items);
    }

    void paths_that_are_no_file() {
        // A folder, a missing file and an empty path all read as an empty list, without an
        // exception.
        QVERIFY(load_sequences(m_dir.path()).items.isEmpty());
        QVERIFY(load_sequences(path("missing.zqs")).items.isEmpty());
        QVERIFY(load_sequences(QString()).items.isEmpty());
    }

    void unusable_files_are_told_apart() {
        // Missing: an empty file, as from load_sequences.
        const std::optional<SequenceFile> missing = read_sequences(path("missing.zqs"));
        // Both parts matter: the first shows that a result came back, the second that it holds no
        // items. A broken file fails the first.
        QVERIFY(missing && missing->items.isEmpty());
        // There, but no sequence file to read: nothing.
        QVERIFY(write_bytes(path("broken.zqs"), "<ZiltaSequenceFile><ItemList>"));
        QVERIFY(!read_sequences(path("broken.zqs")));
        QVERIFY(!read_sequences(m_dir.path()));
        QVERIFY(load_sequences(path("broken.zqs")).items.isEmpty());
        // A well-formed file without an ItemList reads as an empty one.
        QVERIFY(write_bytes(path("bare.zqs"), "<ZiltaSequenceFile />"));
        const std::optional<SequenceFile> bare = read_sequences(path("bare.zqs"));
        QVERIFY(bare && bare->items.isEmpty());
        QVERIFY(write_bytes(path("one.zqs"), "<ZiltaSequenceFile><ItemList><SequenceItem name=\"A\"/>"
                                             "</ItemList></ZiltaSequenceFile>"));
        QCOMPARE(read_sequences(path("one.zqs"))->items.size(), 1);
    }

    void find_and_remove_act_on_the_first_match() {
        SequenceFile file;
        file.add("x", "1");
        file.add("y", "2", "about y");
        file.add("x", "3");
        // Confirms the argument order of add(): "2" lands in the sequence and "about y" in the
        // description.
        QCOMPARE(file.items[1], item("y", "about y", "2"));
        // Names may repeat, and find() returns the earliest match. Case counts, so "X" finds
        // nothing.
        QCOMPARE(file.find("x")->sequence, QString("1"));
        QVERIFY(!file.find("X"));
        QVERIFY(file.remove("x"));
        // Only the first x is gone. The second keeps its place after y, so the order of the others
        // does not change.
        QCOMPARE(describe(file.items), describe({item("y", "about y", "2"), item("x", "", "3")}));
        QVERIFY(!file.remove("z"));
        QCOMPARE(file.items.size(), 2);
    }

    void writer_creates_folders() {
        SequenceFile file;
        file.add("a", "b");
        // Neither of the two folders exists yet, so the save has to create both levels.
        save_sequences(file, path("one/two/s.zqs"));
        QCOMPARE(describe(load_sequences(path("one/two/s.zqs")).items), describe(file.items));
    }

    void writer_errors() {
        QVERIFY(write_bytes(path("kept.zqs"), "earlier"));
        SequenceFile file;
        file.add("ok", "d[1]");
        // Two traps in one item: U+0007 is not allowed in XML 1.0, and the "%1" in the name would
        // be replaced if the message were built with chained arg() calls. The message counts from
        // one, so this second item is Sequence 2.
        file.add("bell %1", "d[7]", QString("ring") + QChar(7));
        try {
            save_sequences(file, path("kept.zqs"));
            QFAIL("no error");
        } catch (const ValueError &e) {
            QVERIFY2(e.message().startsWith("Sequence 2 (\"bell %1\"): the description holds "
                                            "the character U+0007"),
                     qPrintable(e.message()));
        }
        // The error came while saving over an existing file, so the old bytes show that nothing
        // was replaced.
        QCOMPARE(read_bytes(path("kept.zqs")), QByteArray("earlier"));

        QVERIFY(QDir(m_dir.path()).mkpath("folder"));
        QVERIFY_THROWS_EXCEPTION(FileError, save_sequences(SequenceFile(), path("folder")));
        // Here a plain file stands where a folder is needed, so the folder cannot be created and
        // the save must fail with FileError.
        QVERIFY_THROWS_EXCEPTION(FileError, save_sequences(SequenceFile(), path("kept.zqs/s.zqs")));
        QCOMPARE(read_bytes(path("kept.zqs")), QByteArray("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestSequence)
#include "tst_sequence.moc"
