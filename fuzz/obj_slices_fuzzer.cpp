// Drives the OBJ driver's slicing of a text over arbitrary bytes: the plan of the text's cuts on a
// pool and without one must agree, its slices must follow one another over the whole text, each cut
// on an object or group line that starts where the importer starts a line (after a line feed, carriage
// return, form feed or NUL), with the counts of vertices, texture coordinates and normals that a plain
// count of the lines before it gives; every slice's renumbered text is built. Read in windows of a few
// bytes the plan and the slices are the same; a text that holds fewer bytes than its size is not read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxObjSlices.h"
#include "kxSystem/kxConcurrentPool.h"

namespace {

bool endsLine(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }

// The vertex, texture coordinate and normal lines of text[0, end), lines cut as the importer cuts them.
void countLines(const char* text, size_t end, uint64_t counts[3]) {
    counts[0] = counts[1] = counts[2] = 0;
    for (size_t at = 0; at < end;) {
        size_t e = at;
        while (e < end && !endsLine(text[e])) ++e;
        if (e - at >= 2 && text[at] == 'v') {
            const char next = text[at + 1];
            if (next == ' ' || next == '\t') ++counts[0];
            if (next == 't') ++counts[1];
            if (next == 'n') ++counts[2];
        }
        at = e + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static kx::ConcurrentPool pool(3);
    const kx::meshdrivers::ObjPlan alone = kx::meshdrivers::planObjSlices(text, size, 6, nullptr);
    const kx::meshdrivers::ObjPlan spread = kx::meshdrivers::planObjSlices(text, size, 6, &pool);
    const kx::meshdrivers::ObjReader reader = [text](size_t offset, size_t length, char* into) {
        std::memcpy(into, text + offset, length);
        return true;
    };
    const size_t window = size > 0 ? 1 + data[0] % 61 : 1;
    if (alone.slices.size() != spread.slices.size()) std::abort();
    if (!alone.slices.empty() && !endsLine(text[size - 1])) std::abort();
    size_t at = 0;
    uint64_t counts[3] = {};
    for (size_t s = 0; s < alone.slices.size(); ++s) {
        const kx::meshdrivers::ObjSlice& slice = alone.slices[s];
        if (slice.begin != at || slice.end < slice.begin || slice.begin != spread.slices[s].begin)
            std::abort();
        if (s > 0) {
            uint64_t lines[3];
            countLines(text, slice.begin, lines);
            if (!endsLine(text[slice.begin - 1]) || (text[slice.begin] != 'o' && text[slice.begin] != 'g'))
                std::abort();
            for (int k = 0; k < 3; ++k) {
                if (lines[k] != slice.before[k]) std::abort();
            }
        }
        for (int k = 0; k < 3; ++k) {
            if (slice.before[k] != counts[k]) std::abort();
            counts[k] += slice.inside[k];
        }
        at = slice.end;
        std::string out, windowed;
        const bool built = kx::meshdrivers::objSliceText(text + slice.begin, alone, s, out);
        // Read in windows of a few bytes, lines running past them, the slice is the same.
        const kx::meshdrivers::ObjSliceText read =
            kx::meshdrivers::objSliceText(reader, size, alone, s, windowed, window);
        if (read == kx::meshdrivers::ObjSliceText::Unread ||
            (read == kx::meshdrivers::ObjSliceText::Built) != built || (built && windowed != out))
            std::abort();
    }
    if (!alone.slices.empty() && at != size) std::abort();
    // Read in windows of a few bytes, the plan is the same.
    const kx::meshdrivers::ObjPlan windowed = kx::meshdrivers::planObjSlices(reader, size, 6, &pool, window);
    if (windowed.unread || windowed.libraries != alone.libraries || windowed.libraryAt != alone.libraryAt ||
        windowed.slices.size() != alone.slices.size())
        std::abort();
    for (size_t s = 0; s < alone.slices.size(); ++s) {
        const kx::meshdrivers::ObjSlice &a = alone.slices[s], &b = windowed.slices[s];
        if (a.begin != b.begin || a.end != b.end || a.material != b.material ||
            std::memcmp(a.before, b.before, sizeof a.before) != 0 ||
            std::memcmp(a.inside, b.inside, sizeof a.inside) != 0)
            std::abort();
    }
    // A text that holds fewer bytes than its size says is not read.
    const kx::meshdrivers::ObjReader shorter = [text, size](size_t offset, size_t length, char* into) {
        if (offset + length > size / 2) return false;
        std::memcpy(into, text + offset, length);
        return true;
    };
    const kx::meshdrivers::ObjPlan shrunk = kx::meshdrivers::planObjSlices(shorter, size, 6, &pool, window);
    if (!shrunk.slices.empty() || (size >= 3 && !shrunk.unread)) std::abort();
    return 0;
}
