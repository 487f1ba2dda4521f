// simserve: the simulated unit on a byte stream. Serves one unit's firmware
// on a Unix socket, such as the one an emulated FTDI bridge's serial line
// ends in, so the real libftdi1 path talks to the same firmware as the
// simulated driver.
//
//   simserve --listen PATH [--profile FILE] [--device N] [--quiet-ms N]
//   simserve --connect PATH ...
//
// Runs until the other end closes the stream. Each command and reply goes to
// standard error, one line each, with milliseconds since start.
#include "platform/TracingDriver.h"
#include "sim/SimProfile.h"
#include "sim/StreamServer.h"
#include "sim/UnitFirmware.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: simserve (--listen PATH | --connect PATH) [--profile FILE] [--device N] "
                         "[--quiet-ms N]\n");
    return 2;
}

// Fills a Unix socket address and refuses an empty path or one that fills all of sun_path, so the
// byte after the path, zeroed by the memset, always ends it.
bool socketAddress(const std::string &path, sockaddr_un *address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

// The stream's file descriptor, or -1 with the reason printed.
int openStream(const std::string &path, bool listen)
{
    sockaddr_un address;
    if (!socketAddress(path, &address)) {
        std::fprintf(stderr, "simserve: socket path too long or empty: %s\n", path.c_str());
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("simserve: socket");
        return -1;
    }
    if (!listen) {
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "simserve: cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return -1;
        }
        return fd;
    }
    // Removes a socket file left by an earlier run, since bind fails on an existing path.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        std::fprintf(stderr, "simserve: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    std::fprintf(stderr, "simserve: listening on %s\n", path.c_str());
    // Takes exactly one connection, then closes the listening socket and removes its file. When
    // accept fails, the -1 goes back to the caller after the same cleanup.
    const int stream = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (stream < 0)
        std::perror("simserve: accept");
    close(fd);
    unlink(path.c_str());
    return stream;
}

// Loops over partial writes and retries after EINTR. A write that returns 0 counts as failure so
// the loop cannot spin.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::string path, profilePath;
    bool listen = true;
    int device = 0;
    int quietMs = 10;
    // An option without a following value, or any unknown argument, ends in usage. A later
    // --listen or --connect replaces an earlier one, and atoi turns a non-numeric value into 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((arg == "--listen" || arg == "--connect") && hasValue) {
            listen = arg == "--listen";
            path = argv[++i];
        } else if (arg == "--profile" && hasValue) {
            profilePath = argv[++i];
        } else if (arg == "--device" && hasValue) {
            device = std::atoi(argv[++i]);
        } else if (arg == "--quiet-ms" && hasValue) {
            quietMs = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    // The device number is checked only after the profile is loaded, since the count of devices
    // comes from it.
    if (path.empty() || quietMs < 1)
        return usage();

    SimProfile profile = SimProfile::builtIn();
    if (!profilePath.empty()) {
        QString error;
        auto loaded = SimProfile::fromFile(QString::fromLocal8Bit(profilePath.c_str()), &error);
        if (!loaded) {
            std::fprintf(stderr, "simserve: %s\n", qPrintable(error));
            return 2;
        }
        profile = std::move(*loaded);
    }
    if (device < 0 || static_cast<std::size_t>(device) >= profile.devices.size()) {
        std::fprintf(stderr, "simserve: the profile has no device %d\n", device);
        return 2;
    }
    UnitFirmware firmware(profile.devices[static_cast<std::size_t>(device)]);
    // Firmware and server exist before the stream opens, so bytes that arrive at once can be
    // served.
    StreamServer server(firmware, quietMs);

    const int fd = openStream(path, listen);
    if (fd < 0)
        return 1;
    // Times in the log count from when the stream opened, not from program start.
    const auto start = std::chrono::steady_clock::now();
    const auto nowMs = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // Drains the commands the server has collected and logs each one with the given time.
    const auto logCommands = [&](std::int64_t at) {
        for (const QByteArray &c : server.takeCommands())
            std::fprintf(stderr, "%8lld <- \"%s\"\n", static_cast<long long>(at), TracingDriver::escape(c).constData());
    };
    char buffer[4096];
    for (;;) {
        std::int64_t now = nowMs();
        // Sends whatever output is due at this moment before waiting. This way a reply scheduled
        // for a moment that passed during the poll still goes out on the next pass.
        const QByteArray out = server.due(now);
        logCommands(now);
        if (!out.isEmpty()) {
            std::fprintf(stderr, "%8lld -> \"%s\"\n", static_cast<long long>(now),
                         TracingDriver::escape(out).constData());
            if (!writeAll(fd, out)) {
                std::perror("simserve: write");
                return 1;
            }
        }
        const std::int64_t next = server.nextEventMs();
        pollfd p{fd, POLLIN, 0};
        // A negative next event means nothing is scheduled, so poll waits only for input.
        // Otherwise, with next at 150 and now at 120, poll waits 30 ms; an overdue event gives 0.
        const int wait = next < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, next - nowMs()));
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR) {
            std::perror("simserve: poll");
            return 1;
        }
        // A timeout or an interrupted poll returns to the top, where due output is sent.
        if (ready <= 0)
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream exits with status 0. A read error other than EINTR also lands here and
        // prints the same message.
        if (n <= 0) {
            std::fprintf(stderr, "%8lld stream closed\n", static_cast<long long>(nowMs()));
            return 0;
        }
        // Reads the clock again so the server sees the time the bytes arrived, not the time before
        // the poll.
        now = nowMs();
        server.received(QByteArray(buffer, static_cast<qsizetype>(n)), now);
        logCommands(now);
    }
}
