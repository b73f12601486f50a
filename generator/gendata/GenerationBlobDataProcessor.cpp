/*
 * Sets the starting values of the download's processor and per-job results, and defines the two
 * orderings used for material keys and source-model ids.
 */
#include "generator/gendata/GenerationBlobDataProcessor.h"

#include <cfloat>
#include <cstring>

#include "skimwaveCore/zqUnit.h"

namespace tq::server {

GenerationDataThreadProcessingResult::GenerationDataThreadProcessingResult() {
    for (int i = 0; i < 3; ++i) {
        // An inverted box is empty: the first point merged by min and max replaces both bounds.
        boundingBox[i] = FLT_MAX;
        boundingBox[3 + i] = -FLT_MAX;
    }
}

GenerationBlobDataProcessor::GenerationBlobDataProcessor(GenerationUtils& context) : mContext(&context) {
    const double f =
        zq::zqUnit::GetMulFactorToConvertUnit(context.parser->buildParameters.unit, zq::zqUnit::Meter);
    // Cubic metres to litres: with f = 0.001, one cubic unit is 0.000001 litre.
    mVolumeFactor = f * f * f * 1000.0;
}

bool GenerationBlobDataProcessor::SignedBytesLess::operator()(const std::vector<uint8_t>& a,
                                                              const std::vector<uint8_t>& b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Bytes from 0x80 up count as negative, so 0xFF sorts before 0x01.
        const int8_t x = static_cast<int8_t>(a[i]);
        const int8_t y = static_cast<int8_t>(b[i]);
        if (x != y) return x < y;
    }
    // With a common prefix the shorter key comes first.
    return a.size() < b.size();
}

bool sourceModelIdLess(const instancegraph::tSourceModelInfo* a, const instancegraph::tSourceModelInfo* b) {
    const uint32_t la = instancegraph::IdLength(a->id);
    const uint32_t lb = instancegraph::IdLength(b->id);
    if (la != lb) return la < lb;
    // The id's bytes start after its first one; two empty ids are equal.
    return la != 0 && std::memcmp(a->id + 1, b->id + 1, la) < 0;
}

}  // namespace tq::server
