// The settings file: the one key read and written as the private-profile
// service does, whatever else the file holds or wherever it cannot be.
#include "Fixture.h"
#include "platform/Desktop.h"
#include "files/IniFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Used both as the name passed to IniSettings and as the last part of paths joined to a directory,
// so the expected error text in refusesToWrite is built from the same name.
const QString FileName = QStringLiteral("Kestrelon_control.ini");
// The literal begins with a NUL byte, so its length must come from sizeof minus the terminator,
// not from a C-string length. The row that uses it expects the value to keep the NUL that comes
// before its line break.
const char NulJunk[] = "\x00\xff[x\n=\n[CONFIG]\n\x01\x02\nAutoStart=1\x00\n";

// A file that cannot be opened reads as an empty array, so callers see a missing file and an empty
// file alike.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On failure, QVERIFY and QCOMPARE return from this helper only. The failure is still recorded,
// but the calling test carries on.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The same seed gives the same bytes on every run, so a failure can be reproduced. Bytes are drawn
// from 0 to 255, so NUL, CR and LF can all appear.
QByteArray junk(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    QRandomGenerator random(seed);
    for (char &c : out)
        c = static_cast<char>(random.bounded(256));
    return out;
}
} // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void write_data();
    void write();
    void fileThatCannotBeReadOrWritten_data();
    void fileThatCannotBeReadOrWritten();
    void junkAndLargeFilesKeepWhatTheyHold();
    void windowStartsOnJunkAndSavesBesideIt();
    void windowReadsPastByteOrderMarkAndKeepsIt();
};

void SettingsTest::read_data()
{
    QTest::addColumn<QByteArray>("text");
    // The sentinel tells a missing key apart from a key whose value is empty, which reads as an
    // empty array.
    QTest::addColumn<QByteArray>("expected"); // "(none)": not found
    QTest::newRow("plain") << QByteArray("[CONFIG]\nAutoStart=1\n") << QByteArray("1");
    // Section and key names match regardless of case and surrounding blanks. The value is trimmed
    // but kept as text, so "0x10" is not parsed.
    QTest::newRow("CRLF, blanks around names and value")
        << QByteArray("  [ config ]  \r\n  autostart =  0x10 \r\n") << QByteArray("0x10");
    // Duplicate keys and sections do not override: reading stops at the first match.
    QTest::newRow("first section and first key win")
        << QByteArray("[CONFIG]\nAutoStart=2\nAutoStart=3\n[CONFIG]\nAutoStart=4\n") << QByteArray("2");
    QTest::newRow("same key in another section") << QByteArray("[OTHER]\nAutoStart=1\n[CONFIG]\nX=1\n")
                                                 << QByteArray("(none)");
    QTest::newRow("commented out") << QByteArray("[CONFIG]\n;AutoStart=1\n") << QByteArray("(none)");
    QTest::newRow("empty value") << QByteArray("[CONFIG]\nAutoStart=\n") << QByteArray("");
    QTest::newRow("value with '='") << QByteArray("[CONFIG]\nAutoStart==1\n") << QByteArray("=1");
    QTest::newRow("no line break at the end") << QByteArray("[CONFIG]\nAutoStart=1") << QByteArray("1");
    // A header with no closing ']' still opens its section.
    QTest::newRow("header without ']'") << QByteArray("[CONFIG\nAutoStart=1\n") << QByteArray("1");
    QTest::newRow("NUL bytes and junk around")
        << QByteArray(NulJunk, sizeof NulJunk - 1) << QByteArray("1\x00", 2);
    QTest::newRow("empty file") << QByteArray() << QByteArray("(none)");
    QTest::newRow("UTF-8 byte-order mark before the section")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nAutoStart=1\r\n") << QByteArray("1");
    QTest::newRow("UTF-8 byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << QByteArray("(none)");
    // The mark is skipped only at the very start of the file; anywhere else it is part of the
    // header text, so this header is not CONFIG.
    QTest::newRow("byte-order mark inside the file is no mark")
        << QByteArray("[B]\n\xEF\xBB\xBF[CONFIG]\nAutoStart=1\n") << QByteArray("(none)");
}

void SettingsTest::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // A nullopt result is mapped to the sentinel so both cases compare as QByteArray.
    const auto v = ini::value(text, "CONFIG", "AutoStart");
    QCOMPARE(v ? *v : QByteArray("(none)"), expected);
}

