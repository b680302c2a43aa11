#pragma once

// Widths that show a control's whole text. Fixed pixel widths suit one font
// and one style; a theme switch changes both (the dark sheet pads buttons,
// boxes and fields and sets a 13 px font), so the width a text needs is
// measured from the control's own style and font, and measured again after
// every switch.
//
//   text_room(w)                  pixels a label, button, check box, radio
//                                 button, combo box or line edit leaves for
//                                 its text at its present width (borders,
//                                 padding, indicator and arrow taken off)
//   shown_texts(w)                the texts w must show whole: its text, a
//                                 combo box's every entry, an empty line
//                                 edit's placeholder
//   fit_text_width(w, floor, ...) keeps w at least floor wide and wide enough
//                                 for each shown text and each of `also`; a
//                                 panel with a layout, at least as wide as
//                                 that layout's minimum

#include <QStringList>

class QWidget;

namespace korvane {

enum class WidthRule { MINIMUM, FIXED };

int text_room(const QWidget *w);
QStringList shown_texts(const QWidget *w);

// With WidthRule::FIXED the width found is also the maximum. `also` holds
// texts the control takes later (a button's other words).
void fit_text_width(QWidget *w, int floor, WidthRule rule = WidthRule::MINIMUM,
                    QStringList also = {});

} // namespace korvane
