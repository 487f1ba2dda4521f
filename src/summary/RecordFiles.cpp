// Finding the record files (RecordFiles.h): one open per folder, one stat per record file, relative to its folder.
#include "summary/RecordFiles.h"

#include "report/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace summary {
namespace {

// Deeper than any collection of records: a tree deeper than this is someone's mistake, said and not entered.
constexpr int MaxDepth = 64;

// Identifies a file however it is reached: two paths with the same device and inode are one file
// (a hard link, a symbolic link, a folder reached twice), whatever their names.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &) const = default;
};

// Sits in the same namespace as FileId so that QSet<FileId> finds it; both fields go into the
// hash.
size_t qHash(const FileId &id, size_t seed = 0)
{
    return qHashMulti(seed, quint64(id.dev), quint64(id.ino));
}

FileId idOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

// Size, change time in nanoseconds, inode and status-change time: for example, a modification at
// 10 s and 5 ns gives 10000000005. Rewriting or replacing the file changes at least one field.
FileStamp stampOf(const struct stat &st)
{
    return {qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, qint64(st.st_ino),
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Only the suffix decides; the file's content is not looked at here.
bool isRecordName(const QByteArray &name)
{
    return name.endsWith(".jsonl");
}

// x.html beside x.jsonl: the page `--report x.jsonl -o x.html` makes.
QByteArray pageOf(const QByteArray &record)
{
    // chopped(6) takes off the six bytes of ".jsonl", so "a/x.jsonl" gives "a/x.html"; meant for a
    // name that ends in that suffix.
    return record.chopped(6) + ".html";
}

// One path to a record with its stat; several candidates may name the same file, and finish keeps
// one of them.
struct Candidate {
    QByteArray native;
    struct stat st;
    bool viaLink = false; // the file's own entry is a symbolic link
};

// Gathers candidates, pages and left-out files over all inputs in one instance, so files and
// folders are told apart across inputs; finish runs once, after every root and file.
class Walk {
public:
    explicit Walk(FoundFiles &out) : out_(out) {}

    // A folder given: walked from its open descriptor, then the folders its symbolic links lead to, so that a
    // record is found by its own path before any path through a link.
    void root(int fd, const QByteArray &native)
    {
        folder(fd, native, 0);
        // Indexed rather than iterated: walking a linked folder can push more links onto linked_,
        // which may reallocate it, so each entry is moved out before it is walked.
        for (size_t i = 0; i < linked_.size(); ++i) {
            Linked link = std::move(linked_[i]);
            // The link's own chain of folders replaces the stack, so a link back to any folder
            // that holds it is refused as a loop.
            within_ = std::move(link.within);
            const int sub = ::open(link.native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub < 0) {
                const int error = errno;
                leave(link.native, LeftOutReason::Unreadable, QStringLiteral("cannot read the folder: ") + errorText(error),
                      QStringLiteral("папка не читается: ") + errorText(error));
                continue;
            }
            // The depth goes on from where the link was, so MaxDepth also bounds chains of links.
            folder(sub, link.native, link.depth);
        }
        linked_.clear();
        within_.clear();
    }

    // A file named directly: stat has followed any link, so it is never marked viaLink. Its page
    // is found by stat because no folder listing will show it.
    void file(const QByteArray &native, const struct stat &st)
    {
        candidates_.push_back({native, st, false});
        struct stat page {};
        if (::stat(pageOf(native).constData(), &page) == 0 && S_ISREG(page.st_mode))
            pages_.insert(pageOf(native));
    }

    // Each file once: of its paths, one that is not a link if there is one, then the first by name.
    void finish()
    {
        // Paths that are not links come first, then native bytes in order, so of the paths a file
        // has, the one kept is the first by name among those that are not links.
        std::sort(candidates_.begin(), candidates_.end(), [](const Candidate &a, const Candidate &b) {
            return a.viaLink != b.viaLink ? !a.viaLink : a.native < b.native;
        });
        QSet<FileId> taken;
        for (const Candidate &c : candidates_) {
            // A later path to a file already taken is dropped here without a left-out entry.
            if (taken.contains(idOf(c.st)))
                continue;
            taken.insert(idOf(c.st));
            const QByteArray page = pageOf(c.native);
            out_.records.push_back({shownPath(c.native), c.native, stampOf(c.st),
                                    pages_.contains(page) ? shownPath(page) : QString()});
        }
        // The final order is by shown path (QString order), which can differ from the byte order
        // used above.
        std::sort(out_.records.begin(), out_.records.end(),
                  [](const RecordFile &a, const RecordFile &b) { return a.path < b.path; });
    }

private:
    FoundFiles &out_;
    std::vector<Candidate> candidates_;
    QSet<QByteArray> pages_;
    QSet<FileId> entered_;
    std::vector<std::pair<FileId, QByteArray>> within_; // the folders being walked, outermost first
    struct Linked {
        QByteArray native;
        int depth = 0;
        std::vector<std::pair<FileId, QByteArray>> within; // where the link is
    };
    std::vector<Linked> linked_; // folders reached by a symbolic link, walked last

    void leave(const QByteArray &native, LeftOutReason reason, const QString &why, const QString &whyRu)
    {
        out_.leftOut.push_back({shownPath(native), reason, why, whyRu});
    }

    // Takes fd over.
    void folder(int fd, const QByteArray &native, int depth)
    {
        // folder owns fd, so each early return closes it first.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return leave(native, LeftOutReason::Unreadable, QStringLiteral("cannot read the folder: ") + errorText(error),
                         QStringLiteral("папка не читается: ") + errorText(error));
        }
        const FileId id = idOf(st);
        // The folder is one of those being walked, that is, a folder it is in: entering it would
        // never end.
        const auto inside = std::find_if(within_.begin(), within_.end(), [&id](const auto &w) { return w.first == id; });
        if (inside != within_.end()) {
            ::close(fd);
            return leave(native, LeftOutReason::Loop,
                         QStringLiteral("a folder loop: this is %1, a folder it is in").arg(shownPath(inside->second)),
                         QStringLiteral("петля папок: это %1, папка, в которой она лежит").arg(shownPath(inside->second)));
        }
        // entered_ spans every root, so a folder reached from two inputs is listed under the
        // first.
        if (entered_.contains(id)) {
            ::close(fd); // reached by another path and walked already: its records are counted there
            return;
        }
        entered_.insert(id);
        // On success the DIR owns fd and closedir releases it; fd is closed by hand only when
        // fdopendir fails.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            const int error = errno;
            ::close(fd);
            return leave(native, LeftOutReason::Unreadable, QStringLiteral("cannot read the folder: ") + errorText(error),
                         QStringLiteral("папка не читается: ") + errorText(error));
        }
        within_.emplace_back(id, native);
        // readdir returns null both at the end and on an error; only errno tells them apart. So
        // errno is cleared before each call, including after entry(), whose own calls may set it.
        errno = 0;
        while (const dirent *e = ::readdir(dir)) {
            entry(::dirfd(dir), QByteArray(e->d_name), e->d_type, native, depth);
            errno = 0;
        }
        // The entries read before the error stay found; only the folder is reported.
        if (errno != 0)
            leave(native, LeftOutReason::Unreadable, QStringLiteral("cannot read the whole folder: ") + errorText(errno),
                  QStringLiteral("папка не читается целиком: ") + errorText(errno));
        within_.pop_back();
        ::closedir(dir);
    }

    void subfolder(int dirFd, const QByteArray &name, const QByteArray &native, int depth)
    {
        // The root is at depth 0, so a folder 64 levels below it is left out instead of being
        // opened.
        if (depth >= MaxDepth)
            return leave(native, LeftOutReason::Loop,
                         QStringLiteral("folders nested deeper than %1").arg(MaxDepth),
                         QStringLiteral("папки вложены глубже %1").arg(MaxDepth));
        const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return leave(native, LeftOutReason::Unreadable, QStringLiteral("cannot read the folder: ") + errorText(error),
                         QStringLiteral("папка не читается: ") + errorText(error));
        }
        folder(fd, native, depth);
    }

    void entry(int dirFd, const QByteArray &name, unsigned char type, const QByteArray &parent, int depth)
    {
        if (name == "." || name == "..")
            return;
        const QByteArray native = parent + '/' + name;
        const bool record = isRecordName(name), page = name.endsWith(".html");
        // The listing reports a symbolic link as DT_LNK, so DT_DIR here is a real folder, entered
        // at once.
        if (type == DT_DIR)
            return subfolder(dirFd, name, native, depth + 1);
        // Other types (links, DT_UNKNOWN) go on to the stat, which tells what they lead to.
        if (type == DT_REG && !record && !page)
            return; // not a record by its name: nothing to stat
        struct stat st {};
        // A flag of 0 follows links: st describes the target.
        if (::fstatat(dirFd, name.constData(), &st, 0) != 0) {
            const int error = errno;
            struct stat own {};
            // When the listing gave no type, a stat that does not follow links decides whether the
            // entry is a link.
            const bool link = type == DT_LNK
                              || (type == DT_UNKNOWN && ::fstatat(dirFd, name.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0
                                  && S_ISLNK(own.st_mode));
            if (link && error == ENOENT)
                leave(native, LeftOutReason::Dangling, QStringLiteral("a symbolic link to nothing"),
                      QStringLiteral("ссылка в никуда"));
            else if (link && error == ELOOP)
                leave(native, LeftOutReason::Loop, QStringLiteral("symbolic links that loop"),
                      QStringLiteral("петля ссылок"));
            else if (link || record)
                leave(native, LeftOutReason::Unreadable, QStringLiteral("cannot read: ") + errorText(error),
                      QStringLiteral("не читается: ") + errorText(error));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            if (type == DT_DIR || type == DT_UNKNOWN)
                return subfolder(dirFd, name, native, depth + 1);
            // A link to a folder is only queued, with a copy of the current stack, so that records
            // are found by their own paths before any path through a link.
            linked_.push_back({native, depth + 1, within_});
            return;
        }
        if (!record) {
            // Pages are gathered for finish to pair them with the records beside them.
            if (page && S_ISREG(st.st_mode))
                pages_.insert(native);
            return;
        }
        // For example, a named pipe called x.jsonl is left out as NotRegular, with its kind in the
        // English reason.
        if (!S_ISREG(st.st_mode))
            return leave(native, LeftOutReason::NotRegular, report::fileKind(st.st_mode) + QStringLiteral(", not a regular file"),
                         QStringLiteral("не обычный файл"));
        // viaLink is set only when the listing said DT_LNK; a link of type DT_UNKNOWN counts as a
        // plain path.
        candidates_.push_back({native, st, type == DT_LNK});
    }
};

} // namespace

