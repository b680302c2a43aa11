/*
 * Maps a ZiltaConfig record to and from XML through one table, layout(), which ties elements and
 * attributes to record members by pointer. Saving walks the table twice: check_node refuses texts
 * the file cannot hold, then write_node builds the tree that goes to disk. Loading starts from a
 * record full of defaults, and read_node overwrites only what the file supplies, so a gap in the
 * file never makes the load fail. A setting of an existing kind needs just its member and a table
 * entry; a new kind also needs a Field alternative and a case in both visitors.
 */
#include "core/config.h"

#include "core/errors.h"
#include "core/whitespace.h"
#include "core/xml_tree.h"

#include <optional>
#include <variant>
#include <vector>

namespace korvane {

namespace {

// Written as the root's version attribute. Loading does not compare it, so a file with another
// version is read through the same table.
const QString CFG_VERSION = QStringLiteral("0.8.1");
// Used on both sides: save_config names the root with it and load_config_checked rejects a file
// whose root differs, so a change here shuts out files already saved.
const QString CFG_ROOT = QStringLiteral("CfgFile");

// The terminator tables the older program keeps beside its choices; written
// in full every time and never read back.
using MfsTable = std::vector<QList<XmlAttribute>>;

// The d[...] texts list byte values in decimal, so CR+LF is d[13 10]. Nothing checks that
// newline_at_selection names one of these entries.
const MfsTable NEWLINE_AT_MFS = {
    {{"name", "None"}, {"mfs0", ""}},
    {{"name", "CR"}, {"mfs0", "d[13]"}},
    {{"name", "LF"}, {"mfs0", "d[10]"}},
    {{"name", "CR+LF"}, {"mfs0", "d[13 10]"}},
    {{"name", "Null"}, {"mfs0", "d[0]"}},
    {{"name", "ETX"}, {"mfs0", "d[3]"}},
};

// Two byte strings per choice: STX/ETX is the one entry that fills mfs0 (2) as well as mfs1 (3);
// the others leave mfs0 empty. The names are not interchangeable with the table above: here it is
// CR-LF, there CR+LF.
const MfsTable SEND_ON_ENTER_MFS = {
    {{"name", "None"}, {"mfs0", ""}, {"mfs1", ""}},
    {{"name", "CR"}, {"mfs0", ""}, {"mfs1", "d[13]"}},
    {{"name", "LF"}, {"mfs0", ""}, {"mfs1", "d[10]"}},
    {{"name", "CR-LF"}, {"mfs0", ""}, {"mfs1", "d[13 10]"}},
    {{"name", "Space"}, {"mfs0", ""}, {"mfs1", "d[32]"}},
    {{"name", "STX/ETX"}, {"mfs0", "d[2]"}, {"mfs1", "d[3]"}},
    {{"name", "Null"}, {"mfs0", ""}, {"mfs1", "h[0]"}},
};

// One key of a format map, stored as its own boolean attribute.
struct FormatKey {
    // Points to the member and not to a particular map, so one static table serves every record;
    // c.*k.map applies it to the record at hand.
    FormatMap ZiltaConfig::*map;
    // The key inside the map, such as HEX, which differs in case from the attribute name Hex in
    // the file.
    const char *key;
};

using Field = std::variant<QString ZiltaConfig::*, qint64 ZiltaConfig::*, bool ZiltaConfig::*,
                           QList<qint64> ZiltaConfig::*, FormatKey>;

// Ties one XML attribute to one member. The type of the member pointer picks the Field
// alternative, and with it how the value is turned into text and parsed back, so no separate type
// tag has to be kept in step.
struct Attr {
    const char *name;
    Field field;
    const char *field_name; // named in the error about an unstorable character
};

// One element of the file layout. The writer walks the table in order; the
// reader looks each element up as the first child of its parent with its tag.
struct Node {
    const char *tag;
    std::vector<Attr> attrs = {};
    // A vector may be declared with the still incomplete Node since C++17, which lets the table
    // nest.
    std::vector<Node> children = {};
    QList<qint64> ZiltaConfig::*text = nullptr;     // the baud list, as element text
    QStringList ZiltaConfig::*files = nullptr;      // one "File" child per path
    const MfsTable *mfs = nullptr;                  // table written under the element
};

// Each use fills two initialisers, the member pointer and its name as a string: FIELD(port)
// becomes &ZiltaConfig::port, "port". A renamed member thus changes the error text but not the XML
// names, which are written out beside it.
#define FIELD(f) &ZiltaConfig::f, #f
// The four attributes of one format map share its field name and differ in the key.
#define FORMAT(f, key) FormatKey{&ZiltaConfig::f, key}, #f

// Tags and attribute names are matched letter for letter, odd spellings such as AlwayOnTop and
// AutosendRepititions included; altering one makes the values in existing files go unread, and
// those settings fall back to their defaults. A tag must be unique among its siblings because
// read_node takes the first match, but it may recur under another parent, as Format does under
// SaveOutput and Inputline.
const std::vector<Node> &layout() {
    // Built once, on the first call, and shared by every load and save; the language makes that
    // first call thread-safe.
    static const std::vector<Node> sections = {
        {.tag = "Comport",
         .children = {
             {.tag = "Selection", .attrs = {{"value", FIELD(port)}}},
             {.tag = "Baudrate", .attrs = {{"selected", FIELD(baudrate)}},
              .text = &ZiltaConfig::baudrate_list},
             {.tag = "Stopbits", .attrs = {{"value", FIELD(stopbits)}}},
             {.tag = "Databits", .attrs = {{"value", FIELD(databits)}}},
             {.tag = "ParityMode", .attrs = {{"value", FIELD(parity)}}},
             {.tag = "StatusLines", .attrs = {{"DTR", FIELD(dtr)}, {"RTS", FIELD(rts)}}},
             {.tag = "FlowControlCTS", .attrs = {{"status", FIELD(flow_control_cts)}}},
             {.tag = "ConnectionStatus", .attrs = {{"status", FIELD(auto_connect)}}},
             {.tag = "ServerRelay", .attrs = {{"status", FIELD(server_enabled)}}},
         }},
        {.tag = "ConnectionType", .attrs = {{"value", FIELD(connection_type)}}},
        {.tag = "TCP", .attrs = {{"host", FIELD(tcp_host)}, {"port", FIELD(tcp_port)}}},
        {.tag = "UDP", .attrs = {{"host", FIELD(udp_host)}, {"port", FIELD(udp_port)}}},
        {.tag = "WS",
         .attrs = {{"host", FIELD(ws_host)}, {"port", FIELD(ws_port)}, {"path", FIELD(ws_path)}}},
        {.tag = "WSS",
         .attrs = {{"host", FIELD(wss_host)},
                   {"port", FIELD(wss_port)},
                   {"path", FIELD(wss_path)},
                   {"allow_self_signed", FIELD(wss_allow_self_signed)}}},
        {.tag = "SSH",
         .attrs = {{"host", FIELD(ssh_host)}, {"port", FIELD(ssh_port)}, {"user", FIELD(ssh_user)}}},
        {.tag = "Client", .attrs = {{"host", FIELD(client_host)}, {"port", FIELD(client_port)}}},
        {.tag = "GUI",
         .children = {
             {.tag = "Autosave", .attrs = {{"status", FIELD(autosave)}}},
             {.tag = "AlwayOnTop", .attrs = {{"state", FIELD(always_on_top)}}},
             {.tag = "Tooltip",
              .attrs = {{"active", FIELD(tooltip_active)}, {"delay", FIELD(tooltip_delay)}}},
             {.tag = "Window",
              .attrs = {{"x", FIELD(window_x)},
                        {"y", FIELD(window_y)},
                        {"width", FIELD(window_width)},
                        {"height", FIELD(window_height)},
                        {"maximized", FIELD(window_maximized)},
                        {"v_splitter", FIELD(v_splitter_sizes)},
                        {"h_splitter", FIELD(h_splitter_sizes)}}},
             {.tag = "SequenceFiles", .files = &ZiltaConfig::sequence_files},
         }},
        {.tag = "Controls",
         .children = {
             {.tag = "UserCharCounter", .attrs = {{"value", FIELD(user_char_counter)}}},
             {.tag = "NewlineAt",
              .attrs = {{"state", FIELD(newline_at_enabled)},
                        {"selection", FIELD(newline_at_selection)},
                        {"custom", FIELD(newline_at_custom)},
                        {"before", FIELD(newline_before_char)}},
              .mfs = &NEWLINE_AT_MFS},
             {.tag = "ClearAtByte",
              .attrs = {{"status", FIELD(clear_at_byte_enabled)},
                        {"value", FIELD(clear_at_byte_value)}}},
             {.tag = "SendOnEnter", .attrs = {{"value", FIELD(send_on_enter)}},
              .mfs = &SEND_ON_ENTER_MFS},
             {.tag = "Protocol",
              .attrs = {{"selection", FIELD(protocol_selection)},
                        {"protocol_address", FIELD(protocol_address)}}},
         }},
        {.tag = "OutputBox",
         .children = {
             {.tag = "BufferSize", .attrs = {{"kb", FIELD(buffer_size_kb)}}},
             {.tag = "NewlineInterval", .attrs = {{"value", FIELD(newline_interval)}}},
             {.tag = "TransmitBoxFormat",
              .attrs = {{"Ascii", FORMAT(transmit_format, "ASCII")},
                        {"Hex", FORMAT(transmit_format, "HEX")},
                        {"Dec", FORMAT(transmit_format, "DEC")},
                        {"Bin", FORMAT(transmit_format, "BIN")}}},
             {.tag = "ReceiveBoxFormat",
              .attrs = {{"Ascii", FORMAT(receive_format, "ASCII")},
                        {"Hex", FORMAT(receive_format, "HEX")},
                        {"Dec", FORMAT(receive_format, "DEC")},
                        {"Bin", FORMAT(receive_format, "BIN")}}},
             {.tag = "Ruler",
              .attrs = {{"state", FIELD(ruler_enabled)}, {"start", FIELD(ruler_start)}}},
             {.tag = "DisconnectOnFocusLoss",
              .attrs = {{"state", FIELD(disconnect_on_focus_loss)}}},
             {.tag = "Autoscroll", .attrs = {{"state", FIELD(autoscroll)}}},
             {.tag = "Bitmask", .attrs = {{"bits", FIELD(bitmask)}}},
             {.tag = "ShowReceiveErrors", .attrs = {{"state", FIELD(show_receive_errors)}}},
             {.tag = "FontSize",
              .attrs = {{"transmitBox", FIELD(font_size_tx)}, {"receiveBox", FIELD(font_size_rx)}}},
             {.tag = "NewlineByPause", .attrs = {{"interval", FIELD(newline_by_pause)}}},
             {.tag = "ShowNewlineChars", .attrs = {{"state", FIELD(show_newline_chars)}}},
             {.tag = "CombinedView", .attrs = {{"state", FIELD(combined_view)}}},
         }},
        {.tag = "SaveOutput",
         .children = {
             {.tag = "Format", .attrs = {{"value", FIELD(save_format)}}},
             {.tag = "Separator",
              .attrs = {{"isMfs", FIELD(save_separator_is_mfs)}, {"value", FIELD(save_separator)}}},
             {.tag = "Timestamps", .attrs = {{"show", FIELD(save_timestamps)}}},
         }},
        {.tag = "Inputline",
         .children = {{.tag = "Format", .attrs = {{"value", FIELD(input_format)}}}}},
        {.tag = "Global",
         .children = {
             {.tag = "AutoSendLocation",
              .attrs = {{"dir", FIELD(autosend_location_dir)},
                        {"file", FIELD(autosend_location_file)}}},
             {.tag = "SaveOutputLocation", .attrs = {{"dir", FIELD(save_output_location_dir)}}},
         }},
        {.tag = "Autosend",
         .children = {
             {.tag = "AutosendDelay", .attrs = {{"value", FIELD(autosend_delay)}}},
             {.tag = "AutosendRepititions", .attrs = {{"value", FIELD(autosend_repetitions)}}},
         }},
        {.tag = "SequenceManager",
         .children = {
             {.tag = "WorkingDir", .attrs = {{"value", FIELD(sequence_working_dir)}}},
             {.tag = "OpenFiles"},
         }},
    };
    return sections;
}

#undef FIELD
#undef FORMAT

// ---- writing

QString bool_str(bool val) {
    // parse_bool accepts only the word true as true, so the two have to agree on this spelling.
    return val ? QStringLiteral("true") : QStringLiteral("false");
}

// {314, 69} gives "314,69" and an empty list gives empty text; parse_int_list splits at the same
// comma.
QString join_ints(const QList<qint64> &values) {
    QStringList parts;
    parts.reserve(values.size());
    for (qint64 v : values)
        parts.append(QString::number(v));
    return parts.join(u',');
}

// A row of the table is already an attribute list, so its pairs go into the entry element as they
// stand.
void add_mfs_database(XmlElement &parent, const MfsTable &entries) {
    XmlElement &database = parent.append_child(QStringLiteral("mfsDatabase"));
    for (const QList<XmlAttribute> &entry : entries)
        database.append_child(QStringLiteral("entry"), entry);
}

// The attribute's text, or nothing for an empty list, which is left out.
std::optional<QString> attribute_text(const ZiltaConfig &config, const Field &field) {
    // One overload per Field alternative; std::visit does not compile while one is missing, so a
    // new kind cannot be forgotten here or in read_attribute.
    struct Visitor {
        const ZiltaConfig &c;
        std::optional<QString> operator()(QString ZiltaConfig::*f) const { return c.*f; }
        std::optional<QString> operator()(qint64 ZiltaConfig::*f) const {
            return QString::number(c.*f);
        }
        std::optional<QString> operator()(bool ZiltaConfig::*f) const { return bool_str(c.*f); }
        std::optional<QString> operator()(QList<qint64> ZiltaConfig::*f) const {
            // An attribute that is left out keeps the record's default on loading, so an empty
            // v_splitter_sizes comes back as {314, 69}.
            if ((c.*f).isEmpty())
                return std::nullopt;
            return join_ints(c.*f);
        }
        // A key missing from the map is still written, ASCII as true and another as false, the
        // same values a fresh record has.
        std::optional<QString> operator()(const FormatKey &k) const {
            const QString key = QString::fromLatin1(k.key);
            return bool_str((c.*k.map).value(key, key == u"ASCII"));
        }
    };
    return std::visit(Visitor{config}, field);
}

// Appends the element for `node` under `parent` and recurses into its children in table order. An
// element with nothing to hold is still written, as OpenFiles is, except for a file list without
// paths.
void write_node(const ZiltaConfig &config, const Node &node, XmlElement &parent) {
    if (node.files && (config.*node.files).isEmpty())
        return;
    QList<XmlAttribute> attribs;
    for (const Attr &a : node.attrs) {
        if (std::optional<QString> text = attribute_text(config, a.field))
            attribs.append({QString::fromLatin1(a.name), *text});
    }
    // The reference stays in use while text, tables and children are added below the element.
    // Nothing is appended to `parent` during that time, so its list of children cannot move under
    // the reference.
    XmlElement &element = parent.append_child(QString::fromLatin1(node.tag), std::move(attribs));
    if (node.text)
        element.text = join_ints(config.*node.text);
    if (node.mfs)
        add_mfs_database(element, *node.mfs);
    if (node.files) {
        for (const QString &path : config.*node.files)
            element.append_child(QStringLiteral("File"), {{QStringLiteral("path"), path}});
    }
    for (const Node &child : node.children)
        write_node(config, child, element);
}

void check_text(const QString &text, const char *field_name) {
    check_storable(text, QString::fromLatin1(field_name), QLatin1StringView("configuration file"));
}

// Runs over the same table as write_node but looks only at strings and file paths. Numbers,
// booleans and number lists come out as digits, signs, commas or true and false, which XML can
// carry whatever their value.
void check_node(const ZiltaConfig &config, const Node &node) {
    for (const Attr &a : node.attrs) {
        // get_if gives a pointer to the member pointer, hence the two stars in config.**f; for the
        // other alternatives it gives null and the attribute is passed over.
        if (const auto *f = std::get_if<QString ZiltaConfig::*>(&a.field))
            check_text(config.**f, a.field_name);
    }
    if (node.files) {
        for (const QString &path : config.*node.files)
            check_text(path, "sequence_files");
    }
    for (const Node &child : node.children)
        check_node(config, child);
}

// ---- reading

// An optional sign and decimal digits, nothing else; values beyond 64 bits
// do not read.
std::optional<qint64> strict_int(const QString &text) {
    // Starts after one optional sign. Empty text or a sign alone has nothing left at this point
    // and does not read.
    qsizetype i = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    for (; i < text.size(); ++i) {
        // toLongLong would accept blanks around the number, so the characters are tested first;
        // this also refuses 1.5 and 0x10.
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    // After the loop only overflow can make the conversion fail: 9223372036854775807 reads,
    // 9223372036854775808 does not.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Missing and unreadable text both give `fallback`. read_attribute passes the field's present
// value for it, so " 25 " sets 25 while "25px" changes nothing.
qint64 parse_int(const std::optional<QString> &text, qint64 fallback = 0) {
    if (!text)
        return fallback;
    return strict_int(strip_white_space(*text)).value_or(fallback);
}

// `fallback` counts only when there is no text at all. Text other than true reads as false: "TRUE"
// is true, while "1" and "yes" are false even for a field whose default is true.
bool parse_bool(const std::optional<QString> &text, bool fallback = false) {
    if (!text)
        return fallback;
    return strip_white_space(*text).compare(u"true", Qt::CaseInsensitive) == 0;
}

// Every item must read or the whole default stays. Splitter sizes count an
// empty item as unreadable; the baud list skips it, so "300, 600,,1200," reads.
std::optional<QList<qint64>> parse_int_list(const QString &text, bool skip_empty) {
    QList<qint64> values;
    // split keeps empty items, so "314,,69" has three: without skip_empty the middle one makes the
    // whole list unreadable, with it the result is {314, 69}.
    for (const QString &item : text.split(u',')) {
        const QString trimmed = strip_white_space(item);
        if (skip_empty && trimmed.isEmpty())
            continue;
        const std::optional<qint64> v = strict_int(trimmed);
        if (!v)
            return std::nullopt;
        values.append(*v);
    }
    return values;
}

// Strings are stored as they stand, blanks included. Numbers and lists that do not parse leave the
// field alone, which works because the field already holds its default.
void read_attribute(ZiltaConfig &config, const Field &field, const QString &value) {
    struct Visitor {
        ZiltaConfig &c;
        const QString &value;
        void operator()(QString ZiltaConfig::*f) const { c.*f = value; }
        void operator()(qint64 ZiltaConfig::*f) const { c.*f = parse_int(value, c.*f); }
        void operator()(bool ZiltaConfig::*f) const { c.*f = parse_bool(value, c.*f); }
        void operator()(QList<qint64> ZiltaConfig::*f) const {
            if (value.isEmpty())
                return;
            if (std::optional<QList<qint64>> list = parse_int_list(value, false))
                c.*f = *list;
        }
        // The record starts with the four keys at their fallbacks (ASCII true,
        // the rest false), so setting the keys present rebuilds the whole map.
        void operator()(const FormatKey &k) const {
            (c.*k.map)[QString::fromLatin1(k.key)] = parse_bool(value);
        }
    };
    std::visit(Visitor{config, value}, field);
}

// A missing element returns at once, which leaves the fields of its whole subtree at their
// defaults. When a tag occurs twice under `parent`, the second element is ignored.
void read_node(ZiltaConfig &config, const Node &node, const XmlElement &parent) {
    const XmlElement *element = parent.first_child(QString::fromLatin1(node.tag));
    if (!element)
        return;
    for (const Attr &a : node.attrs) {
        if (std::optional<QString> value = element->attribute(QString::fromLatin1(a.name)))
            read_attribute(config, a.field, *value);
    }
    // Empty text is passed over here because parse_int_list, told to skip empty items, would
    // return an empty list for it and wipe the default rates.
    if (node.text && !element->text.isEmpty()) {
        if (std::optional<QList<qint64>> list = parse_int_list(element->text, true))
            config.*node.text = *list;
    }
    if (node.files) {
        QStringList &files = config.*node.files;
        // Once the element is present its File children replace the list, so an element without
        // any gives an empty list. Entries with a missing or empty path are dropped.
        files.clear();
        for (const XmlElement *file : element->children_named(u"File")) {
            const QString path = file->attribute(u"path").value_or(QString());
            if (!path.isEmpty())
                files.append(path);
        }
    }
    for (const Node &child : node.children)
        read_node(config, child, *element);
}

// Shared by both load functions. The settings sit one level down, under Default; without that
// element the defaults come back unchanged. The root's own tag and attributes are not looked at
// here.
ZiltaConfig config_from(const XmlElement &root) {
    ZiltaConfig config;
    const XmlElement *defaults = root.first_child(u"Default");
    if (!defaults)
        return config;
    for (const Node &section : layout())
        read_node(config, section, *defaults);
    return config;
}

} // namespace

// The root's tag is not checked, so a differently named root with a Default element still supplies
// its values.
ZiltaConfig load_config(const QString &path) {
    const XmlFile file = read_xml_file(path);
    return file.root ? config_from(*file.root) : ZiltaConfig{};
}

ZiltaConfig load_config_checked(const QString &path) {
    const XmlFile file = read_xml_file(path);
    // Tested before the root, so that a file that cannot be opened is reported as such and not as
    // malformed XML.
    if (!file.readable)
        throw ValueError(QStringLiteral("%1 cannot be read.").arg(path));
    const std::optional<XmlElement> &root = file.root;
    if (!root) {
        throw ValueError(
            QStringLiteral("%1 is not a configuration file: it is not well-formed XML.").arg(path));
    }
    if (root->tag != CFG_ROOT) {
        // All three texts go in with one arg call, which replaces the markers in a single pass;
        // chained calls would also replace a %2 that happens to be part of the path.
        throw ValueError(
            QStringLiteral("%1 is not a configuration file: its root element is <%2>, not <%3>.")
                .arg(path, root->tag, CFG_ROOT));
    }
    return config_from(*root);
}

void save_config(const ZiltaConfig &config, const QString &path) {
    // A separate pass over the whole table, so that a bad text in the last section throws before
    // any of the tree is built or written.
    for (const Node &section : layout())
        check_node(config, section);

    XmlElement root(CFG_ROOT, {{QStringLiteral("name"), QStringLiteral("Zilta config file")},
                               {QStringLiteral("version"), CFG_VERSION}});
    // The sections hang below this one child, where config_from looks for them.
    XmlElement &defaults = root.append_child(QStringLiteral("Default"));
    for (const Node &section : layout())
        write_node(config, section, defaults);
    write_xml_file(root, path);
}

} // namespace korvane
