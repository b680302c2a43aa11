#pragma once

// Labels whose text changes many times a second: the byte counters and the
// buffer figure. Any QLabel text change asks its parent's layout for a new
// layout, and that request climbs to the window, so every frame with data
// laid the whole window out again although the label kept its size. A label
// inside a SteadyBoxLayout whose text goes through set_steady_text passes the
// change quietly and asks for a layout only when its size hints moved.

#include <QBoxLayout>

class QLabel;
class QString;

namespace korvane {

class SteadyBoxLayout : public QBoxLayout {
public:
    using QBoxLayout::QBoxLayout;
    void invalidate() override;

private:
    friend void set_steady_text(QLabel *label, const QString &text);
    bool m_quiet = false;
};

// As label->setText(text); quiet when the label lies in a SteadyBoxLayout
// and its size hints stay as they were.
void set_steady_text(QLabel *label, const QString &text);

} // namespace korvane
