#pragma once

// A small XML element tree shared by the configuration and sequence files.
// Reading parses a whole document with QXmlStreamReader before anything is
// used; writing produces the fixed text form both file layouts need, which
// QXmlStreamWriter cannot (" />", "&#09;", control characters).

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

#include <list>
#include <optional>

namespace korvane {

struct XmlAttribute {
    QString name;
    QString value;
};

class XmlElement {
public:
    explicit XmlElement(QString tag = {}, QList<XmlAttribute> attributes = {});
    // A read document may nest far deeper than the stack allows frames, so
    // a subtree is freed level by level rather than recursively.
    ~XmlElement();
    XmlElement(XmlElement &&) noexcept = default;
    XmlElement &operator=(XmlElement &&other) noexcept;
    XmlElement(const XmlElement &) = delete;
    XmlElement &operator=(const XmlElement &) = delete;

    // The value of the attribute `name`, or nothing when the element lacks it.
    std::optional<QString> attribute(QStringView name) const;
    // The first direct child named `tag`, or null.
    const XmlElement *first_child(QStringView tag) const;
    // All direct children named `tag`, in document order.
    QList<const XmlElement *> children_named(QStringView tag) const;
    // Appends a child; the reference stays valid while this element lives.
    XmlElement &append_child(QString tag, QList<XmlAttribute> attributes = {});

    QString tag;
    QList<XmlAttribute> attributes; // in document order
    QString text;                   // character data before the first child
    std::list<XmlElement> children; // a list, so references survive appends
};

// Parses a whole document; nothing when it is not well-formed XML (an
// undeclared entity counts as malformed). Bytes follow the byte-order mark or
// the declared encoding, else UTF-8; a QString is taken as already decoded.
std::optional<XmlElement> parse_xml(const QByteArray &document);
std::optional<XmlElement> parse_xml(const QString &document);

// The document's text: UTF-8, no declaration, four blanks per level, LF line
// ends, " />" for an element without children and text, one final LF. Text is
// written only for elements without children.
QByteArray serialize_xml(const XmlElement &root);

// Position of the first character XML 1.0 cannot carry (a control character
// other than TAB, LF and CR, U+FFFE, U+FFFF, an unpaired surrogate), or -1.
qsizetype find_invalid_xml_char(const QString &text);
// Throws ValueError "<subject> holds the character U+xxxx, which a <file_kind>
// cannot store" when `text` holds such a character.
void check_storable(const QString &text, const QString &subject, QLatin1StringView file_kind);

// The whole content of `path`; nothing when it names no regular file (a link
// to one counts) or cannot be read.
std::optional<QByteArray> read_regular_file(const QString &path);

// The document in the regular file at `path` (a link to one counts), parsed
// as it is read, so a file that is not XML is given up at its first bad
// bytes instead of after reading it whole. `readable` is false when `path`
// names no regular file or reading fails; `root` is empty then, and also
// when the content is not well-formed.
struct XmlFile {
    bool readable = false;
    std::optional<XmlElement> root;
};
XmlFile read_xml_file(const QString &path);

// Creates the missing parent folders of `path`, then writes the serialized
// document through FileSink: a regular file is replaced atomically, a pipe
// or device is written in place. Throws FileError with the system's
// description.
void write_xml_file(const XmlElement &root, const QString &path);

} // namespace korvane
