// The driver backends' own logic: listing into small buffers, the libftdi1
// backend's listing, open path and read path's pure parts, the wire trace and
// the simulated unit's profile.
#include "Fixture.h"
#include "platform/LibFtdiDriver.h"
#include "protocol/Command.h"
#include "protocol/ModemReplies.h"
#include "sim/UnitFirmware.h"

#include <QtTest>
#include <unistd.h>

// Registers the listing type with Qt's meta-type system, so the `_data` functions can add
// `Bridges` columns and `QFETCH` can read them back.
Q_DECLARE_METATYPE(std::vector<LibFtdiDriver::Bridge>)

class DriversTest : public QObject {
    Q_OBJECT
private slots:
    // Each slot with a `_data` partner runs once per row that partner adds; the others run once.
    void listingNeverOverrunsTheBuffer();
    void listingFlags();
    void openByText_data();
    void openByText();
    void statusBytesStripped_data();
    void statusBytesStripped();
    void remainingTime();
    void forwardingPassesEverythingOn();
    void usbListingKeptUntilDevicesChange();
    void usbOpenListsAgainOnce_data();
    void usbOpenListsAgainOnce();
    void usbOpensStartNoContextAfterTheFirst();
    void traceLine();
    void traceFileThatFails_data();
    void traceFileThatFails();
    void profileErrorsNameTheSpot_data();
    void profileErrorsNameTheSpot();
    void profileStagesAUnit();
    void profileMapsKeepEveryEntry_data();
    void profileMapsKeepEveryEntry();
    void modemSaysWhoItIs_data();
    void modemSaysWhoItIs();
    void identityDiffersByUnit();
    void scheduleBringsUnitsAndTakesThemAway();
    void scheduleSharedByProcesses_data();
    void scheduleSharedByProcesses();
};

// A description longer than the caller's buffer must be cut to fit and still end in a NUL. Nothing
// past the size the caller names may be written, even when the real array is larger.
void DriversTest::listingNeverOverrunsTheBuffer()
{
    Bench b(profileWith([](SimDeviceProfile &d) {
        d.description = QByteArray(100, 'D');
        d.serial = "12345";
    }));
    char buffer[80];
    // Filling the array with '#' first makes any byte written beyond the stated 64 show up in the
    // last comparison.
    std::memset(buffer, '#', sizeof buffer);
    // With `FT_LIST_BY_INDEX` the device index travels in the first pointer argument, so index 0
    // is passed as a null pointer cast to `void *`.
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, 64),
             FT_OK);
    // `QByteArray(buffer)` stops at the first NUL, so 63 'D's means byte 63 holds the terminator.
    // The 100-byte description was cut to 64 − 1 letters.
    QCOMPARE(QByteArray(buffer), QByteArray(63, 'D'));
    // Bytes 64 to 79 are still '#': the listing wrote nothing past the 64 bytes it was allowed.
    QCOMPARE(QByteArray(buffer + 64, 16), QByteArray(16, '#'));
}

void DriversTest::listingFlags()
{
    Bench b;
    // Preset to 99, so a call that reports `FT_OK` but leaves the count unwritten cannot pass as
    // one device.
    DWORD count = 99;
    QCOMPARE(b.sim.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 1u);
    char buffer[64];
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, 64),
             FT_OK);
    QCOMPARE(QByteArray(buffer), QByteArray("12345"));
    // The default bench has a single device, so index 1 lies one past the end.
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(1), buffer, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, 64),
             FT_DEVICE_NOT_FOUND);
    // `FT_LIST_BY_INDEX` alone is rejected: the call must also say whether it wants the serial
    // number or the description.
    QCOMPARE(b.sim.FT_ListDevices(reinterpret_cast<void *>(0), buffer, FT_LIST_BY_INDEX, 64), FT_INVALID_PARAMETER);
}

// Rows run against the three-device bench that `openByText` builds. Device 0 has its own
// description and serial "A1"; devices 1 and 2 have serials "777" and "888" and keep the profile's
// default description, which the rows match with "Kestrelon". A description shared by two devices
// opens the lower index.
void DriversTest::openByText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("status");
    // -1 also means no handle may stay open afterwards.
    QTest::addColumn<int>("opened"); // the device index held afterwards, -1: none
    QTest::newRow("by serial number") << QByteArray("888") << uint(FT_OPEN_BY_SERIAL_NUMBER) << uint(FT_OK) << 2;
    QTest::newRow("by description: the first of two listed") << QByteArray("Kestrelon")
                                                             << uint(FT_OPEN_BY_DESCRIPTION) << uint(FT_OK) << 1;
    QTest::newRow("by description of the first device") << QByteArray("FT232R USB UART")
                                                        << uint(FT_OPEN_BY_DESCRIPTION) << uint(FT_OK) << 0;
    QTest::newRow("description nobody has") << QByteArray("QUIET OWL") << uint(FT_OPEN_BY_DESCRIPTION)
                                            << uint(FT_DEVICE_NOT_FOUND) << -1;
    QTest::newRow("a serial number is no description") << QByteArray("777") << uint(FT_OPEN_BY_DESCRIPTION)
                                                       << uint(FT_DEVICE_NOT_FOUND) << -1;
    QTest::newRow("a description is no serial number") << QByteArray("Kestrelon") << uint(FT_OPEN_BY_SERIAL_NUMBER)
                                                       << uint(FT_DEVICE_NOT_FOUND) << -1;
    // Exactly one of the two open-by flags is accepted. Both together are invalid even though the
    // text would match a description.
    QTest::newRow("both flags at once") << QByteArray("Kestrelon")
                                        << uint(FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION)
                                        << uint(FT_INVALID_PARAMETER) << -1;
    QTest::newRow("no flag") << QByteArray("777") << 0u << uint(FT_INVALID_PARAMETER) << -1;
    // A listing flag mixed into the open flags makes the call invalid rather than being ignored.
    QTest::newRow("a listing flag") << QByteArray("Kestrelon") << uint(FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION)
                                    << uint(FT_INVALID_PARAMETER) << -1;
}

