// The about page: the maker's links.
#include "Main.h"

#include <QColor>
#include <QLabel>

namespace {
// Opened as a bare host name, although the web label shows it with "http://".
const QString WebAddress = QStringLiteral("kestrelon.example");
const QString MailAddress = QStringLiteral("mailto:info@kestrelon.example?subject=KestrelonControl");

// The hot-tracked colour the links rest in, as the form gives them.
const QColor LinkRestColour(0, 102, 204);
const QColor LinkHoverColour(0, 0, 255);

// The labels take their font from a style sheet, which is applied again over
// setFont and setPalette whenever the label is polished anew; so the link's
// look is one more rule of its own style sheet, replaced at each change.
const QString LinkLookMarker = QStringLiteral("/* link look */");

void setLinkLook(QObject *sender, const QColor &colour, bool underline)
{
    auto *label = qobject_cast<QLabel *>(sender);
    if (label == nullptr)
        return;
    QString sheet = label->styleSheet();
    const qsizetype at = sheet.indexOf(LinkLookMarker);
    if (at >= 0)
        sheet.truncate(at);
    // Underline is added by a rule and removed by leaving it out: "none"
    // would also clear any other line the label's font has.
    sheet += LinkLookMarker + QStringLiteral(" QLabel { color: %1;%2 }")
                                  .arg(colour.name(), underline ? QStringLiteral(" text-decoration: underline;") : QString());
    label->setStyleSheet(sheet);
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
