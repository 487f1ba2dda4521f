// The USB link, the command exchange and the detection of a plugged-in unit.
#include "Main.h"

#include "protocol/Command.h"

#include <algorithm>

bool TKestrelontest::OpenLink()
{
    FtDriver &ft = FPlatform.driver;
    if (ft.FT_Open(0, &FLinkHandle) != FT_OK)
        return false;
    const bool configured = ft.FT_SetBaudRate(FLinkHandle, 115200) == FT_OK &&
                            ft.FT_SetTimeouts(FLinkHandle, 100, 100) == FT_OK &&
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

void TKestrelontest::SendCommand(const QByteArray &text)
{
    FPendingCommand = text;
    PurgeLink();
    WriteCommand();
}

FT_STATUS TKestrelontest::ReadReply(char *buffer, DWORD count)
{
    DWORD received = 0;
    const FT_STATUS status = FPlatform.driver.FT_Read(FLinkHandle, buffer, count, &received);
    // A driver reporting more than was asked for is not believed.
    FBytesDone = std::min(received, count);
    return status;
}

void TKestrelontest::CloseLink()
{
    FPlatform.driver.FT_ResetDevice(FLinkHandle);
    FPlatform.driver.FT_Close(FLinkHandle);
}

void TKestrelontest::DetectDevice()
{
}
