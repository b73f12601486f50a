#pragma once
// Term-aggregation consumer of the foreign data wrapper: bucket key counts and, optionally, the keys
// as bytea of JSON array text, per attribute. onAttributes raises server errors, so whoever feeds
// it guards the parser's lifetime with PG_TRY.

#include "kxPgIncludes.h"
#include "kxTermAggResultParser.h"

namespace tq {
namespace pgFdw {

class TermAggResultParser : public kx::elasticsearch::TermAggResultParserInterface {
public:
    // valueLists and valueCounts are the caller's arrays of columnCount entries, cleared here.
    TermAggResultParser(int columnCount, int kept, varlena** valueLists, int* valueCounts, bool withContent);

    // ERROR HV00B "Parsing error" unless name starts with a number from 1 to columnCount.
    void onAttributes(const std::string& name, int count, const std::string& values) override;

private:
    varlena** valueLists;  // caller's array, one bytea per attribute
    int* valueCounts;      // caller's array, one count per attribute
    int kept;              // stored, not read
    int columnCount;       // length of both arrays
    bool withContent;      // fill valueLists
};

}  // namespace pgFdw
}  // namespace tq
