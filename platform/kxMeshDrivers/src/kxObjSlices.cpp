#include "kxObjSlices.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "kxSystem/kxConcurrentPool.h"

namespace kx {
namespace meshdrivers {

namespace {

enum EventType : uint8_t { Object, Group, Material, Library };

struct Event {
    EventType type;
    size_t at;
    uint64_t counts[3];  // before the line, within its range until merged
    std::string line;
};

struct RangeScan {
    std::vector<Event> events;
    uint64_t counts[3] = {};
    bool refused = false;
    bool unread = false;
};

// The importer ends a line at a line feed, a carriage return, a form feed or a NUL (a carriage return
// and line feed are a line and an empty one).
bool endsLine(char c) {
    return static_cast<unsigned char>(c) <= '\r' && (c == '\n' || c == '\r' || c == '\0' || c == '\f');
}

size_t lineEnd(const char* text, size_t end, size_t at) {
    // Eight bytes at a time while none is below 14, then those eight one by one.
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (;;) {
        while (end - at >= 8) {
            uint64_t word;
            std::memcpy(&word, text + at, 8);
            if (((word - ones * 14) & ~word & highs) != 0) break;
            at += 8;
        }
        for (const size_t stop = std::min(end, at + 8); at < stop; ++at) {
            if (endsLine(text[at])) return at;
        }
        if (at >= end) return end;
    }
}

// The importer's blanks between words.
bool blank(char c) { return c == ' ' || c == '\t'; }

// The line's first word.
std::string firstWord(const char* text, size_t at, size_t end) {
    size_t p = at;
    while (p < end && !blank(text[p])) ++p;
    return std::string(text + at, p - at);
}

// What follows the line's first word, without the blanks around it.
std::string argument(const char* text, size_t at, size_t end) {
    size_t p = at;
    while (p < end && !blank(text[p])) ++p;
    while (p < end && blank(text[p])) ++p;
    size_t e = end;
    while (e > p && blank(text[e - 1])) --e;
    return std::string(text + p, e - p);
}

// The counter a line adds to as the importer reads it (0 vertices, 1 texture coordinates, 2 normals),
// -1 for none, -2 for a vertex line of a form the importer may skip. The importer counts a vertex
// line's words that start with a digit or a sign (a comment's too, not ".5") and skips the line
// unless they are 3, 4 or 6: a vertex line is counted when it holds 3, 4 or 6 such words and no other.
int counted(const char* text, size_t at, size_t end) {
    if (end - at < 2 || text[at] != 'v') return -1;
    const char next = text[at + 1];
    if (next == 't') return 1;
    if (next == 'n') return 2;
    if (next != ' ' && next != '\t') return -1;
    int components = 0;
    size_t p = at + 2;
    while (p < end) {
        while (p < end && blank(text[p])) ++p;
        if (p >= end) break;
        const char c = text[p];
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+')) return -2;
        while (p < end && !blank(text[p])) ++p;
        ++components;
    }
    return components == 3 || components == 4 || components == 6 ? 0 : -2;
}

// A range's view of the text: a window of its bytes, moved on line by line.
class Window {
public:
    Window(const ObjReader& read, size_t size, size_t window) : mRead(read), mSize(size), mWindow(window) {}

