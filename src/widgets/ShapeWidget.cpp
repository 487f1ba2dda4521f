/*
 * Paints a rectangle or a circle filled with a brush and outlined with a one-pixel pen. Each
 * setter stores its value and schedules a repaint, so properties may change in any order. Mouse
 * presses and context-menu requests go out as signals.
 */
#include "widgets/ShapeWidget.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

ShapeWidget::ShapeWidget(QWidget *parent)
    : QWidget(parent)
{
}

void ShapeWidget::setShape(Kind shape)
{
    shape_ = shape;
    update();
}

void ShapeWidget::setBrushColor(const QColor &color)
{
    brushColor_ = color;
    update();
}

void ShapeWidget::setBrushStyle(Qt::BrushStyle style)
{
    brushStyle_ = style;
    update();
}

void ShapeWidget::setPenColor(const QColor &color)
{
    penColor_ = color;
    update();
}

void ShapeWidget::setPenStyle(Qt::PenStyle style)
{
    penStyle_ = style;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Antialiasing only for the circle, so the rectangle's edges stay on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, shape_ == Circle);
    // A pattern brush paints only its lines; the parent shows through between them.
    painter.setBrush(QBrush(brushColor_, brushStyle_));

    QRectF box = rect();
    if (penStyle_ == Qt::NoPen) {
        painter.setPen(Qt::NoPen);
    } else {
        painter.setPen(QPen(penColor_, 1, penStyle_));
        // A one-pixel outline is centred on the path: half a pixel in keeps it whole and inside.
        box.adjust(0.5, 0.5, -0.5, -0.5);
    }

    if (shape_ == Circle) {
        // The largest circle that fits, centred in the box. In a 30×20 widget with a pen the box
        // shrinks to 29×19, so the side is 19.
        const qreal side = std::min(box.width(), box.height());
        QRectF circle(0, 0, side, side);
        circle.moveCenter(box.center());
        painter.drawEllipse(circle);
    } else {
        painter.drawRect(box);
    }
}

void ShapeWidget::mousePressEvent(QMouseEvent *event)
{
    // Accepted here so the press does not go on to the parent.
    event->accept();
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void ShapeWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // Starts as unhandled, so with no receiver, or one that leaves it false, the event is ignored
    // and passes to the parent.
    bool handled = false;
    emit contextPopup(event->pos(), &handled);
    event->setAccepted(handled);
}
