// Detection on a bench whose listing and version replies come from the input:
// descriptions, serial numbers and versions are the unit's bytes, untrusted.
// Each input runs one detection on the window built once, and the result is
// compared with what the detection rules give for the same bench.
//
// Input:
//   byte 0  bit 0: the device count cannot be read; bit 1: automatic start ticked;
//           bit 2: the count names one device more than the list holds;
//           bit 3: the test is running; bit 4: device 0's unit was identified before
//   byte 1  the number of devices listed (value % 5)
//   each device: a byte (bit 0: its description fails, bit 1: its serial number
//           fails, bit 2: it cannot be opened, bits 3-5: the setting that fails
//           at open, 1 baud rate ... 5 latency, bits 6-7: why it cannot be opened,
//           0 not said, 1 permission, 2 busy, 3 other), its description and its
//           serial number, each a length byte and that many bytes
//   rest    the version reads in turn, each a length byte and that many bytes;
//           when the input ends the unit is silent
#include "../tests/Fixture.h"
#include "FuzzSupport.h"
#include "WindowRig.h"
#include "protocol/Cp1251.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <climits>
#include <cstring>

namespace {

using fuzz::show;

constexpr DWORD ListBufferSize = 64;
const QString Untouched = QStringLiteral("(untouched)");
// The driver's own words for a failure, with what a format would expand.
const char *const DriverErrorText = "usb_open: %s%n 100% busy";

struct Device {
    bool descriptionFails = false, serialFails = false, openFails = false;
    int failingSetting = 0;
    FtDriver::OpenFailure cause = FtDriver::OpenFailure::None;
    QByteArray description, serial;
};

// What a listing buffer of 64 bytes shows of a device's text: cut to fit with
// its zero, read up to the first zero.
QByteArray listed(const QByteArray &text)
{
    const QByteArray cut = text.left(ListBufferSize - 1);
    return QByteArray(cut.constData(), qstrnlen(cut.constData(), static_cast<uint>(cut.size())));
}

struct ListCall {
    DWORD flags;
    std::uintptr_t index;
    bool operator==(const ListCall &o) const { return flags == o.flags && index == o.index; }
};

// The FTDI devices of the input's bench.
class ListedBench : public fuzz::OneLinkDouble {
public:
    using OneLinkDouble::OneLinkDouble;

    std::vector<Device> devices;
    bool countFails = false;
    DWORD extra = 0;
    QByteArrayList versionReads;

    std::vector<ListCall> listCalls;

    void restart()
    {
        restartLink();
        devices.clear();
        versionReads.clear();
        listCalls.clear();
        countFails = false;
        extra = 0;
        next_ = 0;
        failure_ = OpenFailure::None;
    }

    FT_STATUS FT_ListDevices(void *pArg1, void *pArg2, DWORD flags, DWORD bufferSize) override
    {
        if (flags == FT_LIST_NUMBER_ONLY) {
            listCalls.push_back({flags, 0});
            if (countFails)
                return FT_IO_ERROR;
            *static_cast<DWORD *>(pArg1) = static_cast<DWORD>(devices.size()) + extra;
            return FT_OK;
        }
        const auto index = reinterpret_cast<std::uintptr_t>(pArg1);
        listCalls.push_back({flags, index});
        FUZZ_CHECK(bufferSize == ListBufferSize && pArg2 != nullptr, QStringLiteral("buffer of %1").arg(bufferSize));
        if (index >= devices.size())
            return FT_DEVICE_NOT_FOUND;
        const Device &d = devices[index];
        const bool serial = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
        FUZZ_CHECK(serial || flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION), QString::number(flags, 16));
        if (serial ? d.serialFails : d.descriptionFails)
            return FT_IO_ERROR;
        // Whatever the driver leaves after the text's zero is not the text.
        auto *buffer = static_cast<char *>(pArg2);
        std::memset(buffer, 0xA5, bufferSize);
        const QByteArray &text = serial ? d.serial : d.description;
        copyZeroTerminated(std::string(text.constData(), static_cast<std::size_t>(text.size())), buffer, bufferSize);
        return FT_OK;
    }
    OpenFailure lastOpenFailure() const override { return failure_; }
    std::string lastErrorText() const override { return DriverErrorText; }

protected:
    bool listDevices(std::vector<FtDeviceInfo> &) override { return false; }

