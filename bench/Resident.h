#pragma once
// Resident memory and heap bytes in use of this process, for the benchmarks'
// growth checks.
#include <cstdlib>
#include <fstream>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

inline long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Bytes handed out by malloc and not yet freed: exact where resident memory
// moves by whole pages; -1 where the C library cannot tell.
inline long heapInUseBytes()
{
#if defined(__GLIBC__)
    return static_cast<long>(mallinfo2().uordblks);
#else
    return -1;
#endif
}

// malloc's per-thread cache counts its idle blocks as in use; a benchmark
// that calls this first runs again without it, so that heapInUseBytes() is
// exact to the byte.
inline void runWithExactHeap(char **argv)
{
#if defined(__GLIBC__)
    if (!std::getenv("GLIBC_TUNABLES")) {
        setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
        execv("/proc/self/exe", argv);
    }
#else
    (void)argv;
#endif
}