void DriversTest::openByText()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, flags);
    QFETCH(uint, status);
    QFETCH(int, opened);
    SimProfile p;
    p.devices.resize(3);
    p.devices[0].description = "FT232R USB UART";
    p.devices[0].serial = "A1";
    p.devices[1].serial = "777";
    p.devices[2].serial = "888";
    Bench b(p);
    FT_HANDLE h = nullptr;
    QCOMPARE(b.sim.FT_OpenEx(text.constData(), flags, &h), FT_STATUS(status));
    // A failed open must leave nothing held; a successful one holds exactly one handle.
    QCOMPARE(b.sim.openHandles(), opened < 0 ? 0 : 1);
    // The device held is the one a second open finds busy.
    for (int i = 0; i < 3; ++i) {
        FT_HANDLE other = nullptr;
        // The device opened by text is the only one whose plain open answers
        // `FT_DEVICE_NOT_OPENED`. Every other index opens here and is closed at once, so the count
        // of held handles stays as checked above.
        QCOMPARE(b.sim.FT_Open(i, &other) == FT_DEVICE_NOT_OPENED, i == opened);
        if (i != opened)
            b.sim.FT_Close(other);
    }
}

// In each packet of `packetSize` bytes taken from the bridge, the first two bytes are status and
// the rest is payload. In "two packets", 12 bytes in packets of 8 give 2 status bytes + "abcdef",
// then 2 status bytes + "gh", so "abcdefgh" remains.
void DriversTest::statusBytesStripped_data()
{
    QTest::addColumn<QByteArray>("transfer");
    QTest::addColumn<int>("packetSize");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("status only") << QByteArray("\x01\x60", 2) << 64 << QByteArray();
    QTest::newRow("one short packet") << QByteArray("\x01\x60OK", 4) << 64 << QByteArray("OK");
    QTest::newRow("two packets") << QByteArray("\x01\x60" "abcdef" "\x01\x60" "gh", 12) << 8 << QByteArray("abcdefgh");
    // With packets of 4, the second packet holds just one status byte, a cut pair with no payload
    // behind it. Only "ab" from the first packet survives.
    QTest::newRow("cut inside a status pair") << QByteArray("\x01\x60" "ab" "\x01", 5) << 4 << QByteArray("ab");
    QTest::newRow("empty") << QByteArray() << 64 << QByteArray();
}

void DriversTest::statusBytesStripped()
{
    QFETCH(QByteArray, transfer);
    QFETCH(int, packetSize);
    QFETCH(QByteArray, payload);
    // One byte more than the input keeps `data()` pointing at storage even for the empty transfer.
    // The stripped payload can never be longer than the transfer.
    std::vector<unsigned char> out(static_cast<std::size_t>(transfer.size()) + 1);
    const std::size_t n = ftdiread::stripStatusBytes(reinterpret_cast<const unsigned char *>(transfer.constData()),
                                                     static_cast<std::size_t>(transfer.size()),
                                                     static_cast<std::size_t>(packetSize), out.data());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out.data()), static_cast<int>(n)), payload);
}

void DriversTest::remainingTime()
{
    using namespace std::chrono;
    const steady_clock::time_point t0{};
    QCOMPARE(ftdiread::remainingMs(t0, t0 + milliseconds(100)), 100);
    // 99.1 ms have passed of a 100 ms deadline: the 0.9 ms left rounds up to 1, so a wait does not
    // give up before the deadline.
    QCOMPARE(ftdiread::remainingMs(t0 + microseconds(99100), t0 + milliseconds(100)), 1); // rounded up, never 0 early
    QCOMPARE(ftdiread::remainingMs(t0 + milliseconds(100), t0 + milliseconds(100)), 0);
    // Past the deadline the result stays at 0 and never turns negative: 150 ms against 100 gives
    // 0.
    QCOMPARE(ftdiread::remainingMs(t0 + milliseconds(150), t0 + milliseconds(100)), 0);
}

// The wrapper must hand every call and every query about the last failure on to the driver it
// wraps. Device 0 is set to refuse as busy, and the failure kind and error text read through the
// wrapper must equal the simulated driver's own.
void DriversTest::forwardingPassesEverythingOn()
{
    // What FtDriver answers from a backend's own list, asked of the wrapper.
    struct Wrapper : ForwardingDriver {
        using ForwardingDriver::ForwardingDriver;
        using ForwardingDriver::listDevices;
    };
    Bench b;
    b.sim.refuseOpen(0, FtDriver::OpenFailure::Busy);
    Wrapper w(b.sim);
    std::vector<FtDeviceInfo> listed;
    QVERIFY(w.listDevices(listed));
    QCOMPARE(listed.size(), std::size_t(1));
    QCOMPARE(listed[0].serialNumber, std::string("12345"));
    DWORD count = 0;
    QCOMPARE(w.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, 1u);
    FT_HANDLE h = nullptr;
    QCOMPARE(w.FT_Open(0, &h), FT_DEVICE_NOT_OPENED);
    QCOMPARE(w.lastOpenFailure(), FtDriver::OpenFailure::Busy);
    QCOMPARE(w.lastErrorText(), b.sim.lastErrorText());
}

