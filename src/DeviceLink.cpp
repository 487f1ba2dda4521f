// The USB link, the command exchange and the detection of a plugged-in unit.
#include "Main.h"

#include "protocol/Command.h"
#include "platform/Units.h"

#include "protocol/Cp1251.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t DetectBufferSize = units::ListBufferSize;
} // namespace

bool TKestrelontest::OpenLink()
{
    FtDriver &ft = FPlatform.driver;
    // Once detection has identified a unit, the link opens that unit, not
    // whichever FTDI device happens to be listed first. Before that, the
    // first bridge that is a unit's: another FTDI bridge (a serial cable in
    // use by another program) is never opened, so never taken from it.
    // A window given one unit (--unit) opens that one alone.
    FT_STATUS opened = FT_DEVICE_NOT_FOUND;
    const QByteArray serial = FUnitSerial.isEmpty() ? FOnlyUnit : FUnitSerial;
    if (!serial.isEmpty()) {
        opened = ft.FT_OpenEx(serial.constData(), FT_OPEN_BY_SERIAL_NUMBER, &FLinkHandle);
    } else {
        const QByteArray description = units::firstUnitDescription(ft);
        if (description.isEmpty()) {
            if (FRecord)
                FRecord->linkFailed();
            return false;
        }
        opened = ft.FT_OpenEx(description.constData(), FT_OPEN_BY_DESCRIPTION, &FLinkHandle);
    }
    if (opened != FT_OK) {
        ExplainOpenFailure();
        if (FRecord)
            FRecord->linkFailed();
        return false;
    }
    const bool configured = ft.FT_SetBaudRate(FLinkHandle, 115200) == FT_OK &&
                            ft.FT_SetTimeouts(FLinkHandle, ReadTimeoutMs, 100) == FT_OK &&
                            ft.FT_SetDataCharacteristics(FLinkHandle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE) == FT_OK &&
                            ft.FT_SetFlowControl(FLinkHandle, FT_FLOW_NONE, 0, 0) == FT_OK &&
                            ft.FT_SetLatencyTimer(FLinkHandle, 1) == FT_OK;
    if (!configured)
        CloseLink();
    return configured;
}

FT_STATUS TKestrelontest::PurgeLink()
{
    return FPlatform.driver.FT_Purge(FLinkHandle, FT_PURGE_RX | FT_PURGE_TX);
}

FT_STATUS TKestrelontest::WriteCommand()
{
    DWORD written = 0;
    const FT_STATUS status = FPlatform.driver.FT_Write(FLinkHandle, FPendingCommand.constData(),
                                                       static_cast<DWORD>(FPendingCommand.size()), &written);
    FBytesDone = written;
    return status;
}

bool TKestrelontest::SendCommand(const QByteArray &text)
{
    FPendingCommand = text;
    // The command goes out even after a refused purge (it may still set the
    // unit's outputs), but what is left in the way of its reply is not known.
    const bool purged = PurgeLink() == FT_OK;
    return WriteCommand() == FT_OK && purged;
}

FT_STATUS TKestrelontest::ReadReply(char *buffer, DWORD count)
{
    DWORD received = 0;
    FT_STATUS status = FT_OK;
    // The read's wait is a wait of the handler: the window paints meanwhile.
    FGate.wait([&] {
        FPlatform.clock.block([&] { status = FPlatform.driver.FT_Read(FLinkHandle, buffer, count, &received); });
    });
    // A driver reporting more than was asked for is not believed; a refused
    // read brings nothing, whatever it left in the buffer.
    FBytesDone = status == FT_OK ? std::min(received, count) : 0;
    if (status != FT_OK)
        std::memset(buffer, 0, std::min(received, count));
    return status;
}

bool TKestrelontest::Exchange(const QByteArray &command, char *buffer, DWORD count, int pauseMs)
{
    if (!SendCommand(command)) {
        FBytesDone = 0;
        return false;
    }
    if (pauseMs > 0)
        Pause(pauseMs);
    return ReadReply(buffer, count) == FT_OK;
}

