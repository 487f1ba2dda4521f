#include "widgets/TextFit.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <climits>

namespace textfit {
namespace {

const QString FilterName = QStringLiteral("textfit::ClippedTextTips");

// The room QLabel gives plain text: its contents less the margin, and less
// the indent a framed label keeps on the side(s) its text is aligned to.
QRect roomOf(const QLabel *label)
{
    const int margin = label->margin();
    QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin;
    if (indent > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

bool showsRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

class ClippedTextTips : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::ToolTip)
            return false;
        auto *label = qobject_cast<QLabel *>(watched);
        const QString tip = label ? toolTipFor(label) : QString();
        if (tip.isEmpty())
            return false; // the label's own tooltip, or its parent's
        QToolTip::showText(static_cast<QHelpEvent *>(e)->globalPos(), tip, label);
        return true;
    }
};

} // namespace

bool clipped(const QLabel *label)
{
    const QString text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull() || showsRichText(label))
        return false;
    const QRect room = roomOf(label);
    const QFontMetrics metrics = label->fontMetrics();
    // Measured by advance, as text is laid out: a glyph's ink reaching a
    // pixel into the margin cuts nothing off.
    int widest = 0;
    int lines = 0;
    if (label->wordWrap()) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        for (const QString &word : text.split(blanks, Qt::SkipEmptyParts))
            widest = qMax(widest, metrics.horizontalAdvance(word));
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, room.width(), SHRT_MAX), Qt::TextWordWrap, text);
        lines = (wrapped.height() + metrics.leading()) / metrics.lineSpacing();
    } else {
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            widest = qMax(widest, metrics.horizontalAdvance(line));
            ++lines;
        }
    }
    const int height = (lines - 1) * metrics.lineSpacing() + metrics.height();
    return widest > room.width() || (lines > 1 && height > room.height());
}

QString toolTipFor(const QLabel *label)
{
    if (!label->toolTip().isEmpty() || !clipped(label))
        return QString();
    // A tooltip guesses whether its text is markup: given as markup, with
    // the text escaped, it shows the text as written.
    return Qt::convertFromPlainText(label->text(), Qt::WhiteSpacePre);
}

void showClippedTexts(QWidget *root)
{
    if (root->findChild<QObject *>(FilterName, Qt::FindDirectChildrenOnly))
        return;
    auto *tips = new ClippedTextTips(root);
    tips->setObjectName(FilterName);
    if (auto *label = qobject_cast<QLabel *>(root))
        label->installEventFilter(tips);
    for (QLabel *label : root->findChildren<QLabel *>())
        label->installEventFilter(tips);
}

} // namespace textfit