namespace {
using Bridges = std::vector<LibFtdiDriver::Bridge>;

// A bridge no USB bus has: libusb finds nothing there, so every open fails
// after the listing and libusb have been asked.
LibFtdiDriver::Bridge unitAt(int address, const char *serial = "777")
{
    // The two empty braces leave the third field of the device info at its default; only
    // description and serial are staged.
    LibFtdiDriver::Bridge b;
    b.info = {"Kestrelon", serial, {}};
    b.bus = 255;
    b.address = address;
    // The path only needs to be distinct per address: address 7 gives
    // "/sys/devices/nowhere/255-7".
    b.syspath = "/sys/devices/nowhere/255-" + std::to_string(address);
    return b;
}

// The listings a backend gets in turn, the last one from then on.
struct Staged {
    // Listings are handed out in order, one per call of the lister.
    std::vector<Bridges> listings;
    int taken = 0;
    LibFtdiDriver::Lister lister()
    {
        // The lambda captures `this`, so a `Staged` must outlive every driver built from its
        // lister. The error-text argument is never set, and the lister always reports success.
        return [this](Bridges &out, std::string &) {
            // The index is clamped to the last listing. With two listings, calls 0 and 1 get
            // listings[0] and listings[1], and every later call gets listings[1] again. Listings
            // appended later are picked up, because the index is computed on each call.
            out = listings[static_cast<std::size_t>(std::min<int>(taken++, int(listings.size()) - 1))];
            return true;
        };
    }
};

// Each failed open says so in exactly one line of the log.
void expectOneFailureLine()
{
    const QRegularExpression line(QStringLiteral("^ftdi: cannot open "));
    // `ignoreMessage` swallows one matching warning and fails the test if none comes.
    // `failOnWarning` turns any further match into a failure, so exactly one line is allowed.
    QTest::ignoreMessage(QtWarningMsg, line);
    QTest::failOnWarning(line);
}
} // namespace

// The first listing is cached: three rounds of two listing calls cost one call of the lister. Only
// `devicesChanged` makes the next call list again, and then it sees the second staged listing.
void DriversTest::usbListingKeptUntilDevicesChange()
{
    Staged staged{{{unitAt(1)}, {unitAt(1), unitAt(2, "888")}}};
    LibFtdiDriver ft(staged.lister());
    DWORD count = 0;
    char serial[16];
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
        QCOMPARE(ft.FT_ListDevices(reinterpret_cast<void *>(0), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER,
                                   sizeof serial),
                 FT_OK);
    }
    // The count still comes from the first staged listing, although the lister already holds a
    // two-bridge listing.
    QCOMPARE(count, 1u);
    QCOMPARE(ft.costs().listings, 1);
    ft.devicesChanged();
    QCOMPARE(ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(ft.FT_ListDevices(reinterpret_cast<void *>(1), serial, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER,
                               sizeof serial),
             FT_OK);
    // After the change the second listing is used: two bridges, and index 1 carries serial "888".
    QCOMPARE(count, 2u);
    QCOMPARE(QByteArray(serial), QByteArray("888"));
    QCOMPARE(ft.costs().listings, 2);
    QCOMPARE(ft.costs().usbContexts, 0); // listing asks nothing of libusb
}

// Every open of "777" fails, because no bus 255 exists. The rows differ in how the failure is
// explained once the open has listed again. The text names the place last tried (address 7 or 8),
// says the serial has left the listing, or says it was never listed. In the last case it counts
// the bridges in the new listing, which here is one.
void DriversTest::usbOpenListsAgainOnce_data()
{
    QTest::addColumn<Bridges>("kept"); // the listing the open starts from
    QTest::addColumn<Bridges>("now");  // what listing again shows
    QTest::addColumn<QString>("said"); // how the failure is logged, after the bridge tried
    QTest::newRow("listed, libusb finds nothing there: no second try")
        << Bridges{unitAt(7)} << Bridges{unitAt(7)}
        << QStringLiteral("FTDI device on bus 255 address 7 serial \"777\": gone, not found by libusb");
    QTest::newRow("plugged in before the watcher said so: tried once listed")
        << Bridges{} << Bridges{unitAt(7)}
        << QStringLiteral("FTDI device on bus 255 address 7 serial \"777\": gone, not found by libusb");
    QTest::newRow("plugged in again elsewhere: the new place tried")
        << Bridges{unitAt(7)} << Bridges{unitAt(8)}
        << QStringLiteral("FTDI device on bus 255 address 8 serial \"777\": gone, not found by libusb");
    QTest::newRow("pulled out before the watcher said so")
        << Bridges{unitAt(7)} << Bridges{unitAt(9, "888")}
        << QStringLiteral("FTDI device on bus 255 address 7 serial \"777\": gone, no longer listed");
    QTest::newRow("listed nowhere")
        << Bridges{} << Bridges{unitAt(9, "888")}
        << QStringLiteral("FTDI device with serial \"777\": not listed (1 FTDI bridge listed)");
}

