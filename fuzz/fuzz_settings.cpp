// The settings file on any bytes. The INI text itself: setting "AutoStart"
// of "CONFIG" reads back as set, changes no other key and is done once for
// all. The file through the window: the box is ticked exactly for a non-zero
// integer, and the setting written at the end reads back, without an error.
#include "../tests/Fixture.h"
#include "FuzzSupport.h"
#include "platform/Desktop.h"
#include "files/IniFile.h"

#include <QCheckBox>
#include <QFile>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <stdexcept>

namespace {

using fuzz::show;

const QByteArray Section = "CONFIG";
const QByteArray Key = "AutoStart";
// Other keys a settings file may hold, in this section and others; none is
// "AutoStart" of "CONFIG" in any letter case.
const std::pair<QByteArray, QByteArray> OtherKeys[] = {
    {"CONFIG", "Other"}, {"General", "x"}, {"Last", "y"}, {"config", "AutoStart2"}, {"CONFIGS", "AutoStart"}};

// The window's settings, on a directory of the input's own.
class Forward : public Settings {
public:
    IniSettings *inner = nullptr;
    std::optional<QString> readString(const QString &file, const QString &section, const QString &key) override
    {
        return inner->readString(file, section, key);
    }
    bool writeString(const QString &file, const QString &section, const QString &key, const QString &value,
                     QString *error) override
    {
        return inner->writeString(file, section, key, value, error);
    }
};

// The stored value's meaning: an integer, decimal or hexadecimal after "0x"
// or "0X", optionally signed; any non-zero one ticks the box. Nullopt for a
// number too long for any integer type, whose reading is left open.
std::optional<bool> ticks(const QString &value)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?(0[xX]([0-9a-fA-F]+)|([0-9]+))$"));
    const QRegularExpressionMatch m = integer.match(value.trimmed());
    if (!m.hasMatch())
        return false;
    const bool hex = !m.captured(2).isEmpty();
    QString digits = hex ? m.captured(2) : m.captured(3);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    if (digits.size() > (hex ? 8 : 9))
        return std::nullopt;
    return digits != QLatin1String("0");
}

QString valueText(const std::optional<QByteArray> &v)
{
    return v ? QStringLiteral("\"%1\"").arg(show(*v)) : QStringLiteral("(none)");
}

void checkText(const QByteArray &text)
{
    for (const QByteArray &value : {QByteArray("1"), QByteArray("0")}) {
        const QByteArray updated = ini::withValue(text, Section, Key, value);
        const QString detail = QStringLiteral("text \"%1\"\nupdated \"%2\"").arg(show(text), show(updated));
        FUZZ_CHECK(ini::value(updated, Section, Key) == value,
                   detail + QStringLiteral("\nreads back %1").arg(valueText(ini::value(updated, Section, Key))));
        FUZZ_CHECK(ini::withValue(updated, Section, Key, value) == updated, detail + QStringLiteral("\nset twice"));
        for (const auto &[section, key] : OtherKeys)
            FUZZ_CHECK(ini::value(updated, section, key) == ini::value(text, section, key),
                       detail + QStringLiteral("\n%1/%2 was %3, now %4")
                                    .arg(QLatin1String(section), QLatin1String(key),
                                         valueText(ini::value(text, section, key)),
                                         valueText(ini::value(updated, section, key))));
    }
}

struct Target {
    VirtualClock clock;
    SimulatedDriver sim{SimProfile{}, clock};
    FakeSound sound;
    FakeShell shell;
    Forward settings;
    Platform platform{sim, clock, sound, shell, settings};
    TKestrelontest *window = nullptr;
    int inputs = 0;
};

Target *target = nullptr;

// The files of a run, removed when the run ends. Every write is synced to
// disk: in memory, where the machine has it, an input costs no disk flush.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/kestrelon-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/kestrelon-fuzz-XXXXXX"));
    return dir;
}

// The box as a new window has it, without the change being written.
void restart(TKestrelontest &w, bool ticked)
{
    const QSignalBlocker quiet(w.AutoCheckBox);
    w.AutoCheckBox->setChecked(ticked);
}

void checkFile(const QByteArray &bytes)
{
    Target &t = *target;
    TKestrelontest &w = *t.window;
    const QString dir = scratch().filePath(QString::number(t.inputs++));
    QDir().mkpath(dir);
    IniSettings ini(dir);
    t.settings.inner = &ini;
    const QString path = ini.pathOf(w.FSettingsPath);
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), path);
    }
    const QString detail = QStringLiteral("file \"%1\"").arg(show(bytes));

    // Reading: the box is ticked exactly for a non-zero integer.
    const std::optional<QByteArray> stored = ini::value(bytes, Section, Key);
    // A window as it starts: the box unticked, and setting it so is no change
    // of the setting (a change is written at once).
    restart(w, false);
    w.FormShow(&w);
    const bool ticked = w.AutoCheckBox->isChecked();
    const std::optional<bool> expected = stored ? ticks(QString::fromUtf8(*stored)) : std::optional<bool>(false);
    if (expected)
        FUZZ_CHECK(ticked == *expected, detail + QStringLiteral("\nvalue %1").arg(valueText(stored)));

    // Writing the other state over the file: no error, and it reads back.
    w.AutoCheckBox->setChecked(!ticked);
    QString refused;
    try {
        w.FormDestroy(&w);
    } catch (const std::exception &e) {
        refused = QString::fromUtf8(e.what());
    }
    FUZZ_CHECK(refused.isEmpty(), detail + QStringLiteral("\nwrite refused: ") + refused);
    const QString written = ticked ? QStringLiteral("0") : QStringLiteral("1");
    const auto back = IniSettings(dir).readString(w.FSettingsPath, QString::fromLatin1(Section), QString::fromLatin1(Key));
    FUZZ_CHECK(back == written, detail + QStringLiteral("\nread back \"%1\"").arg(back.value_or(QStringLiteral("(none)"))));
    restart(w, ticked);
    w.FormShow(&w);
    FUZZ_CHECK(w.AutoCheckBox->isChecked() == !ticked, detail);

    t.settings.inner = nullptr;
    QDir(dir).removeRecursively();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startApplication();
    target = new Target;
    // Built, not shown: the input's reading is the first one.
    target->window = new TKestrelontest(target->platform);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // First, so that it ends last: it serves the window's events, then weighs what the input kept.
    const fuzz::InputScope scope;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkText(bytes);
    checkFile(bytes);
    return 0;
}
