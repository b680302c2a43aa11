/*
 * Keeps a control wide enough for its text under the style and font it has at the moment. An event
 * filter owned by the control measures at construction, on polish, style, font and layout events,
 * and when a combo box's model gains rows or is reset. Each run takes the room left for text off
 * the present width, which gives the borders and padding, and adds the widest text to that. No
 * measured width is kept between runs, so the result can shrink again under a smaller font.
 */
#include "ui/text_fit.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

#include <algorithm>

namespace korvane {

namespace {

// QLineEdit's fixed inner margin on each side of its text (also inside an
// editable combo box).
constexpr int LINE_EDIT_MARGIN = 2;

QStyleOptionButton button_option(const QAbstractButton *b)
{
    // Text and icon go in beside the widget's state because a style may use them when it works out
    // the contents rectangle.
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    return opt;
}

int line_edit_room(const QLineEdit *edit)
{
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.lineWidth = edit->hasFrame()
                        ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit)
                        : 0;
    const QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins m = edit->textMargins();
    // With a contents rectangle 100 px wide and no text margins, 96 px remain.
    return r.width() - m.left() - m.right() - 2 * LINE_EDIT_MARGIN;
}

int widest(const QWidget *w, const QStringList &texts)
{
    // Stays 0 for an empty list. A text with line breaks counts by its longest line, not by its
    // total length.
    int width = 0;
    for (const QString &text : texts)
        for (const QString &line : text.split(QLatin1Char('\n')))
            width = std::max(width, w->fontMetrics().horizontalAdvance(line));
    return width;
}

// Sets the width again whenever style or font change: the sheet's padding
// and font size arrive with the polish after a theme switch.
class TextWidthKeeper : public QObject {
public:
    // The widget is the parent, so it deletes the keeper and _w stays valid for the keeper's life.
    TextWidthKeeper(QWidget *w, int floor, WidthRule rule, QStringList also)
        : QObject(w), _w(w), _floor(floor), _rule(rule), _also(std::move(also))
    {
        w->installEventFilter(this);
        // Ports are listed again at every refresh.
        if (auto *combo = qobject_cast<QComboBox *>(w)) {
            connect(combo->model(), &QAbstractItemModel::rowsInserted, this, &TextWidthKeeper::apply);
            connect(combo->model(), &QAbstractItemModel::modelReset, this, &TextWidthKeeper::apply);
        }
        apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::LayoutRequest: // a child's text or font changed
            apply();
            break;
        default:
            break;
        }
        // The event still has to reach the widget; this filter only watches.
        return false;
    }

private:
    void apply()
    {
        const QStringList texts = shown_texts(_w) + _also;
        // Starting from the floor keeps a control with no text, such as an empty combo box, from
        // collapsing.
        int needed = std::max(_floor, _w->layout() ? _w->minimumSizeHint().width() : 0);
        // Width minus room is what the style takes for itself: at 100 px wide with 76 px of room
        // that is 24 px, so a 90 px text needs 114 px.
        if (!texts.isEmpty())
            needed = std::max(needed, _w->width() - text_room(_w) + widest(_w, texts));
        if (_rule == WidthRule::FIXED)
            _w->setFixedWidth(needed);
        else
            _w->setMinimumWidth(needed);
    }

    QWidget *_w;
    int _floor;
    WidthRule _rule;
    QStringList _also;
};

} // namespace

int text_room(const QWidget *w)
{
    QStyle *style = w->style();
    // A negative indent, QLabel's default, counts as 0; subtracted as it is, it would add room.
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    if (auto *box = qobject_cast<const QCheckBox *>(w)) {
        const QStyleOptionButton opt = button_option(box);
        return style->subElementRect(QStyle::SE_CheckBoxContents, &opt, w).width();
    }
    if (auto *radio = qobject_cast<const QRadioButton *>(w)) {
        const QStyleOptionButton opt = button_option(radio);
        return style->subElementRect(QStyle::SE_RadioButtonContents, &opt, w).width();
    }
    if (auto *button = qobject_cast<const QPushButton *>(w)) {
        const QStyleOptionButton opt = button_option(button);
        return style->subElementRect(QStyle::SE_PushButtonContents, &opt, w).width();
    }
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        opt.frame = combo->hasFrame();
        opt.subControls = QStyle::SC_All;
        return style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, w)
                   .width()
               - (combo->isEditable() ? 2 * LINE_EDIT_MARGIN : 0);
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(w))
        return line_edit_room(edit);
    // Other widgets count as all room, so apply() adds nothing to their widest text.
    return w->width();
}

QStringList shown_texts(const QWidget *w)
{
    // A wrapping label breaks its text to fit, so it demands no width.
    if (auto *label = qobject_cast<const QLabel *>(w))
        return label->wordWrap() || label->text().isEmpty() ? QStringList() : QStringList{label->text()};
    if (auto *button = qobject_cast<const QAbstractButton *>(w))
        return button->text().isEmpty() ? QStringList() : QStringList{button->text()};
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        // Whichever entry the user picks must read whole.
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        return items;
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(w)) {
        // Typed text scrolls; an empty field's hint must read whole. The inner
        // line of a spin box or an editable combo box is its parent's.
        if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()
            || qobject_cast<const QAbstractSpinBox *>(edit->parentWidget())
            || qobject_cast<const QComboBox *>(edit->parentWidget()))
            return {};
        return {edit->placeholderText()};
    }
    return {};
}

void fit_text_width(QWidget *w, int floor, WidthRule rule, QStringList also)
{
    // The keeper is not leaked, as the widget owns it. A second call adds another keeper beside
    // the first, and both then set the width.
    new TextWidthKeeper(w, floor, rule, std::move(also));
}

} // namespace korvane