void DriversTest::usbOpenListsAgainOnce()
{
    QFETCH(Bridges, kept);
    QFETCH(Bridges, now);
    QFETCH(QString, said);
    Staged staged{{kept, now}};
    LibFtdiDriver ft(staged.lister());
    DWORD count = 0;
    // The open starts from the listing cached by this call, which is the first staged one.
    QCOMPARE(ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    QCOMPARE(count, DWORD(kept.size()));

    expectOneFailureLine();
    FT_HANDLE h = nullptr;
    QCOMPARE(ft.FT_OpenEx("777", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);
    QCOMPARE(ft.lastOpenFailure(), FtDriver::OpenFailure::Gone);
    QVERIFY2(QString::fromStdString(ft.lastErrorText()).startsWith(said), ft.lastErrorText().c_str());
    // Two calls of the lister: the listing above and the single listing again inside the failed
    // open.
    QCOMPARE(ft.costs().listings, 2);
    // The listing taken again is the one kept from then on.
    QCOMPARE(ft.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    // The count now matches the newer listing without another call of the lister, so the open's
    // fresh listing replaced the cached one.
    QCOMPARE(count, DWORD(now.size()));
    QCOMPARE(ft.costs().listings, 2);
}

void DriversTest::usbOpensStartNoContextAfterTheFirst()
{
    Staged staged{{{unitAt(7)}}};
    LibFtdiDriver ft(staged.lister());
    const auto open = [&] {
        // Set up again before each open, so every open in this test must log its failure in
        // exactly one line.
        expectOneFailureLine();
        FT_HANDLE h = nullptr;
        return ft.FT_OpenEx("777", FT_OPEN_BY_SERIAL_NUMBER, &h);
    };
    QCOMPARE(open(), FT_DEVICE_NOT_FOUND);
    // The first open lists, starts the backend's libusb context and a libftdi
    // context (which starts one of its own, ended at once), and lists again
    // for its failure.
    QCOMPARE(ft.costs().listings, 2);
    QCOMPARE(ft.costs().usbContexts, 2);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(open(), FT_DEVICE_NOT_FOUND);
        QCOMPARE(ft.costs().usbContexts, 2);
    }
    // The later opens start no context but still list once each to explain their failure: 2 + 3 =
    // 5.
    QCOMPARE(ft.costs().listings, 2 + 3); // one listing each, for the failure
    // A plug that changes nothing listed: libusb's context serves on.
    ft.devicesChanged();
    QCOMPARE(open(), FT_DEVICE_NOT_FOUND);
    QCOMPARE(ft.costs().usbContexts, 2);
    // A bridge listed anew: libusb's context is started again, once.
    staged.listings.push_back({unitAt(7), unitAt(8, "888")});
    ft.devicesChanged();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(open(), FT_DEVICE_NOT_FOUND);
        QCOMPARE(ft.costs().usbContexts, 3);
    }
}

void DriversTest::traceLine()
{
    // Each trace line holds the call's number, its name, its argument text, the data in quotes,
    // then "->" and the status name.
    DriverCall write{1234, "FT_Write", "h1 20 written=20", QByteArray("GSMCOMMAND=100,AT\r;$"), FT_OK};
    QCOMPARE(TracingDriver::format(write), QByteArray("1234 FT_Write h1 20 written=20 \"GSMCOMMAND=100,AT\\r;$\" -> FT_OK"));
    DriverCall read{7, "FT_Read", "h1 127 got=3", QByteArray("\"\x98\n", 3), FT_IO_ERROR};
    // The data is escaped so a trace line stays one line: a quote becomes \", the newline \n, and
    // a byte outside printable ASCII is written as \x and two hex digits, as 0x98 shows.
    QCOMPARE(TracingDriver::format(read), QByteArray("7 FT_Read h1 127 got=3 \"\\\"\\x98\\n\" -> FT_IO_ERROR"));
}

namespace {
// What run writes to standard error.
QByteArray standardErrorOf(const std::function<void()> &run)
{
    QTemporaryFile out;
    if (!out.open())
        return "cannot capture standard error";
    // Flushing before the switch keeps output buffered earlier from landing in the capture file.
    std::fflush(stderr);
    // Descriptor 2 is duplicated so it can be put back afterwards. `dup2` then points standard
    // error at the temporary file.
    const int saved = ::dup(2);
    ::dup2(out.handle(), 2);
    run();
    // Flushing before restoring makes sure everything `run` wrote reaches the file and not the
    // terminal.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The writes left the file position at the end, so it is rewound before reading.
    out.seek(0);
    return out.readAll();
}
} // namespace

void DriversTest::traceFileThatFails_data()
{
    QTest::addColumn<QString>("path"); // empty: a new file
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("a file that takes the trace: no report") << QString() << QByteArray();
    // Writing to /dev/full fails with ENOSPC. Six calls that each try to trace must still produce
    // this report once.
    QTest::newRow("a full disk: reported once")
        << QStringLiteral("/dev/full")
        << QByteArray("kestrelontest: cannot write the trace to /dev/full: No space left on device\n");
}

void DriversTest::traceFileThatFails()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, report);
    QTemporaryDir dir;
    const QString file = path.isEmpty() ? dir.filePath(QStringLiteral("trace")) : path;
    // Opening /dev/full succeeds; only writes to it fail, so creating the trace must not fail in
    // either row.
    const auto trace = TraceFile::create(file);
    QVERIFY(trace);
    // `b` is declared after `trace`, so it is destroyed first and the driver never outlives the
    // trace file it was given as a raw pointer.
    Bench b;
    b.driver.setTraceFile(trace.get());
    FT_HANDLE h = nullptr;
    const QByteArray said = standardErrorOf([&] {
        for (int i = 0; i < 3; ++i) {
            // A failing `QCOMPARE` returns only from the lambda, so standard error is still
            // restored before the test reports the failure.
            QCOMPARE(b.driver.FT_Open(0, &h), FT_OK);
            QCOMPARE(b.driver.FT_Close(h), FT_OK);
        }
    });
    QCOMPARE(said, report);
    // The calls go on, recorded as ever.
    QCOMPARE(b.names(), (QByteArrayList{"FT_Open", "FT_Close", "FT_Open", "FT_Close", "FT_Open", "FT_Close"}));
    if (path.isEmpty()) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // One trace line per call: three opens and three closes.
        QCOMPARE(written.readAll().count('\n'), 6);
    }
}

