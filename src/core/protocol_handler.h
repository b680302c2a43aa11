#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace korvane {

// Builds framed packets: start byte, four-digit address, the text as ASCII,
// checksum, end byte. Two variants, "Quen" (0x02..0x03, address 0001) and
// "ZTN" ('!'..'&', address 0040); each remembers its own address, so
// switching back and forth restores it. Used on the interface thread only.
class FrameProtocol {
public:
    explicit FrameProtocol(const QString &variant = QStringLiteral("Quen"));

    // An unknown name (case counts) selects "Quen" without a report.
    void set_variant(const QString &variant);
    const QString &variant() const { return m_variant; }
    const QString &address() const { return m_address; }
    // Exactly four ASCII digits after trimming white space; false changes nothing.
    bool set_address(const QString &addr);

    // (sum of the bytes AND 127) OR 128.
    static int checksum(const QByteArray &payload);
    // Throws ValueError for a text with any character above U+007F.
    QByteArray build_packet(const QString &user_input) const;
    // A "+ADDRESS=nnnn" line (any case, at the start) gives the reply to show;
    // nullopt means the line is to be framed and sent as usual.
    std::optional<QString> try_address_command(const QString &text);

private:
    QMap<QString, QString> m_addresses;
    QString m_variant;
    QString m_address;
};

} // namespace korvane
