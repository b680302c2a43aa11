/*
 * Keeps a list of named sequences and moves it between memory and an XML file. Reading takes the
 * file's bytes, tries up to three encodings until one gives well-formed XML, and collects the
 * items found under ItemList. Saving checks the items while building the whole tree, then hands it
 * to the XML writer in one step. Names are not a key: lookups take the first match, and duplicates
 * survive loading and saving.
 */
#include "core/sequence.h"

#include "core/windows1252.h"
#include "core/xml_tree.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace korvane {

SequenceItem &SequenceFile::add(const QString &name, const QString &sequence,
                                const QString &description) {
    items.append(SequenceItem{name, description, sequence});
    // The reference points into the list, so a later change to items can invalidate it.
    return items.last();
}

SequenceItem *SequenceFile::find(const QString &name) {
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const SequenceItem &item) { return item.name == name; });
    return it == items.end() ? nullptr : &*it;
}

const SequenceItem *SequenceFile::find(const QString &name) const {
    return const_cast<SequenceFile *>(this)->find(name);
}

bool SequenceFile::remove(const QString &name) {
    const SequenceItem *item = std::as_const(*this).find(name);
    if (!item)
        return false;
    // The pointer difference is the index. constData must be read after find, whose begin() may
    // have given a shared list new storage.
    items.removeAt(item - items.constData());
    return true;
}

namespace {

std::optional<QString> decode_utf8(const QByteArray &bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error instead of input
    // awaiting more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding runs on conversion to QString, so hasError below is meaningful only after this
    // line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decode_charset(const QByteArray &bytes, int which) {
    switch (which) {
    case 0: return decode_utf8(bytes);
    case 1: return decode_windows1252(bytes);
    // Latin-1 maps every byte to a character, so this last attempt cannot fail in decoding, only
    // in parsing.
    default: return QString::fromLatin1(bytes);
    }
}

// Names the item by its position counted from 1, since names may be empty or repeated. The name is
// inserted last, so a "%1" inside it is not replaced.
void check_item(const SequenceItem &item, qsizetype index) {
    // Quote the name only when it is printable itself.
    const QString label = find_invalid_xml_char(item.name) < 0
                              ? QStringLiteral("Sequence %1 (\"%2\")").arg(index + 1).arg(item.name)
                              : QStringLiteral("Sequence %1").arg(index + 1);
    const QLatin1StringView kind("sequence file");
    check_storable(item.name, label + QLatin1StringView(": the name"), kind);
    check_storable(item.description, label + QLatin1StringView(": the description"), kind);
    check_storable(item.sequence, label + QLatin1StringView(": the sequence"), kind);
}

} // namespace

SequenceFile load_sequences(const QString &path) {
    return read_sequences(path).value_or(SequenceFile());
}

std::optional<SequenceFile> read_sequences(const QString &path) {
    SequenceFile result;
    const std::optional<QByteArray> bytes = read_regular_file(path);
    if (!bytes) {
        // Bytes that could not be read mean an unusable file if something exists at the path, and
        // an empty list if nothing does.
        if (QFileInfo::exists(path))
            return std::nullopt;
        return result;
    }

    std::optional<XmlElement> root;
    // An encoding is passed over when decoding fails and also when the decoded text does not
    // parse.
    for (int charset = 0; charset < 3 && !root; ++charset) {
        // The parser's end-of-line handling turns CR LF and lone CR into LF.
        if (const std::optional<QString> text = decode_charset(*bytes, charset))
            root = parse_xml(*text);
    }
    if (!root)
        return std::nullopt;

    const XmlElement *list = root->first_child(u"ItemList");
    // Well-formed XML without an ItemList counts as a file with no sequences, not as a failure.
    // The root's name is not checked.
    if (!list)
        return result;
    for (const XmlElement *element : list->children_named(u"SequenceItem")) {
        SequenceItem item;
        // A missing attribute or child leaves the field empty, and the item is still kept.
        item.name = element->attribute(u"name").value_or(QString());
        if (const XmlElement *description = element->first_child(u"description"))
            item.description = description->text;
        if (const XmlElement *sequence = element->first_child(u"sequence"))
            item.sequence = sequence->attribute(u"value").value_or(QString());
        result.items.append(std::move(item));
    }
    return result;
}

void save_sequences(const SequenceFile &seq_file, const QString &path) {
    XmlElement root(QStringLiteral("ZiltaSequenceFile"));
    XmlElement &list = root.append_child(QStringLiteral("ItemList"));
    for (qsizetype i = 0; i < seq_file.items.size(); ++i) {
        const SequenceItem &item = seq_file.items[i];
        check_item(item, i);

        XmlElement &element =
            list.append_child(QStringLiteral("SequenceItem"), {{QStringLiteral("name"), item.name}});
        element.append_child(QStringLiteral("description")).text = item.description;
        element.append_child(QStringLiteral("sequence"), {{QStringLiteral("value"), item.sequence}});
    }
    // Reached only after all items passed check_item, so a rejected text leaves the disk
    // untouched.
    write_xml_file(root, path);
}

} // namespace korvane