// Each row gives only the start of the message. The test needs the message to begin with that text
// and to hold no line break.
void DriversTest::profileErrorsNameTheSpot_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("broken JSON gives line and column") << QByteArray("{\n  \"devices\": [\n    {,}\n  ]\n}")
                                                        << QStringLiteral("line 3, column ");
    QTest::newRow("wrong type names the field") << QByteArray("{\"devices\": [{\"openable\": \"yes\"}]}")
                                                << QStringLiteral("devices[0].openable: expected true or false");
    QTest::newRow("no devices array") << QByteArray("{}")
                                      << QStringLiteral("the profile must be an object with a \"devices\" array");
    QTest::newRow("text with no Windows-1251 byte: its code point")
        << QByteArray("{\"devices\": [{\"serial\": \"12\xe6\xbc\xa2\"}]}")
        << QStringLiteral("devices[0].serial: character U+6F22 has no Windows-1251 byte");
    QTest::newRow("bidirectional control: its code point, not itself")
        << QByteArray(R"({"devices": [{"description": "Kestrelon\u202e"}]})")
        << QStringLiteral("devices[0].description: character U+202E has no Windows-1251 byte");
    // The escaped pair counts as one character, and its full code point is named rather than
    // either half.
    QTest::newRow("surrogate pair: one character") << QByteArray(R"({"devices": [{"version": "\ud83d\ude00"}]})")
                                                   << QStringLiteral("devices[0].version: character U+1F600 has no "
                                                                     "Windows-1251 byte");
    // 40 is outside 0 to 31 and is not 99, so the list is rejected on its second entry.
    QTest::newRow("rssi out of range") << QByteArray(R"({"devices": [{"modem": {"rssi": [20, 40]}}]})")
                                       << QStringLiteral("devices[0].modem.rssi: expected a whole rssi from 0 to 31, or 99");
    QTest::newRow("rssi list empty") << QByteArray(R"({"devices": [{"modem": {"rssi": []}}]})")
                                     << QStringLiteral("devices[0].modem.rssi: expected an rssi or a list");
    QTest::newRow("registration out of range") << QByteArray("{\"devices\": [{\"modem\": {\"registration\": 9}}]}")
                                               << QStringLiteral("devices[0].modem.registration");
    // 1e300 is a valid JSON number but fits no integer type, so the message says it is not a whole
    // number rather than accepting it rounded.
    QTest::newRow("number beyond every integer") << QByteArray("{\"devices\": [{\"replyDelayMs\": 1e300}]}")
                                                 << QStringLiteral("devices[0].replyDelayMs: expected a whole number");
    QTest::newRow("reading beyond 32 bits") << QByteArray("{\"devices\": [{\"readings\": {\"supply\": -1e300}}]}")
                                            << QStringLiteral("devices[0].readings.supply");
    QTest::newRow("command with no Windows-1251 byte")
        << QByteArray("{\"devices\": [{\"smsAnswers\": {\"\xe6\xbc\xa2\": \"x\"}}]}")
        << QStringLiteral(R"(devices[0].smsAnswers["\u6f22"]: character U+6F22 has no Windows-1251 byte)");
    QTest::newRow("unknown key of a device") << QByteArray(R"({"devices": [{"serail": "777"}]})")
                                             << QStringLiteral("devices[0].serail: unknown key");
    QTest::newRow("unknown key at the top") << QByteArray(R"({"devices": [], "device": []})")
                                            << QStringLiteral("device: unknown key");
    QTest::newRow("unknown reading") << QByteArray(R"({"devices": [{"readings": {"supply": 1, "suply": 2}}]})")
                                     << QStringLiteral("devices[0].readings.suply: unknown key");
    QTest::newRow("unknown modem key") << QByteArray(R"({"devices": [{}, {"modem": {"sim": false}}]})")
                                       << QStringLiteral("devices[1].modem.sim: unknown key");
    QTest::newRow("unknown key with a line break: escaped, one line")
        << QByteArray(R"({"devices": [{"se\nrial": "777"}]})")
        << QStringLiteral(R"(devices[0]["se\u000arial"]: unknown key)");
    QTest::newRow("readings as a list") << QByteArray(R"({"devices": [{"readings": [1, 2, 3]}]})")
                                        << QStringLiteral("devices[0].readings: expected an object");
    QTest::newRow("modem as a number") << QByteArray(R"({"devices": [{"modem": 5}]})")
                                       << QStringLiteral("devices[0].modem: expected an object");
    QTest::newRow("duplicate modem line")
        << QByteArray(R"({"devices": [{}, {"modem": {"answers": {"AT": "\r\nOK\r\n", "AT": "\r\nERROR\r\n"}}}]})")
        << QStringLiteral(R"(devices[1].modem.answers: duplicate key "AT")");
    QTest::newRow("duplicate written once plain, once escaped")
        << QByteArray(R"({"devices": [{"serial": "1", "s\u0065rial": "2"}]})")
        << QStringLiteral(R"(devices[0]: duplicate key "serial")");
    QTest::newRow("duplicate devices at the top") << QByteArray(R"({"devices": [], "devices": [{}]})")
                                                  << QStringLiteral(R"(top level: duplicate key "devices")");
    // The three leading bytes are the UTF-8 byte order mark. It must be skipped before the
    // duplicate check, not make the check give up.
    QTest::newRow("byte order mark hides no duplicate")
        << QByteArray("\xef\xbb\xbf{\"devices\": [{\"pin\": 1, \"pin\": 2}]}")
        << QStringLiteral(R"(devices[0]: duplicate key "pin")");
    QTest::newRow("lone high surrogate") << QByteArray(R"({"devices": [{"serial": "12\ud800"}]})")
                                         << QStringLiteral("devices[0].serial: lone surrogate U+D800");
    QTest::newRow("high surrogate before a letter") << QByteArray(R"({"devices": [{"version": "\ud800A"}]})")
                                                    << QStringLiteral("devices[0].version: lone surrogate U+D800");
    QTest::newRow("lone low surrogate in a staged reply")
        << QByteArray(R"({"devices": [{"replies": {"ADD_TEST$": "x\udc00"}}]})")
        << QStringLiteral(R"(devices[0].replies["ADD_TEST$"]: lone surrogate U+DC00)");
    QTest::newRow("schedule as an object") << QByteArray(R"({"devices": [{"plugged": {"in": 1}}]})")
                                           << QStringLiteral("devices[0].plugged: expected a list of spans");
    QTest::newRow("span without its arrival") << QByteArray(R"({"devices": [{"plugged": [{"out": 3}]}]})")
                                              << QStringLiteral(R"(devices[0].plugged[0]: "in" is missing)");
    QTest::newRow("span that leaves as it comes") << QByteArray(R"({"devices": [{"plugged": [{"in": 5, "out": 5}]}]})")
                                                  << QStringLiteral(R"(devices[0].plugged[0].out: must come after "in")");
    // Spans must be in order and must not overlap: the second span begins at 5, inside the first
    // span, which ends at 10.
    QTest::newRow("spans overlapping")
        << QByteArray(R"({"devices": [{"plugged": [{"in": 0, "out": 10}, {"in": 5}]}]})")
        << QStringLiteral("devices[0].plugged[1]: begins before the span ahead of it ends");
    // A span without "out" lasts forever, so any span after it overlaps.
    QTest::newRow("span after one that never ends") << QByteArray(R"({"devices": [{"plugged": [{"in": 0}, {"in": 5}]}]})")
                                                    << QStringLiteral("devices[0].plugged[1]: begins before the span "
                                                                      "ahead of it ends");
    // Times are seconds from the bench's start, at most one day. A negative time and a text that
    // only looks numeric both fail the same range message.
    QTest::newRow("arrival before the bench starts") << QByteArray(R"({"devices": [{"plugged": [{"in": -1}]}]})")
                                                     << QStringLiteral("devices[0].plugged[0].in: expected seconds from 0 "
                                                                       "to 86400");
    QTest::newRow("arrival as a text") << QByteArray(R"({"devices": [{"plugged": [{"in": "2"}]}]})")
                                       << QStringLiteral("devices[0].plugged[0].in: expected seconds from 0 to 86400");
    QTest::newRow("unknown key in a span") << QByteArray(R"({"devices": [{"plugged": [{"in": 0, "until": 4}]}]})")
                                           << QStringLiteral("devices[0].plugged[0].until: unknown key");
    QTest::newRow("lone surrogate in a key") << QByteArray(R"({"devices": [{"smsAnswers": {"\ud800": "x"}}]})")
                                             << QStringLiteral(R"(devices[0].smsAnswers: lone surrogate U+D800 in )"
                                                               R"(the key "\ud800")");
}

