/*
 * Supplies the dark look as one constant Qt style sheet; it reads no settings and keeps no state.
 * General rules for QWidget come first, then rules for single control types, then overrides for
 * the scroll bars inside two named views, and finally the disabled states. Qt matches the
 * selectors against class names, object names and widget states, so renaming a class or an object
 * such as connectButton silently drops its styling. The selectors spell a C++ namespace with two
 * dashes, so korvane--DataView matches korvane::DataView. Arrow pictures come from the program's
 * Qt resources under :/arrows/ and must be compiled in.
 */
#include "ui/theme.h"

namespace korvane {

// Flat blue-black look with one teal accent (#00d4aa, the dark palette's
// accent). The input line (#mixedFormatInput) stays light. Order matters
// where two rules of equal weight meet: later wins. Arrows are images
// (scripts/make-arrows.py): Qt 6.4 fills the zero-size border triangle as a
// bar. The byte views and the sequence list keep a light background, so their
// scroll bars are light with a dark handle. The disabled rules stand last so that they win
// over hover, checked and focus: a control that does nothing must look it.
QString dark_style_sheet()
{
    // The text sits in a raw literal, so a closing parenthesis followed directly by a double quote
    // would end it early. The QWidget rule also reaches derived widgets, which is why labels and
    // check boxes set a transparent background: otherwise their #161622 would show as patches on a
    // #1c1c2e group box. An object name outweighs a state, so QLineEdit:disabled cannot grey
    // #mixedFormatInput, and that field has its own disabled rule. A selected tab's bottom border
    // takes the tab's own background colour, so it merges with the pane. combobox-popup: 0 asks
    // for a plain list instead of a menu-like popup.
    return QStringLiteral(R"(
QMainWindow, QWidget {
    background-color: #161622;
    color: rgba(255, 255, 255, 0.95);
    font-size: 13px;
}
QLabel {
    color: rgba(255, 255, 255, 0.65);
    background: transparent;
}
QPushButton {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
    padding: 3px 10px;
    min-height: 20px;
}
QPushButton:hover {
    background-color: #2e2e48;
    border-color: rgba(255, 255, 255, 0.15);
}
QPushButton:pressed {
    background-color: #222236;
}
QPushButton:checked {
    background-color: rgba(0, 212, 170, 0.15);
    border-color: rgba(0, 212, 170, 0.30);
    color: #00d4aa;
}
QPushButton#connectButton {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #00d4aa, stop: 1 #00b894);
    color: #000000;
    font-weight: 600;
    border: none;
    padding: 4px 14px;
}
QPushButton#connectButton:hover {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #00eebb, stop: 1 #00d4aa);
}
QPushButton#connectButton:pressed {
    background: #00d4aa;
}
QComboBox {
    background-color: #2a2a40;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
    padding: 3px 8px;
    min-height: 20px;
    combobox-popup: 0;
}
QComboBox:hover {
    border-color: rgba(255, 255, 255, 0.15);
}
QComboBox:focus {
    border-color: #00d4aa;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: right center;
    width: 18px;
    border-left: 1px solid rgba(255, 255, 255, 0.10);
    border-top-right-radius: 6px;
    border-bottom-right-radius: 6px;
}
QComboBox::down-arrow {
    image: url(:/arrows/arrow-down.png);
    width: 8px;
    height: 5px;
}
QComboBox QAbstractItemView {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.15);
    selection-background-color: rgba(0, 212, 170, 0.20);
    selection-color: #00d4aa;
    outline: none;
}
QLineEdit {
    background-color: #2a2a40;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
    padding: 3px 8px;
    min-height: 20px;
    selection-background-color: rgba(0, 212, 170, 0.30);
    selection-color: white;
}
QLineEdit:focus {
    border-color: #00d4aa;
}
QLineEdit#mixedFormatInput {
    background-color: #ececec;
    color: #222222;
    selection-background-color: rgba(0, 120, 215, 0.40);
    selection-color: #000000;
}
QSpinBox {
    background-color: #2a2a40;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
    padding: 3px 6px;
    min-height: 20px;
}
QSpinBox:focus {
    border-color: #00d4aa;
}
QSpinBox::up-button, QSpinBox::down-button {
    background: transparent;
    border: none;
    width: 14px;
}
QSpinBox::up-arrow {
    image: url(:/arrows/arrow-up-small.png);
    width: 6px;
    height: 4px;
}
QSpinBox::down-arrow {
    image: url(:/arrows/arrow-down-small.png);
    width: 6px;
    height: 4px;
}
QCheckBox {
    color: rgba(255, 255, 255, 0.65);
    spacing: 6px;
    padding-left: 4px;
    padding-right: 4px;
    background: transparent;
}
QCheckBox::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid rgba(255, 255, 255, 0.25);
    border-radius: 3px;
    background-color: #3a3a52;
}
QCheckBox::indicator:checked {
    background-color: #00d4aa;
    border-color: #00d4aa;
}
QCheckBox::indicator:hover {
    border-color: #00d4aa;
}
QRadioButton {
    color: rgba(255, 255, 255, 0.65);
    spacing: 6px;
    background: transparent;
}
QRadioButton::indicator {
    width: 14px;
    height: 14px;
    border: 1px solid rgba(255, 255, 255, 0.15);
    border-radius: 7px;
    background-color: #2a2a40;
}
QRadioButton::indicator:checked {
    background-color: #00d4aa;
    border-color: #00d4aa;
}
QTextEdit, QPlainTextEdit {
    background-color: #2a2a40;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
    selection-background-color: rgba(0, 212, 170, 0.30);
    selection-color: white;
}
QTextEdit:focus, QPlainTextEdit:focus {
    border-color: #00d4aa;
}
QListWidget {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
    outline: none;
}
QListWidget::item {
    padding: 3px 6px;
    border-bottom: 1px solid rgba(255, 255, 255, 0.04);
}
QListWidget::item:selected {
    background-color: rgba(0, 212, 170, 0.15);
    color: #00d4aa;
}
QListWidget::item:hover {
    background-color: #2e2e48;
}
QSplitter::handle {
    background-color: rgba(255, 255, 255, 0.06);
}
QSplitter::handle:horizontal {
    width: 2px;
}
QSplitter::handle:vertical {
    height: 2px;
}
QSplitter::handle:hover {
    background-color: #00d4aa;
}
QScrollBar:vertical {
    background: transparent;
    width: 8px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: rgba(255, 255, 255, 0.15);
    border-radius: 4px;
    min-height: 24px;
}
QScrollBar::handle:vertical:hover {
    background: rgba(255, 255, 255, 0.25);
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: transparent;
}
QScrollBar:horizontal {
    background: transparent;
    height: 8px;
    margin: 0;
}
QScrollBar::handle:horizontal {
    background: rgba(255, 255, 255, 0.15);
    border-radius: 4px;
    min-width: 24px;
}
QScrollBar::handle:horizontal:hover {
    background: rgba(255, 255, 255, 0.25);
}
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0;
}
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {
    background: transparent;
}
QStatusBar {
    background-color: #1c1c2e;
    border-top: 1px solid rgba(255, 255, 255, 0.10);
    color: rgba(255, 255, 255, 0.40);
    font-size: 12px;
}
QStatusBar QLabel {
    color: rgba(255, 255, 255, 0.40);
    padding: 0 8px;
}
QMenuBar {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.65);
    border-bottom: 1px solid rgba(255, 255, 255, 0.10);
}
QMenuBar::item {
    padding: 4px 10px;
    background: transparent;
}
QMenuBar::item:selected {
    background-color: #2e2e48;
    color: rgba(255, 255, 255, 0.95);
}
QMenu {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(255, 255, 255, 0.15);
    border-radius: 6px;
    padding: 4px 0;
}
QMenu::item {
    padding: 6px 24px;
}
QMenu::item:selected {
    background-color: rgba(0, 212, 170, 0.15);
    color: #00d4aa;
}
QMenu::separator {
    height: 1px;
    background: rgba(255, 255, 255, 0.10);
    margin: 4px 8px;
}
QGroupBox {
    background-color: #1c1c2e;
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 10px;
    margin-top: 12px;
    padding-top: 16px;
    color: rgba(255, 255, 255, 0.65);
    font-weight: 600;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 12px;
    padding: 0 6px;
    color: rgba(255, 255, 255, 0.40);
    font-size: 11px;
    text-transform: uppercase;
}
QDialog {
    background-color: #161622;
    color: rgba(255, 255, 255, 0.95);
}
QDialogButtonBox QPushButton {
    min-width: 70px;
}
QToolTip {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.95);
    border: 1px solid rgba(0, 212, 170, 0.30);
    border-radius: 6px;
    padding: 4px 8px;
    font-size: 12px;
}
QTabWidget::pane {
    background-color: #161622;
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 6px;
}
QTabBar::tab {
    background-color: #1c1c2e;
    color: rgba(255, 255, 255, 0.65);
    border: 1px solid rgba(255, 255, 255, 0.10);
    padding: 6px 14px;
    border-top-left-radius: 6px;
    border-top-right-radius: 6px;
}
QTabBar::tab:selected {
    background-color: #161622;
    color: #00d4aa;
    border-bottom-color: #161622;
}
QStackedWidget {
    background: transparent;
}
QProgressBar {
    background-color: #2a2a40;
    border: 1px solid rgba(255, 255, 255, 0.10);
    border-radius: 4px;
    text-align: center;
    color: rgba(255, 255, 255, 0.95);
    height: 16px;
}
QProgressBar::chunk {
    background-color: #00d4aa;
    border-radius: 3px;
}
korvane--DataView QScrollBar:vertical,
korvane--SequencePanel QScrollBar:vertical,
korvane--SequencePanel QScrollBar:horizontal {
    background: #ececec;
}
korvane--DataView QScrollBar::handle:vertical,
korvane--SequencePanel QScrollBar::handle:vertical,
korvane--SequencePanel QScrollBar::handle:horizontal {
    background: rgba(0, 0, 0, 0.30);
}
korvane--DataView QScrollBar::handle:vertical:hover,
korvane--SequencePanel QScrollBar::handle:vertical:hover,
korvane--SequencePanel QScrollBar::handle:horizontal:hover {
    background: rgba(0, 0, 0, 0.45);
}
QWidget:disabled, QLabel:disabled, QCheckBox:disabled, QRadioButton:disabled,
QGroupBox:disabled, QMenuBar:disabled, QTabBar::tab:disabled, QProgressBar:disabled {
    color: rgba(255, 255, 255, 0.25);
}
QPushButton:disabled, QPushButton:checked:disabled {
    background-color: #1c1c2e;
    border-color: rgba(255, 255, 255, 0.06);
    color: rgba(255, 255, 255, 0.25);
}
QComboBox:disabled, QLineEdit:disabled, QSpinBox:disabled,
QTextEdit:disabled, QPlainTextEdit:disabled, QListWidget:disabled {
    border-color: rgba(255, 255, 255, 0.06);
    color: rgba(255, 255, 255, 0.25);
}
QLineEdit#mixedFormatInput:disabled {
    background-color: #d4d4d4;
    color: #8a8a8a;
}
QComboBox::drop-down:disabled {
    border-left-color: rgba(255, 255, 255, 0.06);
}
QComboBox::down-arrow:disabled {
    image: url(:/arrows/arrow-down-disabled.png);
}
QSpinBox::up-arrow:disabled {
    image: url(:/arrows/arrow-up-small-disabled.png);
}
QSpinBox::down-arrow:disabled {
    image: url(:/arrows/arrow-down-small-disabled.png);
}
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled {
    background-color: #22223a;
    border-color: rgba(255, 255, 255, 0.10);
}
QCheckBox::indicator:checked:disabled, QRadioButton::indicator:checked:disabled {
    background-color: rgba(255, 255, 255, 0.25);
    border-color: rgba(255, 255, 255, 0.25);
}
QListWidget::item:disabled, QListWidget::item:selected:disabled {
    background-color: transparent;
    color: rgba(255, 255, 255, 0.25);
}
QMenuBar::item:disabled, QMenu::item:disabled {
    background: transparent;
    color: rgba(255, 255, 255, 0.25);
}
QProgressBar::chunk:disabled {
    background-color: rgba(255, 255, 255, 0.25);
}
QScrollBar::handle:disabled {
    background: rgba(255, 255, 255, 0.06);
}
)");
}

} // namespace korvane
