/*
 * Fills two caller-owned arrays from the buckets of a term aggregation, one slot per attribute:
 * the constructor empties the slots, and onAttributes later writes the count and, on request, the
 * keys.
 */
#include "pgFdwTermAggResultParser.h"

#include <cstdlib>

#include "pgFdwClauseAnalysis.h"

namespace tq {
namespace pgFdw {

TermAggResultParser::TermAggResultParser(int count, int keptValue, varlena** lists, int* counts, bool content)
    : kx::elasticsearch::TermAggResultParserInterface(content),
      valueLists(lists),
      valueCounts(counts),
      kept(keptValue),
      columnCount(count),
      withContent(content) {
    (void)kept;
    for (int i = 0; i < columnCount; ++i) {
        valueLists[i] = nullptr;
        valueCounts[i] = 0;
    }
}

void TermAggResultParser::onAttributes(const std::string& name, int count, const std::string& values) {
    // Names count from 1, so "3" gives slot 2; text with no leading number parses as 0 and gives
    // -1, which is refused.
    const long index = std::strtol(name.c_str(), nullptr, 10) - 1;
    if (index < 0 || index >= columnCount) {
        ereport(ERROR,
                (errcode(ERRCODE_FDW_INVALID_HANDLE), errmsg("Parsing error"), errcontext("onAttributes")));
    }
    valueCounts[index] = count;
    if (withContent) {
        valueLists[index] = reinterpret_cast<varlena*>(BuildDocContent(values.data(), values.size()));
    }
}

}  // namespace pgFdw
}  // namespace tq