    // The end of the line starting at `at` (its first line-end byte, or the text's end), the line
    // then in the window; false when the reader failed.
    bool line(size_t at, size_t& end) {
        for (;;) {
            const size_t windowEnd = mBegin + mBytes.size();
            size_t length = mWindow;
            if (at >= mBegin && at < windowEnd) {
                end = mBegin + lineEnd(mBytes.data(), mBytes.size(), at - mBegin);
                if (end < windowEnd || windowEnd == mSize) return true;
                length = std::max(length, 2 * (windowEnd - at));
            }
            mBegin = at;
            mBytes.resize(std::min(length, mSize - at));
            if (!mRead(mBegin, mBytes.size(), &mBytes[0])) return false;
        }
    }
    const char* bytes(size_t at) const { return mBytes.data() + (at - mBegin); }

private:
    const ObjReader& mRead;
    const size_t mSize, mWindow;
    size_t mBegin = 0;
    std::string mBytes;
};

void scanRange(const ObjReader& read, size_t size, size_t windowBytes, size_t first, size_t last,
               RangeScan& scan) {
    Window window(read, size, std::max(windowBytes, size_t(1)));
    size_t at = first;
    char before = '\n';
    if (at > 0 && at < size && !read(at - 1, 1, &before)) {
        scan.unread = true;
        return;
    }
    size_t end = 0;
    if (!endsLine(before)) {
        if (!window.line(at, end)) {
            scan.unread = true;
            return;
        }
        at = end + 1;
    }
    while (at < last && at < size) {
        if (!window.line(at, end)) {
            scan.unread = true;
            return;
        }
        const char* const text = window.bytes(at);
        const size_t e = end - at;
        // A continued line is not a line of the scan.
        if (e > 0 && text[e - 1] == '\\') {
            scan.refused = true;
            return;
        }
        const int kind = counted(text, 0, e);
        if (kind == -2) {
            scan.refused = true;
            return;
        }
        if (kind >= 0) {
            ++scan.counts[kind];
        } else if (e > 0) {
            const char c = text[0];
            EventType type = Object;
            bool event = c == 'o' || c == 'g';
            if (c == 'g') type = Group;
            if (c == 'u' || c == 'm' || c == 'c') {
                const std::string word = firstWord(text, 0, e);
                if (c == 'c' && word == "cstype") {
                    scan.refused = true;
                    return;
                }
                event = (c == 'u' && word == "usemtl") || (c == 'm' && word == "mtllib");
                type = c == 'u' ? Material : Library;
            }
            if (event) {
                scan.events.push_back(
                    Event{type, at, {scan.counts[0], scan.counts[1], scan.counts[2]}, std::string(text, e)});
            }
        }
        at = end + 1;
    }
}

void appendNumber(std::string& out, uint64_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

// The face, line or point line [at, end) with its indices renumbered into the slice; seen holds the
// slice's counts so far (with its placeholders), placeholder whether each has one.
bool renumber(const char* text, size_t at, size_t end, const ObjSlice& slice, const uint64_t seen[3],
              const bool placeholder[3], std::string& out) {
    size_t p = at;
    while (p < end && !blank(text[p])) ++p;
    out.append(text + at, p - at);
    int position = 0;
    while (p < end) {
        const char c = text[p];
        if (c == '#') {
            out.append(text + p, end - p);
            return true;
        }
        if (blank(c) || c == '/') {
            position = c == '/' ? position + 1 : 0;
            out += c;
            ++p;
            continue;
        }
        const bool negative = c == '-';
        size_t q = p + (negative ? 1 : 0);
        uint64_t value = 0;
        const size_t digits = q;
        while (q < end && text[q] >= '0' && text[q] <= '9' && value <= 0x7FFFFFFF) {
            value = value * 10 + uint64_t(text[q] - '0');
            ++q;
        }
        // Texture coordinates given while none exist are read as normals by some importer versions.
        if (q == digits || value > 0x7FFFFFFF || position > 2 || (position == 1 && seen[1] == 0))
            return false;
        const int kind = position;
        const uint64_t own = seen[kind] - (placeholder[kind] ? 1 : 0);
        if (negative) {
            if (value > own) return false;
            out.append(text + p, q - p);
        } else if (value == 0) {
            out += '0';
        } else {
            if (value <= slice.before[kind] || value > slice.before[kind] + slice.inside[kind]) return false;
            appendNumber(out, value - slice.before[kind] + (placeholder[kind] ? 1 : 0));
        }
        p = q;
    }
    return true;
}

}  // namespace

ObjPlan planObjSlices(const char* text, size_t size, size_t wanted, ConcurrentPool* pool) {
    return planObjSlices(
        [text](size_t offset, size_t length, char* into) {
            std::memcpy(into, text + offset, length);
            return true;
        },
        size, wanted, pool);
}

ObjPlan planObjSlices(const ObjReader& read, size_t size, size_t wanted, ConcurrentPool* pool,
                      size_t window) {
    ObjPlan plan;
    if (wanted < 2 || size < 3) return plan;
    // A byte order mark hides the first line's kind from the scan. The importer drops a last line
    // without an end from a text longer than its read buffer, not from a slice.
    char head[3], tail = 0;
    if (!read(0, 3, head) || !read(size - 1, 1, &tail)) {
        plan.unread = true;
        return plan;
    }
    if (std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 || !endsLine(tail)) return plan;
    const size_t ranges = pool != nullptr ? concurrent::SpreadRanges(pool) : 1;
    std::vector<RangeScan> scans(ranges);
    concurrent::MapRanges(pool, ranges, size, [&](size_t r, size_t first, size_t last) {
        scanRange(read, size, window, first, last, scans[r]);
    });
    std::vector<Event> events;
    uint64_t total[3] = {};
    for (RangeScan& scan : scans) {
        if (scan.unread) {
            plan.unread = true;
            return plan;
        }
    }
    for (RangeScan& scan : scans) {
        if (scan.refused) return plan;
        for (Event& event : scan.events) {
            for (int k = 0; k < 3; ++k) event.counts[k] += total[k];
            events.push_back(std::move(event));
        }
        for (int k = 0; k < 3; ++k) total[k] += scan.counts[k];
    }
    bool objects = false, groups = false;
    std::set<std::string> names;
    std::string group, material;
    std::vector<std::pair<size_t, std::string>> candidates;  // event, the material in use there
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        std::string name = argument(event.line.data(), 0, event.line.size());
        switch (event.type) {
            case Object:
                name = firstWord(name.data(), 0, name.size());  // the importer's object name
                objects = true;
                if (!name.empty()) {
                    if (!names.insert(name).second) return plan;  // a name met again reopens its object
                    candidates.emplace_back(i, material);
                }
                break;
            case Group:
                groups = true;
                if (name.empty()) return plan;
                if (name != group) candidates.emplace_back(i, material);
                group = name;
                break;
            case Material:
                if (!name.empty()) material = event.line;
                break;
            case Library:
                // A material named before its library is the importer's own one in the whole text.
                if (!material.empty()) return plan;
                plan.libraries.push_back(event.line);
                plan.libraryAt.push_back(event.at);
                break;
        }
    }
    if (objects && groups) return plan;
    // Cuts near equal shares of the text, each on a candidate after the one before.
    std::vector<size_t> cuts;  // indices into candidates
    size_t next = 0;
    for (size_t s = 1; s < wanted; ++s) {
        const size_t target = size_t(double(size) * double(s) / double(wanted));
        while (next < candidates.size() &&
               (events[candidates[next].first].at < target || events[candidates[next].first].at == 0)) {
            ++next;
        }
        if (next >= candidates.size()) break;
        cuts.push_back(next++);
    }
    if (cuts.empty()) return plan;
    ObjSlice first;
    plan.slices.push_back(first);
    for (size_t cut : cuts) {
        const Event& event = events[candidates[cut].first];
        ObjSlice slice;
        slice.begin = event.at;
        slice.material = candidates[cut].second;
        for (int k = 0; k < 3; ++k) slice.before[k] = event.counts[k];
        plan.slices.push_back(slice);
    }
    for (size_t s = 0; s < plan.slices.size(); ++s) {
        ObjSlice& slice = plan.slices[s];
        const bool last = s + 1 == plan.slices.size();
        slice.end = last ? size : plan.slices[s + 1].begin;
        for (int k = 0; k < 3; ++k) {
            slice.inside[k] = (last ? total[k] : plan.slices[s + 1].before[k]) - slice.before[k];
        }
    }
    return plan;
}

namespace {

// Slice s's text, its lines from lineAt(at, end, line): the end of the line at `at` (no further than
// the slice's end) and its bytes; Unread when lineAt fails.
template <typename LineAt>
ObjSliceText sliceText(LineAt lineAt, const ObjPlan& plan, size_t s, std::string& out) {
    const ObjSlice& slice = plan.slices[s];
    out.clear();
    out.reserve(slice.end - slice.begin + 4096);
    bool placeholder[3] = {false, false, false};
    uint64_t seen[3] = {};
    if (s > 0) {
        for (size_t l = 0; l < plan.libraries.size() && plan.libraryAt[l] < slice.begin; ++l) {
            out += plan.libraries[l];
            out += '\n';
        }
        placeholder[1] = slice.before[1] > 0;
        placeholder[2] = slice.before[2] > 0;
        if (placeholder[1]) out += "vt 0 0\n";
        if (placeholder[2]) out += "vn 0 0 1\n";
        seen[1] = placeholder[1] ? 1 : 0;
        seen[2] = placeholder[2] ? 1 : 0;
    }
    bool firstLine = true;
    for (size_t at = slice.begin; at < slice.end;) {
        size_t end = 0;
        const char* line = nullptr;
        if (!lineAt(at, end, line)) return ObjSliceText::Unread;
        const size_t length = end - at;
        const char c = length > 0 ? line[0] : '\n';
        if (c == 'f' || c == 'l' || c == 'p') {
            if (!renumber(line, 0, length, slice, seen, placeholder, out)) return ObjSliceText::Refused;
        } else {
            const int kind = counted(line, 0, length);
            if (kind >= 0) ++seen[kind];
            out.append(line, length);
        }
        if (end < slice.end) out += '\n';
        if (firstLine && s > 0 && !slice.material.empty()) {
            out += slice.material;
            out += '\n';
        }
        firstLine = false;
        at = end + 1;
    }
    return ObjSliceText::Built;
}

}  // namespace

bool objSliceText(const char* bytes, const ObjPlan& plan, size_t s, std::string& out) {
    const ObjSlice& slice = plan.slices[s];
    const auto lineAt = [&](size_t at, size_t& end, const char*& line) {
        line = bytes + (at - slice.begin);
        end = slice.begin + lineEnd(bytes, slice.end - slice.begin, at - slice.begin);
        return true;
    };
    return sliceText(lineAt, plan, s, out) == ObjSliceText::Built;
}

ObjSliceText objSliceText(const ObjReader& read, size_t size, const ObjPlan& plan, size_t s, std::string& out,
                          size_t window) {
    const ObjSlice& slice = plan.slices[s];
    Window lines(read, std::min(size, slice.end), std::max(window, size_t(1)));
    const auto lineAt = [&](size_t at, size_t& end, const char*& line) {
        if (!lines.line(at, end)) return false;
        line = lines.bytes(at);
        return true;
    };
    return sliceText(lineAt, plan, s, out);
}

void (*gObjSlicesReadHook)(const std::string& path, bool planned) = nullptr;

}  // namespace meshdrivers
}  // namespace kx