// `fromJson` returns nothing on error and fills the message.
void DriversTest::profileErrorsNameTheSpot()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QString message;
    QVERIFY(!SimProfile::fromJson(json, &message));
    QVERIFY2(message.startsWith(error), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1Char('\n')), qPrintable(message));
}

void DriversTest::profileStagesAUnit()
{
    QString message;
    const auto p = SimProfile::fromJson(R"({"devices": [
        {"description": "QUIET OWL", "serial": "777", "version": "ВЕРСИЯ 2.0",
         "readings": {"supply": 512, "in34": 10}, "modem": {"simInserted": false}},
        {"description": "FT232R USB UART", "openable": false}]})",
                                        &message);
    QVERIFY2(p, qPrintable(message));
    QCOMPARE(p->devices.size(), std::size_t(2));
    QCOMPARE(p->devices[0].description, QByteArray("QUIET OWL"));
    // Text is kept as Windows-1251 bytes, one byte per letter: the six Cyrillic letters of the
    // version become the six bytes shown, followed by " 2.0".
    QCOMPARE(p->devices[0].version, QByteArray("\xC2\xC5\xD0\xD1\xC8\xDF 2.0"));
    // Readings are optional: `supply` was given and holds 512, while `ain1` was never set and
    // stays empty.
    QCOMPARE(*p->devices[0].readings.supply, 512);
    QVERIFY(!p->devices[0].readings.ain1);
    QVERIFY(!p->devices[0].modem.simInserted);
    QVERIFY(!p->devices[1].openable);
}

namespace {

// The modem's answer to one line, the unit powered on and its key pressed at 0.
QByteArray modemAnswer(UnitFirmware &unit, const QByteArray &line, std::int64_t atMs)
{
    // Any line without a reply gives an empty array, which the reply parsers then report as
    // faulty.
    const auto reply = unit.handle(*protocol::envelope(100, line), atMs);
    return reply ? reply->bytes : QByteArray();
}

UnitFirmware poweredUnit(const QByteArray &profileJson)
{
    QString message;
    const auto p = SimProfile::fromJson(profileJson, &message);
    // A profile that does not parse stops the whole test run, because these helpers have no way to
    // fail a single test.
    if (!p)
        qFatal("%s", qPrintable(message));
    UnitFirmware unit(p->devices.at(0));
    // These two lines go before any modem line, both at time 0: `modemAnswer`'s existing comment
    // takes the unit as powered on with its key pressed at 0.
    unit.handle("WORKGSM=1;$", 0);
    unit.handle("TOGLEBUTTON;$", 0);
    return unit;
}

} // namespace

