#include "ui/terminal_keys.h"

#include "core/whitespace.h"

#include <QHash>

namespace korvane {

namespace detail {

// The modifier of the physical Control key.
constexpr Qt::KeyboardModifiers PHYS_CTRL = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers CTRL_SHIFT = Qt::ControlModifier | Qt::ShiftModifier;

// Fixed sequences: no application cursor-key or keypad mode exists.
const QHash<int, QByteArray> ARROW_MAP{
    {Qt::Key_Up, "\x1b[A"},
    {Qt::Key_Down, "\x1b[B"},
    {Qt::Key_Right, "\x1b[C"},
    {Qt::Key_Left, "\x1b[D"},
};

const QHash<int, QByteArray> SPECIAL_MAP{
    {Qt::Key_Return, "\r"},       {Qt::Key_Enter, "\r"},        {Qt::Key_Tab, "\t"},
    {Qt::Key_Backspace, "\x7f"},  {Qt::Key_Escape, "\x1b"},     {Qt::Key_Home, "\x1b[H"},
    {Qt::Key_End, "\x1b[F"},      {Qt::Key_Delete, "\x1b[3~"},  {Qt::Key_Insert, "\x1b[2~"},
    {Qt::Key_PageUp, "\x1b[5~"},  {Qt::Key_PageDown, "\x1b[6~"}, {Qt::Key_F1, "\x1bOP"},
    {Qt::Key_F2, "\x1bOQ"},       {Qt::Key_F3, "\x1bOR"},       {Qt::Key_F4, "\x1bOS"},
    {Qt::Key_F5, "\x1b[15~"},     {Qt::Key_F6, "\x1b[17~"},     {Qt::Key_F7, "\x1b[18~"},
    {Qt::Key_F8, "\x1b[19~"},     {Qt::Key_F9, "\x1b[20~"},     {Qt::Key_F10, "\x1b[21~"},
    {Qt::Key_F11, "\x1b[23~"},    {Qt::Key_F12, "\x1b[24~"},
};

} // namespace detail

namespace {

bool is_letter_key(int key)
{
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

// A text of exactly one C0 control character: what Control with a letter of
// a non-Latin layout reports.
bool is_single_c0(const QString &text)
{
    return text.size() == 1 && text.at(0).unicode() < 0x20;
}

} // namespace

bool is_printable_text(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size();)
        if (!is_printable(next_code_point(text, i)))
            return false;
    return true;
}

bool terminal_takes_shortcut(int key, Qt::KeyboardModifiers mods, const QString &text)
{
    if (mods == detail::PHYS_CTRL && (is_letter_key(key) || is_single_c0(text)))
        return true;
    return mods == detail::CTRL_SHIFT && is_letter_key(key);
}

TerminalKeyResult terminal_key_action(int key, Qt::KeyboardModifiers mods, const QString &text)
{
    using A = TerminalKeyAction;
    if (key == Qt::Key_C && mods == detail::CTRL_SHIFT)
        return {A::Copy, {}};
    if (key == Qt::Key_V && mods == detail::CTRL_SHIFT)
        return {A::Paste, {}};
    if (mods == detail::PHYS_CTRL && is_letter_key(key))
        return {A::Send, QByteArray(1, char(key - Qt::Key_A + 1))};
    if (const auto it = detail::ARROW_MAP.constFind(key); it != detail::ARROW_MAP.cend())
        return {A::Send, *it};
    if (const auto it = detail::SPECIAL_MAP.constFind(key); it != detail::SPECIAL_MAP.cend())
        return {A::Send, *it};
    // Control with a letter of a non-Latin layout: Qt gives no Latin key code
    // but the control character as text.
    if (mods == detail::PHYS_CTRL && is_single_c0(text))
        return {A::Send, QByteArray(1, char(text.at(0).unicode()))};
    if (is_printable_text(text))
        return {A::Send, text.toUtf8()};
    return {A::Ignore, {}};
}

} // namespace korvane