void SettingsTest::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new file") << QByteArray() << QByteArray("[CONFIG]\nAutoStart=1\n");
    // Only the value bytes change. " AutoStart = 0 " becomes " AutoStart =1", keeping the key's
    // leading blank and the text up to '=', while the other sections, the comment, the blank line
    // and the CRLF endings stay byte for byte.
    QTest::newRow("value replaced in place, the rest byte for byte")
        << QByteArray("; kept\r\n[A]\r\nx = 1\r\n\r\n[config]\r\n AutoStart = 0 \r\nY=2\r\n[B]\r\nz=3")
        << QByteArray("; kept\r\n[A]\r\nx = 1\r\n\r\n[config]\r\n AutoStart =1\r\nY=2\r\n[B]\r\nz=3");
    // The new key goes after the section's last key line, so the blank line that ends the section
    // stays between it and [B].
    QTest::newRow("key added at the end of its section, before the blank line")
        << QByteArray("[CONFIG]\nOther=5\n\n[B]\nz=3\n") << QByteArray("[CONFIG]\nOther=5\nAutoStart=1\n\n[B]\nz=3\n");
    // A line break is added to the unterminated last line before the key. It uses the file's own
    // CRLF style, and the key itself gets no trailing break.
    QTest::newRow("key added to a last line without a line break")
        << QByteArray("[CONFIG]\r\nOther=5") << QByteArray("[CONFIG]\r\nOther=5\r\nAutoStart=1");
    QTest::newRow("section added after a last line without a line break")
        << QByteArray("[B]\nz=3") << QByteArray("[B]\nz=3\n[CONFIG]\nAutoStart=1\n");
    // A lone CR at the end is completed to CRLF before the key is appended.
    QTest::newRow("last line ending in a lone CR")
        << QByteArray("[CONFIG]\nx=1\r") << QByteArray("[CONFIG]\nx=1\r\nAutoStart=1");
    QTest::newRow("section added after a lone CR")
        << QByteArray("[B]\r\nz=3\r") << QByteArray("[B]\r\nz=3\r\n[CONFIG]\r\nAutoStart=1\r\n");
    QTest::newRow("commented key left alone")
        << QByteArray("[CONFIG]\n;AutoStart=0\n") << QByteArray("[CONFIG]\n;AutoStart=0\nAutoStart=1\n");
    QTest::newRow("UTF-8 byte-order mark kept, value replaced in the first section")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nAutoStart=0\r\n")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\r\nAutoStart=1\r\n");
    QTest::newRow("UTF-8 byte-order mark kept, key added to the first section")
        << QByteArray("\xEF\xBB\xBF[CONFIG]\nOther=5\n") << QByteArray("\xEF\xBB\xBF[CONFIG]\nOther=5\nAutoStart=1\n");
    QTest::newRow("UTF-8 byte-order mark alone: the section right after it")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("\xEF\xBB\xBF[CONFIG]\nAutoStart=1\n");
}

void SettingsTest::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(ini::withValue(before, "CONFIG", "AutoStart", "1"), after);
    // The written text must also read back as "1". The loop checks that every other key in
    // sections CONFIG, A and B reads the same before and after the write.
    QCOMPARE(ini::value(after, "CONFIG", "AutoStart"), std::optional<QByteArray>("1"));
    // Every other key keeps its value.
    for (const char *key : {"x", "z", "Other", "Y"})
        for (const char *section : {"CONFIG", "A", "B"})
            QCOMPARE(ini::value(after, section, key), ini::value(before, section, key));
}

void SettingsTest::fileThatCannotBeReadOrWritten_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("a directory where the file should be") << QStringLiteral("directory");
    QTest::newRow("a file where its directory should be") << QStringLiteral("file as directory");
    QTest::newRow("a directory the user may not write") << QStringLiteral("unwritable directory");
    QTest::newRow("a file the user may not write, holding the value already") << QStringLiteral("unwritable file");
}

// Whether the settings in dir read what they hold (nothing when read is
// empty) and refuse to write "1", with the message naming the file.
bool refusesToWrite(const QString &dir, const QString &read)
{
    // Each check builds a fresh IniSettings, so nothing is carried over between the read and the
    // write.
    IniSettings settings(dir);
    QString error;
    const auto value = settings.readString(FileName, "CONFIG", "AutoStart");
    // The read is checked first, and the && short-circuits, so the write is tried only when the
    // read matched. The error must name dir and FileName joined with '/'.
    return (read.isEmpty() ? !value : value == read) &&
           !settings.writeString(FileName, "CONFIG", "AutoStart", "1", &error) &&
           error == QStringLiteral("Unable to write to %1/%2").arg(dir, FileName);
}

void SettingsTest::fileThatCannotBeReadOrWritten()
{
    QFETCH(QString, shape);
    QTemporaryDir tmp;
    QString dir = tmp.path();
    QString read;
    if (shape == QLatin1String("directory")) {
        // A directory takes the file's name, so the path exists but cannot be opened as a file.
        QVERIFY(QDir(dir).mkdir(FileName));
    } else if (shape == QLatin1String("file as directory")) {
        // dir is pointed at a regular file, so no file can be created beneath it.
        writeAll(dir + QStringLiteral("/config"), "not a directory");
        dir += QStringLiteral("/config");
    } else {
        const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadOther;
        if (shape == QLatin1String("unwritable file")) {
            // Written at every exit, changed or not: a file that cannot take
            // the setting says so even when it holds the value already.
            writeAll(dir + '/' + FileName, "[CONFIG]\r\nAutoStart=1\r\n");
            QVERIFY(QFile::setPermissions(dir + '/' + FileName, readOnly));
            read = QStringLiteral("1");
        }
        // The execute bits are kept so an existing file inside can still be opened and read. The
        // missing write bits stop any new file from being created in the directory.
        QVERIFY(QFile::setPermissions(dir, readOnly | QFileDevice::ExeOwner | QFileDevice::ExeOther));
        if (geteuid() == 0) {
            // Root writes anywhere: the check runs as an ordinary user.
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0)
                _exit(setgid(65534) == 0 && setuid(65534) == 0 && refusesToWrite(dir, read) ? 0 : 1);
            int status = -1;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            // Returning here keeps the final check from also running as root, where the write
            // would succeed.
            return;
        }
    }
    QVERIFY(refusesToWrite(dir, read));
}

