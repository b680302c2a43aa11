#include "ui/status_bar.h"

#include "ui/steady_text.h"

#include <QLabel>

#include <cmath>

namespace korvane {

namespace {

// Whole kilobytes, an exact half going to the even neighbour (the default
// rounding mode); QString::number would round halves away from zero.
QString kilobytes(qint64 bytes)
{
    return QString::number(std::nearbyint(double(bytes) / 1024.0), 'f', 0);
}

} // namespace

StatusBar::StatusBar(QWidget *parent)
    : QStatusBar(parent),
      _buffer_label(new QLabel(QString())),
      _history_label(new QLabel(QStringLiteral("History ~0/0"))),
      _connection_label(new QLabel(QStringLiteral("Not connected")))
{
    // Texts can carry a peer's words: never read them as markup.
    for (QLabel *label : {_buffer_label, _history_label, _connection_label})
        label->setTextFormat(Qt::PlainText);
    // The buffer figure changes every frame under traffic: it sits in a
    // steady box of its own (the bar's own layout cannot be one), which lets
    // the bar's colour show through as the label alone did.
    auto *buffer_box = new QWidget;
    buffer_box->setObjectName(QStringLiteral("bufferBox"));
    buffer_box->setStyleSheet(QStringLiteral("#bufferBox { background: transparent; }"));
    auto *steady = new SteadyBoxLayout(QBoxLayout::LeftToRight, buffer_box);
    steady->setContentsMargins(0, 0, 0, 0);
    steady->addWidget(_buffer_label);
    addWidget(buffer_box);
    addWidget(_history_label);
    addPermanentWidget(_connection_label);
}

void StatusBar::update_buffer_usage(qint64 used_bytes, qint64 max_bytes)
{
    const QString used = kilobytes(used_bytes);
    if (max_bytes > 0)
        set_steady_text(_buffer_label,
                        QStringLiteral("Buffer: %1 KB / %2 KB").arg(used, kilobytes(max_bytes)));
    else
        set_steady_text(_buffer_label, QStringLiteral("Buffer: %1 KB / unlimited").arg(used));
}

void StatusBar::update_history(qint64 pos, qint64 total)
{
    _history_label->setText(QStringLiteral("History ~%1/%2").arg(pos).arg(total));
}

void StatusBar::update_connection(bool connected_or_info, const std::optional<QString> &info)
{
    if (connected_or_info && info && !info->isEmpty())
        _connection_label->setText(QStringLiteral("Connected to ") + *info);
    else
        _connection_label->setText(QStringLiteral("Not connected"));
}

} // namespace korvane