void TKestrelontest::ExplainOpenFailure()
{
    // Once per plug or unplug: a running test would repeat it every tick.
    const FtDriver::OpenFailure cause = FPlatform.driver.lastOpenFailure();
    if (FOpenFailureShown || cause == FtDriver::OpenFailure::None || cause == FtDriver::OpenFailure::Gone)
        return;
    FOpenFailureShown = true;
    switch (cause) {
    case FtDriver::OpenFailure::PermissionDenied:
        LogDebug(1, "Нет прав на устройство USB: установите правило udev 60-kestrelon-ftdi.rules "
                    "(его ставит пакет kestrelontest; вручную: sudo cp packaging/60-kestrelon-ftdi.rules "
                    "/etc/udev/rules.d/ && sudo udevadm control --reload-rules) и подключите прибор заново");
        break;
    case FtDriver::OpenFailure::Busy:
        LogDebug(1, "Устройство USB занято другой программой или драйвером: закройте программу, которая его "
                    "использует, и подключите прибор заново");
        break;
    default:
        LogDebug(1, "Не удалось открыть устройство USB (%s): подключите прибор заново",
                 FPlatform.driver.lastErrorText().c_str());
        break;
    }
}

bool TKestrelontest::CloseLink()
{
    const bool reset = FPlatform.driver.FT_ResetDevice(FLinkHandle) == FT_OK;
    return FPlatform.driver.FT_Close(FLinkHandle) == FT_OK && reset;
}

namespace {
constexpr int VersionAttempts = 15;
constexpr int VersionRetryPauseMs = 400;

} // namespace

void TKestrelontest::DetectDevice()
{
    const auto turn = FGate.take([this] { DetectDevice(); });
    if (!turn)
        return;
    // Every plug or unplug may bring another reason the link cannot open.
    FOpenFailureShown = false;
    // A listing that cannot be read whole tells nothing more: the next plug tries again.
    units::walkUnits(FPlatform.driver, units::ListRead::Serials, [this](const units::ListedUnit &unit) {
        // A bridge whose serial cannot be read is passed over: the next one may be the unit.
        if (unit.serialRead)
            DetectUnit(unit.serial);
        return true;
    });
}

void TKestrelontest::DetectUnit(const QByteArray &serialText)
{
    char buffer[DetectBufferSize];
    if (!FOnlyUnit.isEmpty() && serialText != FOnlyUnit)
        return;
    const long number = units::serialNumber(serialText.constData());
    SerPanel->setText(cp1251::decode(serialText));
    if (!units::knownSerial(number)) {
        LogDebug(1, "Неизвестный номер %ld", number);
        if (FRecord)
            FRecord->unitRefused(serialText);
        return;
    }
    LogDebug(1, "Серийный номер %ld", number);
    const bool sameUnit = serialText == FUnitSerial;
    FUnitSerial = serialText;
    bool versionRead = false;
    if (OpenLink()) {
        std::memset(buffer, 0, sizeof buffer);
        for (int attempt = 0; attempt < VersionAttempts; ++attempt) {
            if (Exchange(protocol::readVersion(), buffer, protocol::VersionLength) &&
                FBytesDone == protocol::VersionLength) {
                buffer[protocol::VersionLength] = '\0';
                versionRead = true;
                break;
            }
            Pause(VersionRetryPauseMs);
        }
        // A new unit whose version did not come whole shows none rather
        // than the previous unit's or fragments.
        if (versionRead || sameUnit)
            VerLabel->setText(cp1251::decode(protocol::replyText(buffer, protocol::VersionLength)));
        else
            VerLabel->clear();
        CloseLink();
        if (FRecord)
            FRecord->unitIdentified({serialText, number, VerLabel->text(), {}});
    } else {
        FPlatform.sound.beep(50, 50);
        // A serial that fills the listing's buffer may have been cut, and
        // then no bridge answers to it: say so, once per plug.
        if (serialText.size() == static_cast<qsizetype>(DetectBufferSize - 1) && !FOpenFailureShown &&
            FPlatform.driver.lastOpenFailure() == FtDriver::OpenFailure::Gone) {
            FOpenFailureShown = true;
            LogDebug(1, "Серийный номер моста USB длиннее %zu знаков: прибор не может быть открыт",
                     DetectBufferSize - 1);
        }
        if (!sameUnit)
            VerLabel->clear();
    }
    // Automatic start only starts: a running or suspended test stays as it is.
    if (AutoCheckBox->isChecked() && !WorkBox->isChecked())
        ProgramClick(nullptr);
}
