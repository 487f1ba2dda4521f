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
#include <functional>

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

// A bridge of the listing that is a unit's: where it stands in the listing,
// its description, and its serial text when the walk read serials (with
// serialRead false when that read failed: each caller decides what a bridge
// it cannot name means to it).
struct ListedUnit {
    DWORD index = 0;
    QByteArray description;
    QByteArray serial;
    bool serialRead = true;
};

// What a walk of the listing reads of each unit's bridge: its description
// alone (every bridge's is read to tell units' apart), or its serial too.
enum class ListRead { Descriptions, Serials };

// The one walk of the listing: each bridge that is a unit's, in the
// listing's order, handed to `each` until it returns false. False when the
// listing could not be read (its count or a description): what was handed
// before is all that is known, and nothing after it is read.
bool walkUnits(FtDriver &ft, ListRead read, const std::function<bool(const ListedUnit &)> &each);

// The description of the first listed bridge that is a unit's; empty when
// none is listed or the list cannot be read.
QByteArray firstUnitDescription(FtDriver &ft);

// The bridges of the units listed now (units' descriptions, a serial to name
// them by, each once), or nullopt when the list cannot be read; with ports,
// the USB port of each bridge that has one.
std::optional<QList<QByteArray>> unitBridges(FtDriver &driver, QMap<QByteArray, QString> *ports = nullptr);

} // namespace units
