/*
 * Builds, searches and writes a tree of XML elements. Parsing turns the stream reader's events
 * into nodes while a stack of pointers tracks the open elements; an error drops the whole tree.
 * Writing walks the tree into one string first and touches the disk only afterwards. The file
 * readers report failure through their result, while the writer and the character check throw.
 */
#include "core/xml_tree.h"

#include "core/errors.h"
#include "core/file_sink.h"
#include "core/whitespace.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <filesystem>
#include <system_error>
#include <vector>

namespace korvane {

XmlElement::XmlElement(QString tag, QList<XmlAttribute> attributes)
    : tag(std::move(tag)), attributes(std::move(attributes)) {}

XmlElement::~XmlElement() {
    // All descendants end up side by side in this one list. When it is destroyed each of them has
    // an empty child list, so destructors nest one level deep whatever the depth of the tree.
    std::list<XmlElement> pending;
    pending.splice(pending.end(), children);
    // Splicing keeps iterators valid, so the walk also visits what it appends.
    for (XmlElement &element : pending)
        pending.splice(pending.end(), element.children);
}

XmlElement &XmlElement::operator=(XmlElement &&other) noexcept {
    // `other` may lie inside this element's own subtree. Moving a list hands over its nodes, so
    // such a child lives on inside `old` until the function returns and can still be read below.
    XmlElement old(std::move(*this)); // the earlier subtree goes with `old`
    tag = std::move(other.tag);
    attributes = std::move(other.attributes);
    text = std::move(other.text);
    children = std::move(other.children);
    return *this;
}

std::optional<QString> XmlElement::attribute(QStringView name) const {
    for (const XmlAttribute &a : attributes) {
        if (a.name == name)
            return a.value;
    }
    return std::nullopt;
}

const XmlElement *XmlElement::first_child(QStringView tag_name) const {
    for (const XmlElement &child : children) {
        if (child.tag == tag_name)
            return &child;
    }
    return nullptr;
}

// The pointers lead into `children`: later appends leave them valid, but they dangle once the
// child or this element is gone.
QList<const XmlElement *> XmlElement::children_named(QStringView tag_name) const {
    QList<const XmlElement *> found;
    for (const XmlElement &child : children) {
        if (child.tag == tag_name)
            found.append(&child);
    }
    return found;
}

XmlElement &XmlElement::append_child(QString tag_name, QList<XmlAttribute> attribs) {
    return children.emplace_back(std::move(tag_name), std::move(attribs));
}

namespace {

template <typename Input>
std::optional<XmlElement> parse_document(const Input &input) {
    QXmlStreamReader reader(input);
    std::optional<XmlElement> root;
    // The path from the root to the innermost open element. Keeping raw pointers works because
    // appending to a std::list moves no existing node.
    std::vector<XmlElement *> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            QList<XmlAttribute> attribs;
            for (const QXmlStreamAttribute &a : reader.attributes())
                attribs.append({a.qualifiedName().toString(), a.value().toString()});
            QString tag = reader.qualifiedName().toString();
            XmlElement *element = nullptr;
            if (open.empty()) {
                root.emplace(std::move(tag), std::move(attribs));
                element = &*root;
            } else {
                element = &open.back()->append_child(std::move(tag), std::move(attribs));
            }
            open.push_back(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Text after the first child is dropped: `<a>x<b/>y</a>` leaves "x" in a. Pieces are
            // appended because the reader may report one run of text in several parts.
            if (!open.empty() && open.back()->children.empty())
                open.back()->text += reader.text();
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the reader reports instead of expanding: its text
            // would be lost, so the document does not count as read.
            return std::nullopt;
        default:
            break;
        }
    }
    // The loop also ends on an error, so a document cut off half way arrives here with a partial
    // tree, which must not be returned.
    if (reader.hasError() || !root)
        return std::nullopt;
    return root;
}

// Element text needs only the first three replacements; attribute values
// also keep quotes and line structure out of the markup.
QString escape(const QString &value, bool attribute) {
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        // Each `continue` goes on with the next character of the for loop and so skips the plain
        // append at its end. The value is passed over once, so the ampersand of a replacement is
        // not escaped again.
        switch (c.unicode()) {
        case '&': out += u"&amp;"; continue;
        case '<': out += u"&lt;"; continue;
        case '>': out += u"&gt;"; continue;
        }
        if (attribute) {
            // An XML reader turns raw tabs and line breaks in an attribute value into blanks;
            // character references survive.
            switch (c.unicode()) {
            case '"': out += u"&quot;"; continue;
            case '\r': out += u"&#13;"; continue;
            case '\n': out += u"&#10;"; continue;
            case '\t': out += u"&#09;"; continue;
            }
        }
        out += c;
    }
    return out;
}

