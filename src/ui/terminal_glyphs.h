#pragma once

// Glyphs for the terminal pane. Each cell text is shaped once, with the
// font's fallback for characters the fixed font lacks, and kept as glyph
// indexes of raw fonts; painting then places them at exact cell positions and
// draws one glyph run per colour and font, instead of one drawText per cell.

#include <QFont>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <array>
#include <span>
#include <vector>

class QColor;
class QPainter;

namespace korvane::detail {

struct Glyph {
    int font = 0;    // index into GlyphCache's raw fonts
    quint32 index = 0;
    QPointF offset;  // from the cell's left edge on the baseline
};

class GlyphCache {
public:
    explicit GlyphCache(const QFont &font);

    // The glyphs of one cell text; empty for blank text. Valid until the
    // next trim().
    std::span<const Glyph> glyphs(const QString &text);
    std::span<const Glyph> glyphs(char32_t c);
    // The glyphs when already shaped, else null; shapes nothing.
    const std::vector<Glyph> *find(const QString &text) const;
    const std::vector<Glyph> *find(char32_t c) const;
    const QRawFont &raw_font(int i) const { return _fonts[size_t(i)]; }
    int font_count() const { return int(_fonts.size()); }
    // Bounds the cache; call only between paints.
    void trim();

private:
    std::vector<Glyph> shape(const QString &text);
    int font_id(const QRawFont &font);

    QFont _font;
    std::vector<QRawFont> _fonts;
    std::array<std::vector<Glyph>, 128> _ascii;
    std::array<bool, 128> _ascii_known{};
    // Single characters apart from texts with combining marks: line noise
    // makes endless new combinations, whose trims must not cost the
    // characters their shaping (with font fallback, the dearest part).
    QHash<char32_t, std::vector<Glyph>> _single;
    QHash<QString, std::vector<Glyph>> _other;
};

// Glyphs of one colour gathered per font, drawn as one run each.
class GlyphBatch {
public:
    explicit GlyphBatch(GlyphCache &cache) : _cache(cache) {}

    void add(std::span<const Glyph> glyphs, qreal x, qreal baseline);
    bool empty() const { return _count == 0; }
    void flush(QPainter &p, const QColor &color);

private:
    struct PerFont {
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    GlyphCache &_cache;
    std::vector<PerFont> _fonts;
    int _count = 0;
};

} // namespace korvane::detail