    // Detection opens the unit it identified, by its serial number.
    FT_STATUS openDevice(const char *serial, DWORD flags) override
    {
        FUZZ_CHECK(flags == FT_OPEN_BY_SERIAL_NUMBER, QString::number(flags, 16));
        for (const Device &d : devices) {
            if (listed(d.serial) != serial)
                continue;
            if (d.openFails) {
                failure_ = d.cause;
                return FT_DEVICE_NOT_OPENED;
            }
            failingSetting = d.failingSetting;
            return FT_OK;
        }
        failure_ = OpenFailure::Gone;
        return FT_DEVICE_NOT_FOUND;
    }
    void commandWritten(const QByteArray &command) override
    {
        FUZZ_CHECK(command == "FL_READ_VERSION$", show(command));
    }
    // Each read brings the next version read, whatever the read before left.
    QByteArray arrive(const void *, DWORD n) override
    {
        FUZZ_CHECK(n == 10, QStringLiteral("version read of %1 bytes").arg(n));
        const QByteArray reply = next_ < versionReads.size() ? versionReads[next_] : QByteArray();
        ++next_;
        return reply;
    }

private:
    qsizetype next_ = 0;
    OpenFailure failure_ = OpenFailure::None;
};

// The number of a serial text by the atol rules, saturating beyond long.
long serialNumber(const QByteArray &text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<unsigned long long>(text[i] - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (negative)
        return magnitude > static_cast<unsigned long long>(LONG_MAX) ? LONG_MIN : -static_cast<long>(magnitude);
    return static_cast<long>(magnitude);
}

// Placeholders for the line that says why a link could not be opened: its
// wording is the window's; the driver's words appear in it unexpanded.
const QString Explained = QStringLiteral("(why the link did not open)");
const QString ExplainedWithDriverText = QStringLiteral("(why the link did not open, in the driver's words)");

bool logMatches(const QStringList &log, const QStringList &expected)
{
    if (log.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (expected[i] == Explained) {
            if (log[i].isEmpty() || log[i].contains(QLatin1String("номер")))
                return false;
        } else if (expected[i] == ExplainedWithDriverText) {
            if (!log[i].contains(QLatin1String(DriverErrorText)))
                return false;
        } else if (log[i] != expected[i]) {
            return false;
        }
    }
    return true;
}

// What one detection must leave behind, by the detection rules.
struct Expected {
    std::vector<ListCall> listCalls;
    QStringList log;
    QString serPanel = Untouched;
    QString verLabel = Untouched;
    int beeps = 0;
    int opens = 0;
    int writes = 0;
    std::vector<int> pauses;
    bool workBox = false;
};

Expected expect(const ListedBench &bench, bool autoStart, bool running, QByteArray unitSerial)
{
    Expected e;
    e.workBox = running;
    e.listCalls.push_back({FT_LIST_NUMBER_ONLY, 0});
    if (bench.countFails)
        return e;
    const std::size_t count = bench.devices.size() + bench.extra;
    qsizetype read = 0;
    bool explained = false;
    for (std::size_t i = 0; i < count; ++i) {
        e.listCalls.push_back({FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION, i});
        if (i >= bench.devices.size() || bench.devices[i].descriptionFails)
            break;
        const Device &d = bench.devices[i];
        const QByteArray description = listed(d.description);
        if (description != "QUIET OWL" && description != "Kestrelon")
            continue;
        e.listCalls.push_back({FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER, i});
        if (d.serialFails)
            continue;
        const QByteArray serial = listed(d.serial);
        const long number = serialNumber(serial);
        e.serPanel = cp1251::decode(serial);
        if (number < 1 || number > 99999) {
            e.log << QStringLiteral("Неизвестный номер %1").arg(number);
            continue;
        }
        e.log << QStringLiteral("Серийный номер %1").arg(number);
        const bool sameUnit = serial == unitSerial;
        unitSerial = serial;
        ++e.opens;
        const Device *opened = nullptr;
        for (const Device &candidate : bench.devices)
            if (listed(candidate.serial) == serial) {
                opened = &candidate;
                break;
            }
        if (opened && !opened->openFails && !(opened->failingSetting >= 1 && opened->failingSetting <= 5)) {
            char buffer[10] = {};
            bool whole = false;
            for (int attempt = 0; attempt < 15 && !whole; ++attempt) {
                ++e.writes;
                const QByteArray reply = (read < bench.versionReads.size() ? bench.versionReads[read] : QByteArray()).left(10);
                ++read;
                std::memcpy(buffer, reply.constData(), static_cast<std::size_t>(reply.size()));
                whole = reply.size() == 10;
                if (!whole)
                    e.pauses.push_back(400);
            }
            if (whole || sameUnit)
                e.verLabel = cp1251::decode(QByteArray(buffer, qstrnlen(buffer, 10)));
            else
                e.verLabel.clear();
        } else {
            // The first open that fails for a known reason says why, once.
            // (A setting refused after the open is no open failure.)
            const FtDriver::OpenFailure cause = opened->openFails ? opened->cause : FtDriver::OpenFailure::None;
            if (!explained && cause != FtDriver::OpenFailure::None && cause != FtDriver::OpenFailure::Gone) {
                e.log << (cause == FtDriver::OpenFailure::Other ? ExplainedWithDriverText : Explained);
                explained = true;
            }
            ++e.beeps;
            if (!sameUnit)
                e.verLabel.clear();
        }
        if (autoStart)
            e.workBox = true;
    }
    return e;
}

struct Target : fuzz::WindowRig<ListedBench> {};

Target *target = nullptr;

QString describe(const std::vector<ListCall> &calls)
{
    QStringList out;
    for (const ListCall &c : calls)
        out << QStringLiteral("%1@%2").arg(c.flags, 0, 16).arg(c.index);
    return out.join(QLatin1Char(' '));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    target = new Target;
    target->window = new TKestrelontest(target->platform);
    target->window->FormShow(target->window);
    target->driver.setSink([](const DriverCall &call) {
        const QByteArray line = TracingDriver::format(call);
        FUZZ_CHECK(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7f; }), show(line));
    });
    // The start-up detection, on an empty bench.
    QCoreApplication::sendPostedEvents();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // First, so that it ends last: it serves the window's events, then weighs what the input kept.
    const fuzz::InputScope scope;
    Target &t = *target;
    TKestrelontest &w = *t.window;
    ListedBench &bench = t.unit;
    fuzz::Input in(data, size);
    const std::uint8_t flags = in.byte();
    const int n = in.byte() % 5;
    bench.restart();
    bench.countFails = flags & 1;
    bench.extra = flags >> 2 & 1;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t s = in.byte();
        Device d;
        d.descriptionFails = s & 1;
        d.serialFails = s & 2;
        d.openFails = s & 4;
        d.failingSetting = s >> 3 & 7;
        static const FtDriver::OpenFailure causes[] = {FtDriver::OpenFailure::None, FtDriver::OpenFailure::PermissionDenied,
                                                       FtDriver::OpenFailure::Busy, FtDriver::OpenFailure::Other};
        d.cause = causes[s >> 6];
        d.description = in.text();
        d.serial = in.text();
        bench.devices.push_back(d);
    }
    while (!in.empty())
        bench.versionReads << in.text();

    const bool autoStart = flags & 2;
    const bool running = flags & 8;
    const QByteArray unitSerial = (flags & 16) && n > 0 ? listed(bench.devices[0].serial) : QByteArray();
    t.clock.now = 0;
    t.clock.pauses.clear();
    t.clock.waits.clear();
    t.sound.beeps.clear();
    w.FDebugLevel = 2;
    w.FUnitSerial = unitSerial;
    w.DebugMemo->clear();
    w.SerPanel->setText(Untouched);
    w.VerLabel->setText(Untouched);
    w.AutoCheckBox->setChecked(autoStart);
    w.WorkBox->setChecked(running);

    const Expected e = expect(bench, autoStart, running, unitSerial);
    // As the window gets it: a device change.
    DeviceChangeEvent change;
    QCoreApplication::sendEvent(&w, &change);

    const QString log = w.DebugMemo->toPlainText();
    const QString detail = QStringLiteral("log:\n%1\nexpected:\n%2\nserial panel \"%3\" expected \"%4\"\n"
                                          "version \"%5\" expected \"%6\"\nlisting %7\nexpected %8")
                               .arg(log, e.log.join(QLatin1Char('\n')), w.SerPanel->text(), e.serPanel,
                                    w.VerLabel->text(), e.verLabel, describe(bench.listCalls), describe(e.listCalls));
    FUZZ_CHECK(bench.listCalls == e.listCalls, detail);
    FUZZ_CHECK(logMatches(log.isEmpty() ? QStringList() : log.split(QLatin1Char('\n')), e.log), detail);
    FUZZ_CHECK(w.SerPanel->text() == e.serPanel, detail);
    FUZZ_CHECK(w.VerLabel->text() == e.verLabel, detail);
    // The version shows at most its ten bytes, one character each.
    FUZZ_CHECK(w.VerLabel->text() == Untouched || w.VerLabel->text().size() <= 10, detail);
    FUZZ_CHECK(bench.opens == e.opens && bench.writes == e.writes, detail + QStringLiteral("\nopens %1 writes %2")
                                                                              .arg(bench.opens)
                                                                              .arg(bench.writes));
    FUZZ_CHECK(!bench.open, detail + QStringLiteral("\nlink left open"));
    FUZZ_CHECK(t.clock.pauses == e.pauses, detail + QStringLiteral("\n%1 pauses").arg(t.clock.pauses.size()));
    FUZZ_CHECK(int(t.sound.beeps.size()) == e.beeps &&
                   std::all_of(t.sound.beeps.begin(), t.sound.beeps.end(),
                               [](const std::pair<int, int> &b) { return b == std::pair<int, int>(50, 50); }),
               detail + QStringLiteral("\n%1 beeps").arg(t.sound.beeps.size()));
    FUZZ_CHECK(w.WorkBox->isChecked() == e.workBox && w.Timer1->isActive() == e.workBox, detail);

    w.WorkBox->setChecked(false);
    return 0;
}