QString reasonTextRu(LeftOutReason reason)
{
    switch (reason) {
    case LeftOutReason::Unreadable: return QStringLiteral("не читаются");
    case LeftOutReason::Dangling: return QStringLiteral("ссылки в никуда");
    case LeftOutReason::NotRegular: return QStringLiteral("не обычные файлы");
    case LeftOutReason::Loop: return QStringLiteral("петли папок");
    case LeftOutReason::Damaged: return QStringLiteral("повреждены");
    case LeftOutReason::NotOurs: return QStringLiteral("не записи Kestrelon");
    case LeftOutReason::Copy: return QStringLiteral("копии записей");
    }
    // Reached only for a value outside the enum.
    return {};
}

// The first input that cannot be read returns false at once: found keeps what was gathered before
// that, and finish does not run.
bool findRecords(const QStringList &inputs, bool missingIsNone, FoundFiles &found, QString *error)
{
    Walk walk(found);
    for (const QString &input : inputs) {
        // A relative input is resolved against the current folder and cleaned as text, so "a/../b"
        // is shown as ".../b".
        const QString path = QDir::cleanPath(QFileInfo(input).absoluteFilePath());
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        // stat follows links: an input that is a link to a folder is walked as a folder.
        if (::stat(native.constData(), &st) != 0) {
            if (missingIsNone && errno == ENOENT)
                continue;
            *error = QStringLiteral("cannot read %1: %2").arg(input, errorText(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) {
                *error = QStringLiteral("cannot read %1: %2").arg(input, errorText(errno));
                return false;
            }
            found.roots.push_back({path, true});
            walk.root(fd, native);
        } else if (S_ISREG(st.st_mode)) {
            found.roots.push_back({path, false});
            walk.file(native, st);
        } else {
            *error = QStringLiteral("cannot read %1: %2, not a folder or a regular file").arg(input, report::fileKind(st.st_mode));
            return false;
        }
        // Inputs skipped as missing are not added to named.
        found.named << path;
    }
    walk.finish();
    std::sort(found.leftOut.begin(), found.leftOut.end(),
              [](const LeftOut &a, const LeftOut &b) { return a.path < b.path; });
    return true;
}

bool openRecordFile(const RecordFile &record, QFile &file, QString *why)
{
    return report::openRecord(record.native, file, why);
}

QString shownPath(const QByteArray &native)
{
    // On a system whose names are UTF-8, a name that decodes and encodes back to the same bytes is
    // shown as it is.
    const QString decoded = QFile::decodeName(native);
    if (QFile::encodeName(decoded) == native)
        return decoded;
    // Each character whole where the bytes make one, else the byte itself as \xNN: the shortest run of bytes
    // that reads back as itself is one character.
    QString out;
    for (qsizetype i = 0; i < native.size();) {
        qsizetype n = 1;
        // Tries runs of 1 to 4 bytes: the first that survives a UTF-8 round trip is one whole
        // character.
        for (; n <= 4 && i + n <= native.size(); ++n) {
            const QByteArray bytes = native.mid(i, n);
            const QString text = QString::fromUtf8(bytes);
            if (text.toUtf8() == bytes) {
                out += text;
                break;
            }
        }
        // No run of up to 4 bytes, or not enough bytes left. For "a\xff", 'a' is kept; 0xff alone
        // decodes to U+FFFD, whose UTF-8 differs, and two bytes run past the end, so it becomes
        // "\xff".
        if (n > 4 || i + n > native.size()) {
            // Two lower-case hex digits, padded with zero.
            out += QStringLiteral("\\x%1").arg(uint(uchar(native[i])), 2, 16, QLatin1Char('0'));
            n = 1;
        }
        i += n;
    }
    return out;
}

} // namespace summary