void DriversTest::modemSaysWhoItIs_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("atMs");
    // Rows that expect a failure give the text `faultText` reports for it. The texts carry the CME
    // error number, because `AT+CMEE=1` is sent first.
    QTest::addColumn<QString>("read"); // the value, or what is wrong with it

    const QByteArray plain = R"({"devices": [{"serial": "12345"}]})";
    QTest::newRow("IMEI made from the serial") << plain << QByteArray("AT+CGSN") << 0 << "356938030123450";
    QTest::newRow("ICCID made from the serial") << plain << QByteArray("AT+CCID") << 0 << "89701990000000123454";
    QTest::newRow("model") << plain << QByteArray("AT+CGMM") << 0 << "GL865-DUAL V3";
    QTest::newRow("revision") << plain << QByteArray("AT+CGMR") << 0 << "16.01.150";
    // The default profile's SIM still wants its PIN, so the IMSI query answers with CME error 11.
    // An empty pin, as in the next row, lets the IMSI through.
    QTest::newRow("IMSI waits for the PIN") << plain << QByteArray("AT+CIMI") << 0
                                            << "модем ответил ошибкой: AT+CIMI +CME ERROR: 11";
    QTest::newRow("IMSI of a SIM without a PIN")
        << QByteArray(R"({"devices": [{"serial": "12345", "modem": {"pin": "", "imsi": "250011234567890"}}]})")
        << QByteArray("AT+CIMI") << 0 << "250011234567890";
    QTest::newRow("staged IMEI with a wrong check digit")
        << QByteArray(R"({"devices": [{"modem": {"imei": "490154203237519"}}]})") << QByteArray("AT+CGSN") << 0
        << "неверная контрольная цифра: 490154203237519";
    QTest::newRow("no SIM") << QByteArray(R"({"devices": [{"modem": {"simInserted": false}}]})")
                            << QByteArray("AT+CCID") << 0 << "SIM-карта не вставлена: AT+CCID +CME ERROR: 10";
    QTest::newRow("signal fixed") << plain << QByteArray("AT+CSQ") << 0 << "20";
    QTest::newRow("signal unknown") << QByteArray(R"({"devices": [{"modem": {"rssi": 99}}]})") << QByteArray("AT+CSQ")
                                    << 5000 << "99";
    QTest::newRow("weak antenna") << QByteArray(R"({"devices": [{"modem": {"rssi": 5}}]})") << QByteArray("AT+CSQ")
                                  << 0 << "5";
    const QByteArray fading = R"({"devices": [{"modem": {"rssi": [25, 12, 5]}}]})";
    // A list of rssi values changes once a second from time 0: 999 ms still gives 25, 1000 ms
    // gives 12, and after the list runs out the last value, 5, holds.
    QTest::newRow("signal over time, first second") << fading << QByteArray("AT+CSQ") << 999 << "25";
    QTest::newRow("signal over time, second second") << fading << QByteArray("AT+CSQ") << 1000 << "12";
    QTest::newRow("signal over time, the last one kept") << fading << QByteArray("AT+CSQ") << 60000 << "5";
}

void DriversTest::modemSaysWhoItIs()
{
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, line);
    QFETCH(int, atMs);
    QFETCH(QString, read);
    UnitFirmware unit = poweredUnit(profile);
    // Numbered errors, as the PIN status check asks for them.
    modemAnswer(unit, "AT+CMEE=1", 0);
    const QByteArray reply = modemAnswer(unit, line, atMs);
    modemreply::Value v;
    if (line == "AT+CGSN")
        v = modemreply::imei(reply);
    else if (line == "AT+CCID")
        v = modemreply::iccid(reply);
    else if (line == "AT+CIMI")
        v = modemreply::imsi(reply);
    else if (line == "AT+CGMM")
        v = modemreply::model(reply);
    else if (line == "AT+CGMR")
        v = modemreply::revision(reply);
    else
        v = modemreply::signal(reply).reply;
    // `faultText` gives the read value when it is good and the failure text otherwise, so one
    // column covers both kinds of row.
    QCOMPARE(modemreply::faultText(v), read);
}

void DriversTest::identityDiffersByUnit()
{
    // Units of one simulated bench never share an IMEI or an ICCID.
    UnitFirmware a = poweredUnit(R"({"devices": [{"serial": "12345"}]})");
    UnitFirmware b = poweredUnit(R"({"devices": [{"serial": "12346"}]})");
    const auto imeiA = modemreply::imei(modemAnswer(a, "AT+CGSN", 0));
    const auto imeiB = modemreply::imei(modemAnswer(b, "AT+CGSN", 0));
    QVERIFY(imeiA.ok() && imeiB.ok());
    QVERIFY(imeiA.value != imeiB.value);
    const auto iccidA = modemreply::iccid(modemAnswer(a, "AT+CCID", 0));
    const auto iccidB = modemreply::iccid(modemAnswer(b, "AT+CCID", 0));
    QVERIFY(iccidA.ok() && iccidB.ok());
    QVERIFY(iccidA.value != iccidB.value);
}

void DriversTest::profileMapsKeepEveryEntry_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    // A key written in Cyrillic is stored under its Windows-1251 bytes, and so is its answer:
    // "ВЕРСИЯ" is looked up as six bytes.
    QTest::newRow("Russian SMS command")
        << QByteArray(R"({"devices": [{"smsAnswers": {"ВЕРСИЯ": "Версия 1.07"}}]})")
        << QByteArray("\xC2\xC5\xD0\xD1\xC8\xDF") << QByteArray("\xC2\xE5\xF0\xF1\xE8\xFF 1.07");
    QTest::newRow("zero byte inside a modem line")
        << QByteArray(R"({"devices": [{"modem": {"answers": {"AT+\u0001\u0000REG?": "\r\nOK\r\n"}}}]})")
        << QByteArray("AT+\x01\x00REG?", 9) << QByteArray("\r\nOK\r\n");
}

void DriversTest::profileMapsKeepEveryEntry()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QString message;
    const auto p = SimProfile::fromJson(json, &message);
    QVERIFY2(p, qPrintable(message));
    const SimDeviceProfile &d = p->devices[0];
    // A command is looked up first among the modem's answers and otherwise among the SMS answers,
    // so each row can stage either kind.
    const QMap<QByteArray, QByteArray> staged = d.modem.answers.contains(command) ? d.modem.answers : d.smsAnswers;
    QVERIFY(staged.contains(command));
    QCOMPARE(staged.value(command), answer);
}

namespace {
// Device "111" is plugged for the whole run. "222" is plugged from 1 s to 3 s and again from 5.5 s
// on, with no end.
SimProfile scheduledBench()
{
    QString message;
    const auto p = SimProfile::fromJson(R"({"devices": [{"serial": "111"},
        {"serial": "222", "plugged": [{"in": 1, "out": 3}, {"in": 5.5}]}]})",
                                        &message);
    if (!p)
        qFatal("%s", qPrintable(message));
    return *p;
}

DWORD listed(SimulatedDriver &sim)
{
    DWORD count = 0;
    // 99 on a failed call, so a failure can never equal an expected count of 1 or 2.
    return sim.FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK ? count : 99;
}
} // namespace

