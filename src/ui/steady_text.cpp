#include "ui/steady_text.h"

#include <QLabel>

#include <utility>

namespace korvane {

namespace {

// What a layout reads of a label's size: its two hints, each raised to the
// label's own minimum size, which wins over them. A counter narrower than its
// minimum width thus keeps its size whatever its digits.
std::pair<QSize, QSize> layout_hints(const QLabel *label)
{
    return {label->sizeHint().expandedTo(label->minimumSize()),
            label->minimumSizeHint().expandedTo(label->minimumSize())};
}

} // namespace

void SteadyBoxLayout::invalidate()
{
    if (!m_quiet)
        QBoxLayout::invalidate();
}

void set_steady_text(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    QWidget *parent = label->parentWidget();
    auto *box = parent ? dynamic_cast<SteadyBoxLayout *>(parent->layout()) : nullptr;
    if (!box) {
        label->setText(text);
        return;
    }
    const std::pair<QSize, QSize> before = layout_hints(label);
    box->m_quiet = true;
    label->setText(text);
    box->m_quiet = false;
    // A new size takes the usual way, and the window is laid out again.
    if (layout_hints(label) != before)
        label->updateGeometry();
}

} // namespace korvane
