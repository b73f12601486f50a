// Drives the OBJ driver's slicing of a text over arbitrary bytes: the plan of the text's cuts on a
// pool and without one must agree, its slices must follow one another over the whole text, and
// every slice's renumbered text is built.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kxObjSlices.h"
#include "kxSystem/kxConcurrentPool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static kx::ConcurrentPool pool(3);
    const kx::meshdrivers::ObjPlan alone = kx::meshdrivers::planObjSlices(text, size, 6, nullptr);
    const kx::meshdrivers::ObjPlan spread = kx::meshdrivers::planObjSlices(text, size, 6, &pool);
    if (alone.slices.size() != spread.slices.size()) std::abort();
    size_t at = 0;
    uint64_t counts[3] = {};
    for (size_t s = 0; s < alone.slices.size(); ++s) {
        const kx::meshdrivers::ObjSlice& slice = alone.slices[s];
        if (slice.begin != at || slice.end < slice.begin || slice.begin != spread.slices[s].begin)
            std::abort();
        for (int k = 0; k < 3; ++k) {
            if (slice.before[k] != counts[k]) std::abort();
            counts[k] += slice.inside[k];
        }
        at = slice.end;
        std::string out;
        (void)kx::meshdrivers::objSliceText(text, alone, s, out);
    }
    if (!alone.slices.empty() && at != size) std::abort();
    return 0;
}