void DriversTest::scheduleBringsUnitsAndTakesThemAway()
{
    Bench b(scheduledBench());
    // Both staged devices exist, but at time 0 only "111" is plugged and listed. The next change
    // is "222" arriving at 1000 ms.
    QCOMPARE(b.sim.deviceCount(), 2);
    QCOMPARE(listed(b.sim), 1u);
    QCOMPARE(b.sim.nextChangeMs().value_or(-1), 1000);
    FT_HANDLE h = nullptr;
    QCOMPARE(b.sim.FT_OpenEx("222", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);

    b.clock.now = 1000;
    QCOMPARE(listed(b.sim), 2u);
    QCOMPARE(b.sim.FT_OpenEx("222", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    DWORD written = 0;
    QCOMPARE(b.sim.FT_Write(h, "DEVICE_TEST,1,0$", 16, &written), FT_OK);
    // `DEVICE_TEST,1,0$` set the unit's first output to 1, which the check at 5500 ms expects to
    // find back at 0 after the restart.
    QCOMPARE(b.sim.firmware(1).output1(), 1);
    QCOMPARE(b.sim.nextChangeMs().value_or(-1), 3000);

    // Gone: the open link fails as an unplugged bridge's does.
    b.clock.now = 3000;
    QCOMPARE(listed(b.sim), 1u);
    QCOMPARE(b.sim.FT_Write(h, "ADD_TEST$", 9, &written), FT_IO_ERROR);
    // Each step reports the next point in the schedule: 1000, then 3000, then 5500 ms. After the
    // open-ended span, `nextChangeMs` reports nothing.
    QCOMPARE(b.sim.nextChangeMs().value_or(-1), 5500);

    // Back: a new link opens while the old handle is still held, the old one
    // stays dead, and the unit starts from power-up.
    b.clock.now = 5500;
    QCOMPARE(listed(b.sim), 2u);
    FT_HANDLE again = nullptr;
    QCOMPARE(b.sim.FT_OpenEx("222", FT_OPEN_BY_SERIAL_NUMBER, &again), FT_OK);
    QCOMPARE(b.sim.FT_Write(h, "ADD_TEST$", 9, &written), FT_IO_ERROR);
    QCOMPARE(b.sim.FT_Write(again, "ADD_TEST$", 9, &written), FT_OK);
    // The first output is 0 again, although it was set to 1 before the unplug: the unit came back
    // from power-up.
    QCOMPARE(b.sim.firmware(1).output1(), 0);
    QVERIFY(!b.sim.nextChangeMs());
    QCOMPARE(b.sim.FT_Close(h), FT_OK);
    QCOMPARE(b.sim.FT_Close(again), FT_OK);

    // Devices staged by hand are told as the schedule's are.
    int told = 0;
    b.sim.setChangeListener([&told] { ++told; });
    // Plugging adds a third device, so index 2 is the one just plugged. Each of these two calls
    // notifies the listener once, the same way a scheduled arrival or departure does.
    b.sim.plug(SimDeviceProfile{});
    b.sim.unplug(2);
    b.sim.setChangeListener({});
    QCOMPARE(told, 2);
}

void DriversTest::scheduleSharedByProcesses_data()
{
    // "ago:N" is turned at run time into the absolute start N ms before now, because a fixed value
    // would go stale.
    QTest::addColumn<QByteArray>("start");  // KESTRELON_SIM_START as found; "ago:N": N ms before now
    QTest::addColumn<int>("benchMs");       // the bench's time at the clock's zero, about
    QTest::addColumn<DWORD>("listed");
    QTest::newRow("unset: this process starts the bench") << QByteArray() << 0 << DWORD(1);
    // 2000 ms falls inside 222's first span, from 1 s to 3 s, so both devices are listed. At 4000
    // ms the bench is between spans and lists one.
    QTest::newRow("started 2 s ago by the station") << QByteArray("ago:2000") << 2000 << DWORD(2);
    QTest::newRow("started 4 s ago: between the spans") << QByteArray("ago:4000") << 4000 << DWORD(1);
    // A value that is not a number, or one in the future, is ignored: the bench starts at 0 as if
    // the variable were unset.
    QTest::newRow("not a number: started afresh") << QByteArray("soon") << 0 << DWORD(1);
    QTest::newRow("in the future: started afresh") << QByteArray("ago:-60000") << 0 << DWORD(1);
}

void DriversTest::scheduleSharedByProcesses()
{
    QFETCH(QByteArray, start);
    QFETCH(int, benchMs);
    QFETCH(DWORD, listed);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (start.startsWith("ago:"))
        start = QByteArray::number(now - start.mid(4).toLongLong());
    if (start.isEmpty())
        qunsetenv("KESTRELON_SIM_START");
    else
        qputenv("KESTRELON_SIM_START", start);
    Bench b(scheduledBench());
    b.sim.joinSharedBench();
    // The bench time may run up to 500 ms past the expected value, to allow for the time between
    // taking `now` and joining.
    QVERIFY2(b.sim.benchMs() >= benchMs && b.sim.benchMs() < benchMs + 500, qPrintable(QString::number(b.sim.benchMs())));
    // The `::` qualifier is needed because the local `listed` column value hides the helper of the
    // same name.
    QCOMPARE(::listed(b.sim), listed);
    // What this process starts shares its zero.
    bool ok = false;
    // After joining, the variable must hold the shared zero in milliseconds since the epoch. It
    // was read back in the rows that passed one, and written by this process in the rows that
    // start afresh.
    const qint64 shared = qEnvironmentVariable("KESTRELON_SIM_START").toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY(qAbs(now - benchMs - shared) < 500);
    // Cleared so the next row and the later tests do not join this row's bench.
    qunsetenv("KESTRELON_SIM_START");
}

QTEST_MAIN(DriversTest)
#include "tst_drivers.moc"
