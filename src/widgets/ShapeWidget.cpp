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
    FShape = shape;
    update();
}

void ShapeWidget::setBrushColor(const QColor &color)
{
    FBrushColor = color;
    update();
}

void ShapeWidget::setBrushStyle(Qt::BrushStyle style)
{
    FBrushStyle = style;
    update();
}

void ShapeWidget::setPenColor(const QColor &color)
{
    FPenColor = color;
    update();
}

void ShapeWidget::setPenStyle(Qt::PenStyle style)
{
    FPenStyle = style;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, FShape == Circle);
    // A pattern brush paints only its lines; the parent shows through between them.
    painter.setBrush(QBrush(FBrushColor, FBrushStyle));

    QRectF box = rect();
    if (FPenStyle == Qt::NoPen) {
        painter.setPen(Qt::NoPen);
    } else {
        painter.setPen(QPen(FPenColor, 1, FPenStyle));
        // A one-pixel outline is centred on the path: half a pixel in keeps it whole and inside.
        box.adjust(0.5, 0.5, -0.5, -0.5);
    }

    if (FShape == Circle) {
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
    event->accept();
    emit mouseDown(event->button(), event->modifiers(), event->position().toPoint());
}

void ShapeWidget::contextMenuEvent(QContextMenuEvent *event)
{
    bool handled = false;
    emit contextPopup(event->pos(), &handled);
    event->setAccepted(handled);
}