void SettingsTest::junkAndLargeFilesKeepWhatTheyHold()
{
    QTemporaryDir tmp;
    IniSettings settings(tmp.path());
    const QString path = settings.pathOf(FileName);
    QString error;

    // Binary junk: nothing read, the key added after it, the junk kept.
    const QByteArray noise = junk(4096, 7).replace('[', '(');
    writeAll(path, noise);
    QCOMPARE(settings.readString(FileName, "CONFIG", "AutoStart"), std::nullopt);
    QVERIFY(settings.writeString(FileName, "CONFIG", "AutoStart", "1", &error));
    const QByteArray written = readAll(path);
    // The key is appended after the noise, which is kept unchanged as the file's prefix.
    QVERIFY(written.startsWith(noise));
    QCOMPARE(settings.readString(FileName, "CONFIG", "AutoStart"), std::optional<QString>("1"));

    // A megabyte of other sections, the key at the very end.
    QByteArray big;
    // The first chunk "[S0]\r\nkey=" plus 100 'v' plus "\r\n" is 112 bytes, and chunks grow with
    // the digits of i. Reaching 1 MiB takes 9128 sections before CONFIG is appended.
    for (int i = 0; big.size() < 1024 * 1024; ++i)
        big += QByteArray("[S") + QByteArray::number(i) + "]\r\nkey=" + QByteArray(100, 'v') + "\r\n";
    big += "[CONFIG]\r\nAutoStart=1\r\n";
    writeAll(path, big);
    QCOMPARE(settings.readString(FileName, "CONFIG", "AutoStart"), std::optional<QString>("1"));
    QVERIFY(settings.writeString(FileName, "CONFIG", "AutoStart", "0", &error));
    QByteArray expected = big;
    // Cutting "1\r\n" and appending "0\r\n" means only the value byte may differ after the write.
    expected.chop(3); // "1\r\n"
    QCOMPARE(readAll(path), expected + "0\r\n");
}

void SettingsTest::windowStartsOnJunkAndSavesBesideIt()
{
    QTemporaryDir tmp;
    IniSettings settings(tmp.path());
    const QByteArray noise = junk(512, 11).replace('[', '(');
    writeAll(settings.pathOf(FileName), noise);
    Bench b;
    // The window gets the bench's driver, clock, sound and shell, but this real IniSettings, so it
    // reads and writes the file on disk.
    Platform platform{b.driver, b.clock, b.sound, b.shell, settings};
    TKestrelontest w(platform);
    w.show();
    // The noise holds no key, so the box starts unticked.
    QVERIFY(!w.AutoCheckBox->isChecked());
    w.AutoCheckBox->setChecked(true);
    // FormDestroy is called directly to run the save done at close, which writes the box's state.
    w.FormDestroy(nullptr);
    const QByteArray file = readAll(settings.pathOf(FileName));
    QVERIFY(file.startsWith(noise));
    // The saved file keeps the noise as its prefix and reads back "1".
    QCOMPARE(ini::value(file, "CONFIG", "AutoStart"), std::optional<QByteArray>("1"));
}

// A file saved by Windows Notepad: ticked, and written back with its mark and
// a single section.
void SettingsTest::windowReadsPastByteOrderMarkAndKeepsIt()
{
    QTemporaryDir tmp;
    IniSettings settings(tmp.path());
    writeAll(settings.pathOf(FileName), "\xEF\xBB\xBF[CONFIG]\r\nAutoStart=1\r\n");
    Bench b;
    Platform platform{b.driver, b.clock, b.sound, b.shell, settings};
    TKestrelontest w(platform);
    w.show();
    // The box is ticked because the mark at the start is skipped on read.
    QVERIFY(w.AutoCheckBox->isChecked());
    w.AutoCheckBox->setChecked(false);
    w.FormDestroy(nullptr);
    // Only the value byte changes. The mark and CRLF endings stay, and no second CONFIG section is
    // added.
    QCOMPARE(readAll(settings.pathOf(FileName)), QByteArray("\xEF\xBB\xBF[CONFIG]\r\nAutoStart=0\r\n"));
    // A successful save shows no error box.
    QVERIFY(b.shell.errors.isEmpty());
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
