// Composing and scanning one DEVICE_TEST exchange. Target: under 2 us.
#include "protocol/Command.h"
#include "protocol/Scan.h"

#include <chrono>
#include <cstdio>

int main()
{
    constexpr int rounds = 2000000;
    const char reply[] = "518,1,0,250,0,120,20,178,10\r\n";
    std::int32_t values[9];
    long long sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // The two low bits of i cycle through all four flag combinations every four rounds.
        const auto command = protocol::deviceTest(i & 1, (i >> 1) & 1);
        sink += command->size();
        // Command sizes and scanned values feed sink, which is printed at the end, so every
        // round's result is used.
        sink += protocol::scanReply(reply, "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", values, 9) + values[i % 9];
    }
    // Mean time per round: 2 s over 2,000,000 rounds is 1000 ns.
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("compose + scan one DEVICE_TEST exchange: %.0f ns (target < 2000 ns) %s [%lld]\n", ns,
                ns < 2000 ? "ok" : "OVER", sink);
    return ns < 2000 ? 0 : 1;
}