void write_element(const XmlElement &element, int depth, QString &out) {
    const QString indent(depth * 4, u' ');
    out += indent;
    out += u'<';
    out += element.tag;
    for (const XmlAttribute &a : element.attributes) {
        out += u' ';
        out += a.name;
        out += u"=\"";
        out += escape(a.value, true);
        out += u'"';
    }
    if (!element.children.empty()) {
        out += u">\n";
        for (const XmlElement &child : element.children)
            write_element(child, depth + 1, out);
        out += indent;
        out += u"</";
        out += element.tag;
        out += u">\n";
    } else if (!element.text.isEmpty()) {
        // No line break or indent may stand between tag and text, as it would be read back as part
        // of the text.
        out += u'>';
        out += escape(element.text, false);
        out += u"</";
        out += element.tag;
        out += u">\n";
    } else {
        out += u" />\n";
    }
}

QString system_message(const std::error_code &ec) {
    return QString::fromLocal8Bit(ec.message());
}

} // namespace

std::optional<XmlElement> parse_xml(const QByteArray &document) {
    return parse_document(document);
}

std::optional<XmlElement> parse_xml(const QString &document) {
    return parse_document(document);
}

QByteArray serialize_xml(const XmlElement &root) {
    QString out;
    write_element(root, 0, out);
    return out.toUtf8();
}

qsizetype find_invalid_xml_char(const QString &text) {
    for (qsizetype i = 0; i < text.size();) {
        // next_code_point() moves `i` on, so the start is kept for reporting.
        const qsizetype at = i;
        const char32_t c = next_code_point(text, i);
        const bool control = c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r';
        const bool lone_surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (control || lone_surrogate || c == 0xFFFE || c == 0xFFFF)
            return at;
    }
    return -1;
}

void check_storable(const QString &text, const QString &subject, QLatin1StringView file_kind) {
    const qsizetype at = find_invalid_xml_char(text);
    if (at < 0)
        return;
    // Each character refused is a single UTF-16 unit, so text[at] is all of it; 0x1 is shown as
    // U+0001. Passing the three strings together fills the places in one pass, so a "%2" inside
    // the subject stays as it is.
    throw ValueError(QStringLiteral("%1 holds the character U+%2, which a %3 cannot store")
                         .arg(subject,
                              QStringLiteral("%1").arg(text[at].unicode(), 4, 16, QChar(u'0')),
                              file_kind));
}

std::optional<QByteArray> read_regular_file(const QString &path) {
    // Tested before opening, because opening a pipe can block until something writes to it.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() returns whatever arrived before a failure, so only error() tells a short read from
    // a full one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

XmlFile read_xml_file(const QString &path) {
    XmlFile result;
    if (!QFileInfo(path).isFile())
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    std::optional<XmlElement> root = parse_document(static_cast<QIODevice *>(&file));
    // A read that failed part way looks like a cut document to the parser.
    if (file.error() != QFileDevice::NoError)
        return result;
    // From here on, a missing root means the file was read but is not well-formed XML.
    result.readable = true;
    result.root = std::move(root);
    return result;
}

void write_xml_file(const XmlElement &root, const QString &path) {
    const QByteArray bytes = serialize_xml(root);

    const std::filesystem::path folder =
        std::filesystem::path(QFile::encodeName(path).toStdString()).parent_path();
    // A bare file name has an empty parent path and needs no folder.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            throw FileError(QStringLiteral("Cannot create folder %1: %2")
                                .arg(QFile::decodeName(folder.c_str()), system_message(ec)));
        }
    }

    write_whole_file(path, bytes);
}

} // namespace korvane
