#pragma once
// Which FTDI bridges are units: a unit's bridge carries one of the units'
// USB descriptions. Any other bridge (an ordinary serial cable, say) is never
// opened by the tool.
#include "platform/FtDriver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <cstddef>

namespace units {

// The size of the buffer each listed text is read into.
constexpr std::size_t ListBufferSize = 64;

// Exactly one of the units' descriptions, byte for byte.
bool isUnitDescription(const char *description);

// A bridge's serial text as a unit number, by the atol rules: digits beyond
// the range of long saturate, which puts them outside the known range.
long serialNumber(const char *text);
// Whether a number is a unit's.
inline bool knownSerial(long number)
{
    return number >= 1 && number <= 99999;
}

// The description of the first listed bridge that is a unit's; empty when
// none is listed or the list cannot be read.
QByteArray firstUnitDescription(FtDriver &ft);

// The bridges of the units listed now (units' descriptions, a serial to name
// them by, each once), or nullopt when the list cannot be read; with ports,
// the USB port of each bridge that has one.
std::optional<QList<QByteArray>> unitBridges(FtDriver &driver, QMap<QByteArray, QString> *ports = nullptr);

} // namespace units
