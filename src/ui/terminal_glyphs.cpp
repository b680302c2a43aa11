/*
 * Turns cell texts into positioned glyphs, keeps them, and paints gathered cells of one colour
 * with one glyph run per font. GlyphCache shapes a text through a text layout only on a miss;
 * GlyphBatch collects glyphs at their cell positions until flush draws them. Glyphs carry a font
 * number that GlyphCache hands out, so a batch must draw through the cache that shaped them.
 */
#include "ui/terminal_glyphs.h"

#include "core/whitespace.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

namespace korvane::detail {

namespace {

// Distinct cell texts kept before the cache starts afresh.
constexpr qsizetype MAX_CACHED = 8192;

bool is_blank(const QString &text)
{
    for (QChar c : text)
        if (!is_white_space(c))
            return false;
    return true;
}

} // namespace

GlyphCache::GlyphCache(const QFont &font) : _font(font) {}

// Font numbers are positions in _fonts, which is only appended to here, so a number already stored
// in a glyph keeps its meaning.
int GlyphCache::font_id(const QRawFont &font)
{
    for (size_t i = 0; i < _fonts.size(); ++i)
        if (_fonts[i] == font)
            return int(i);
    _fonts.push_back(font);
    return int(_fonts.size() - 1);
}

std::vector<Glyph> GlyphCache::shape(const QString &text)
{
    std::vector<Glyph> out;
    if (is_blank(text))
        return out;
    QTextLayout layout(text, _font);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return out;
    }
    // Wide enough that ordinary cell text does not wrap: only this one line is created, so text
    // wrapped past it would be lost.
    line.setLineWidth(1e6);
    layout.endLayout();
    // Offsets are taken from the baseline: with it at 12, a glyph at y 12 gets offset 0, and add()
    // with baseline 40 puts it at 40.
    const qreal baseline = line.y() + line.ascent();
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const int id = font_id(run.rawFont());
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            out.push_back({id, indexes[i], positions[i] - QPointF(0, baseline)});
    }
    return out;
}

std::span<const Glyph> GlyphCache::glyphs(const QString &text)
{
    if (const std::vector<Glyph> *known = find(text))
        return *known;
    if (text.size() == 1 && text.at(0).unicode() < 128)
        return glyphs(char32_t(text.at(0).unicode()));
    return *_other.insert(text, shape(text));
}

std::span<const Glyph> GlyphCache::glyphs(char32_t c)
{
    if (const std::vector<Glyph> *known = find(c))
        return *known;
    if (c < 128) {
        _ascii[c] = shape(QString(QChar(char16_t(c))));
        // Kept apart from the glyph list because a blank character has an empty one, which must
        // still count as known.
        _ascii_known[c] = true;
        return _ascii[c];
    }
    return *_single.insert(c, shape(QString::fromUcs4(&c, 1)));
}

const std::vector<Glyph> *GlyphCache::find(const QString &text) const
{
    if (text.size() == 1 && text.at(0).unicode() < 128)
        return find(char32_t(text.at(0).unicode()));
    const auto it = _other.constFind(text);
    return it == _other.cend() ? nullptr : &*it;
}

const std::vector<Glyph> *GlyphCache::find(char32_t c) const
{
    if (c < 128)
        return _ascii_known[c] ? &_ascii[c] : nullptr;
    const auto it = _single.constFind(c);
    return it == _single.cend() ? nullptr : &*it;
}

// Spans from glyphs() point into these entries, so call this only while none is in use. The ASCII
// table stays, being bounded at 128 entries.
void GlyphCache::trim()
{
    if (_single.size() > MAX_CACHED)
        _single.clear();
    if (_other.size() > MAX_CACHED)
        _other.clear();
}

void GlyphBatch::add(std::span<const Glyph> glyphs, qreal x, qreal baseline)
{
    for (const Glyph &g : glyphs) {
        if (size_t(g.font) >= _fonts.size())
            _fonts.resize(size_t(g.font) + 1);
        PerFont &f = _fonts[size_t(g.font)];
        f.indexes.append(g.index);
        f.positions.append(QPointF(x, baseline) + g.offset);
        ++_count;
    }
}

void GlyphBatch::flush(QPainter &p, const QColor &color)
{
    if (_count == 0)
        return;
    p.setPen(color);
    for (size_t i = 0; i < _fonts.size(); ++i) {
        PerFont &f = _fonts[i];
        // A slot can be empty, since add() grows the list up to the highest font number it meets.
        if (f.indexes.isEmpty())
            continue;
        QGlyphRun run;
        run.setRawFont(_cache.raw_font(int(i)));
        run.setGlyphIndexes(f.indexes);
        run.setPositions(f.positions);
        p.drawGlyphRun(QPointF(0, 0), run);
        f.indexes.clear();
        f.positions.clear();
    }
    _count = 0;
}

} // namespace korvane::detail
