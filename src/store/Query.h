#pragma once
// `kestrelontest --summary --store URL`: the summary of the runs in the store, with no file walked: the same
// figures, text and page as the summary of the same records' files.
#include "store/Location.h"
#include "summary/Summary.h"

#include <cstdio>

namespace store {

// Its exit status: 0, or 2 when the store or a write failed (said on `err`).
int runStoreSummary(const summary::SummaryOptions &options, const Location &where, std::FILE *out, std::FILE *err);

} // namespace store
