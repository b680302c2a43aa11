#pragma once

// A one-line editor without QLineEdit's default limit of 32767 characters,
// which cuts longer texts silently both when they are set and when typed.
// Every editor that holds a sequence or an input line uses it.

#include <QLineEdit>

namespace korvane {

class LongLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit LongLineEdit(QWidget *parent = nullptr);
};

} // namespace korvane
