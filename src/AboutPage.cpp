// The about page: the maker's links.
#include "Main.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>

namespace {
// Opened as a bare host name, although the web label shows it with "http://".
const QString WebAddress = QStringLiteral("kestrelon.example");
const QString MailAddress = QStringLiteral("mailto:info@kestrelon.example?subject=KestrelonControl");

// The hot-tracked colour the links rest in, as the form gives them.
const QColor LinkRestColour(0, 102, 204);
const QColor LinkHoverColour(0, 0, 255);

// Colour and underline change, the rest of the label's font stays: a bold
// or italic link stays so.
void setLinkLook(QObject *sender, const QColor &colour, bool underline)
{
    auto *label = qobject_cast<QLabel *>(sender);
    if (label == nullptr)
        return;
    QPalette palette = label->palette();
    palette.setColor(label->foregroundRole(), colour);
    label->setPalette(palette);
    QFont font = label->font();
    font.setUnderline(underline);
    label->setFont(font);
}
} // namespace

void TKestrelontest::Image5Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Image5Click(Sender); });
    if (!turn)
        return;
    FPlatform.shell.openAddress(WebAddress);
}

void TKestrelontest::Label90Click(QObject *Sender)
{
    const auto turn = FGate.take([this, Sender] { Label90Click(Sender); });
    if (!turn)
        return;
    FPlatform.shell.openAddress(MailAddress);
}

void TKestrelontest::Label90MouseEnter(QObject *Sender)
{
    setLinkLook(Sender, LinkHoverColour, true);
}

void TKestrelontest::Label90MouseLeave(QObject *Sender)
{
    setLinkLook(Sender, LinkRestColour, false);
}
