/*
 * Answers width queries from a table that the first call to char_width() builds by running
 * classify() on every code point. The table keeps each distinct block of 256 classes once, and an
 * index maps a code point's high bits to its block.
 */
#include "core/vt100_width.h"

#include <utf8proc.h>

#include <array>
#include <map>
#include <vector>

namespace korvane {

namespace {

constexpr char32_t CODE_POINTS = 0x110000;
constexpr int BLOCK_BITS = 8;
constexpr char32_t BLOCK = 1u << BLOCK_BITS;

CharWidth classify(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
        return CharWidth::Zero;
    const utf8proc_int32_t c = utf8proc_int32_t(cp);
    const int width = utf8proc_charwidth(c);
    if (width >= 2)
        return CharWidth::Wide;
    if (width == 1)
        return CharWidth::Narrow;
    // Zero-width characters are split by category: marks join the cell before them, the rest are
    // dropped.
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
        return CharWidth::Combining;
    default:
        return CharWidth::Zero;
    }
}

// Blocks of 256 classes, shared between identical blocks.
struct WidthTable {
    std::vector<quint16> index;
    std::vector<std::array<CharWidth, BLOCK>> blocks;

    WidthTable()
    {
        index.resize(CODE_POINTS / BLOCK);
        std::map<std::array<CharWidth, BLOCK>, quint16> seen;
        for (char32_t b = 0; b < CODE_POINTS / BLOCK; ++b) {
            std::array<CharWidth, BLOCK> block;
            for (char32_t i = 0; i < BLOCK; ++i)
                block[i] = classify((b << BLOCK_BITS) | i);
            // blocks.size() is the number a new block will get; pushing only when the key was
            // added keeps map and vector in step.
            const auto [it, added] = seen.try_emplace(block, quint16(blocks.size()));
            if (added)
                blocks.push_back(block);
            index[b] = it->second;
        }
    }
};

} // namespace

CharWidth char_width(char32_t cp)
{
    static const WidthTable table;
    // Larger values would read past the index.
    if (cp >= CODE_POINTS)
        return CharWidth::Zero;
    return table.blocks[table.index[cp >> BLOCK_BITS]][cp & (BLOCK - 1)];
}

} // namespace korvane
