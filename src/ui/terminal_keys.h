#pragma once

// Key presses of the terminal pane turned into the bytes a VT100/xterm host
// expects. Pure functions over the key code, the modifiers and the text Qt
// reports, so the whole mapping can be checked without a widget.
//
// On this platform the physical Control key is Qt's ControlModifier. The
// clipboard keys are Control+Shift+C and Control+Shift+V, so that Control+C
// stays the interrupt byte.

#include <QByteArray>
#include <QString>

namespace korvane {

enum class TerminalKeyAction { Send, Copy, Paste, Ignore };

struct TerminalKeyResult {
    TerminalKeyAction action = TerminalKeyAction::Ignore;
    QByteArray bytes; // only for Send
};

// What one key press does; the first matching rule decides.
TerminalKeyResult terminal_key_action(int key, Qt::KeyboardModifiers mods, const QString &text);

// Whether the pane takes a combination that would otherwise fire a window
// shortcut (answer to Qt's ShortcutOverride).
bool terminal_takes_shortcut(int key, Qt::KeyboardModifiers mods, const QString &text);

// Not empty and no code point in Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs, except the
// space itself. Counts code points, so a character beyond U+FFFF is one.
bool is_printable_text(const QString &text);

} // namespace korvane
