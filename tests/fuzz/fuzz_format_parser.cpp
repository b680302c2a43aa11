// Typed input lines: the mixed-format grammar in every default mode, CMD
// lines and framed packets. Any input either converts or raises the parser's
// own error; nothing else may escape, and a converted line must be stable.
#include "core/errors.h"
#include "core/format_parser.h"
#include "core/protocol_handler.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *mode : {"ASC", "HEX", "DEC", "BIN"}) {
        try {
            const QByteArray first = korvane::parse_mixed_format(text, QString::fromLatin1(mode));
            if (korvane::parse_mixed_format(text, QString::fromLatin1(mode)) != first)
                std::abort();
        } catch (const korvane::ValueError &) {
        }
    }
    for (const auto &block : korvane::find_format_blocks(text)) {
        if (block.start < 0 || block.end > text.size() || block.start >= block.end)
            std::abort();
    }
    try {
        for (const auto &command : korvane::parse_cmd(text)) {
            if (command.value < 0)
                std::abort();
        }
    } catch (const korvane::ValueError &) {
    }
    for (const char *variant : {"Quen", "ZTN"}) {
        korvane::FrameProtocol protocol{QString::fromLatin1(variant)};
        try {
            if (!protocol.try_address_command(text))
                protocol.build_packet(text);
        } catch (const korvane::ValueError &) {
        }
    }
    return 0;
}
