#pragma once
// The HTML the report's page and the summary's page share: text made safe as
// markup, numbers as the window shows them, the channels' captions.
#include <QString>
#include <QStringView>

namespace report::html {

// Everything from a record goes through here: it is text, never markup.
QString esc(QStringView s);
QString orDash(const QString &s);
// A number as short as it goes; volts keep a decimal, as the window shows them ("9.0").
QString num(double v, const QString &unit = {});
// " V" for "V", escaped; nothing for no unit.
QString unitText(const QString &unit);
// The window's own caption for a channel, its name beside it.
QString channelCaption(const QString &name);
// The same as plain text ("Напряжение питания supply"), escaped, for a chart's label.
QString channelCaptionText(const QString &name);

} // namespace report::html
