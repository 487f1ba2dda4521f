#pragma once

#include <QColor>
#include <QPoint>
#include <QWidget>

class QContextMenuEvent;
class QMouseEvent;
class QPaintEvent;

// A circle or rectangle with a fill and an outline that reports mouse presses:
// the lamps and colour bands of the main window.
class ShapeWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(Kind shape READ shape WRITE setShape)
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
    Q_PROPERTY(Qt::BrushStyle brushStyle READ brushStyle WRITE setBrushStyle)
    Q_PROPERTY(QColor penColor READ penColor WRITE setPenColor)
    Q_PROPERTY(Qt::PenStyle penStyle READ penStyle WRITE setPenStyle)

public:
    enum Kind { Rectangle, Circle };
    Q_ENUM(Kind)

    explicit ShapeWidget(QWidget *parent = nullptr);

    Kind shape() const { return shape_; }
    void setShape(Kind shape);
    QColor brushColor() const { return brushColor_; }
    void setBrushColor(const QColor &color);
    Qt::BrushStyle brushStyle() const { return brushStyle_; }
    void setBrushStyle(Qt::BrushStyle style);
    QColor penColor() const { return penColor_; }
    void setPenColor(const QColor &color);
    Qt::PenStyle penStyle() const { return penStyle_; }
    void setPenStyle(Qt::PenStyle style);

signals:
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos);
    // A receiver that sets *handled to true keeps the event from going on to the parent.
    void contextPopup(QPoint pos, bool *handled);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Kind shape_ = Rectangle;
    QColor brushColor_ = Qt::white;
    Qt::BrushStyle brushStyle_ = Qt::SolidPattern;
    QColor penColor_ = Qt::black;
    Qt::PenStyle penStyle_ = Qt::SolidLine;
};
