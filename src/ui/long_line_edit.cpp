/*
 * Raises the length cap once, at construction, so subclasses inherit it.
 */
#include "ui/long_line_edit.h"

#include <limits>

namespace korvane {

LongLineEdit::LongLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // The limit is an int, so this is its ceiling.
    setMaxLength(std::numeric_limits<int>::max());
}

} // namespace korvane
