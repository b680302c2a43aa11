#pragma once

// Small helpers shared by the control strips.

#include <QSpinBox>

#include <algorithm>

namespace korvane {

// Settings values are 64-bit and taken as they come; clamping before the
// narrowing keeps a hand-edited 4294967297 at the spin box's maximum instead
// of wrapping it to 1.
inline void set_spin_clamped(QSpinBox *spin, qint64 value)
{
    spin->setValue(int(std::clamp<qint64>(value, spin->minimum(), spin->maximum())));
}

} // namespace korvane
