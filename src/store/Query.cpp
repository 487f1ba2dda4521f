/*
 * Reads every run from the store in one load and gives the records to the same summary writer used
 * for files, with the store named by its shown URL. A failed connect or load is reported on err
 * and returns 2.
 */
#include "store/Query.h"

#include "platform/TerminalText.h"
#include "store/Store.h"

namespace store {

int runStoreSummary(const summary::SummaryOptions &options, const Location &where, std::FILE *out, std::FILE *err)
{
    QString error;
    std::vector<summary::RecordRef> records;
    const std::unique_ptr<Store> store = Store::connect(where, &error);
    if (!store || !store->load(records, &error)) {
        std::fprintf(err, "kestrelontest: %s\n", terminal::printable(error).toLocal8Bit().constData());
        return 2;
    }
    return summary::writeSummaryOf(options, std::move(records), {}, {where.shown}, out, err);
}

} // namespace store
