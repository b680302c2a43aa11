// What the user does to a byte view directly: mouse selection, the Copy key,
// the wheel, resizing with its debounce, the context menu.

#include "ui/data_view.h"

#include "ui/data_view_p.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace korvane {

// A press only notes its byte; the selection stays as it is until a move to another byte or the
// release. Front trims shift m_press_idx along with the data.
void DataView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const qint64 idx = byte_index_at(event->position().toPoint());
        if (idx >= 0) {
            m_press_idx = idx;
            m_dragging = false;
        }
    }
    QWidget::mousePressEvent(event);
}

void DataView::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_press_idx >= 0) {
        const qint64 idx = byte_index_at(event->position().toPoint());
        // Once set, the flag stays until release, so dragging back to the pressed byte selects
        // that one byte.
        if (idx >= 0 && idx != m_press_idx)
            m_dragging = true;
        if (m_dragging && idx >= 0) {
            m_selection_anchor = m_selection_start = m_press_idx;
            m_selection_end = idx;
            emit_selection();
            update();
        }
    }
    QWidget::mouseMoveEvent(event);
}

// Without a drag, a click on a one-byte selection extends it: clicks on 5 and then 9 give 5..5,
// then 5..9. A third click on 2 finds two different ends and starts over with 2..2.
void DataView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_press_idx >= 0) {
        const qint64 idx = byte_index_at(event->position().toPoint());
        if (idx >= 0) {
            if (m_dragging) {
                m_selection_anchor = m_selection_start = m_press_idx;
                m_selection_end = idx;
            } else if (m_selection_anchor >= 0 && m_selection_start == m_selection_end) {
                m_selection_start = m_selection_anchor;
                m_selection_end = idx;
            } else {
                m_selection_anchor = m_selection_start = m_selection_end = idx;
            }
            emit_selection();
            update();
        }
        // The press ends even when released off the bytes; a dragged selection then keeps its last
        // end.
        m_press_idx = -1;
        m_dragging = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void DataView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy_selection();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DataView::wheelEvent(QWheelEvent *event)
{
    // Fine-grained wheels send parts of a 120-unit notch, so the remainder is carried over: three
    // deltas of 50 add up to 150, which scrolls one step and leaves 30.
    m_wheel_accum += event->angleDelta().y();
    const int steps = m_wheel_accum / 120; // truncates toward zero
    m_wheel_accum -= steps * 120;
    if (steps == 0) {
        // Accepted although nothing moved, or Qt would pass the event on to the parent widget.
        event->accept();
        return;
    }
    const int maximum = m_vscroll->maximum();
    const int target = std::max(0, std::min(m_vscroll->value() - steps * 3, maximum));
    // Reaching the end by wheel turns following on; any target short of it turns it off.
    set_autoscroll_internal(target >= maximum);
    m_vscroll->setValue(target);
    event->accept();
}

void DataView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = m_vscroll->sizeHint().width();
    {
        detail::FlagGuard guard(m_resizing);
        m_vscroll->setGeometry(width() - w, 0, w, height());
    }
    // New row width: lines are rebuilt once the resizing stops, and until
    // then neither painted nor extended.
    if (compute_bytes_per_row() != m_bytes_per_row)
        m_paint_suppressed = true;
    // Starting a running timer begins its 150 ms anew, so a steady stream of resizes keeps
    // postponing the rebuild.
    m_resize_timer->start(150);
}

void DataView::deferred_rebuild()
{
    if (m_paint_suppressed) {
        m_paint_suppressed = false;
        rebuild_lines();
    } else {
        // The row width is unchanged, so the lines still hold.
        update_scrollbar();
    }
    if (m_autoscroll)
        scroll_to_bottom();
    update();
}

void DataView::show_context_menu(const QPoint &pos)
{
    QMenu menu(this);
    // Read before exec() runs its own event loop; the entries keep this state while the menu is
    // open.
    const bool has_selection = m_selection_start >= 0;
    QAction *copy = menu.addAction(QStringLiteral("Copy selection"), this, &DataView::copy_selection);
    copy->setEnabled(has_selection);
    menu.addSeparator();
    QAction *clear = menu.addAction(QStringLiteral("Clear selection"), this, &DataView::clear_selection);
    clear->setEnabled(has_selection);
    menu.exec(mapToGlobal(pos));
}

} // namespace korvane
