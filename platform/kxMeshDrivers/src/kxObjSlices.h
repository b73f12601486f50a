#pragma once
// An OBJ text cut into slices that the importer reads as files of their own, each giving the objects
// the whole text gives over its lines. Cuts fall on object lines ("o" with names met once, or "g" in
// a text without "o" lines, a name other than the group before it). A slice after the first starts
// with the text's material libraries, a placeholder texture coordinate and normal when the text had
// some before it, then its first line, the material in use at the cut, and its own lines with face,
// line and point indices renumbered into the slice. Lines end where the importer ends them (a line
// feed, carriage return, form feed or NUL). A text the cuts cannot keep whole (curves, lines continued
// by a backslash, vertex lines the importer may skip, indices out of their slice, mixed "o" and "g"
// lines, a last line without an end) is not cut.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {
class ConcurrentPool;

namespace meshdrivers {

struct ObjSlice {
    size_t begin = 0;  // the slice's lines in the text
    size_t end = 0;
    std::string material;     // the "usemtl" line in force at begin, empty for none
    uint64_t before[3] = {};  // vertices, texture coordinates and normals before begin
    uint64_t inside[3] = {};  // those of the slice's own lines
};

struct ObjPlan {
    std::vector<std::string> libraries;  // the "mtllib" lines, with their positions
    std::vector<size_t> libraryAt;
    std::vector<ObjSlice> slices;  // in text order; empty: the text is read whole
    bool unread = false;           // the reader failed (no slices then)
};

// Reads length bytes of the text at offset into `into`; false when the text holds fewer (a file that
// shrank) or they cannot be read. Called from the pool's threads at once.
using ObjReader = std::function<bool(size_t offset, size_t length, char* into)>;

// The cuts of a text of size bytes into at most wanted slices near equal in size, the text read
// through read in windows of window bytes (more for a longer line) and scanned in ranges on pool (may
// be null). No slices when the text cannot be cut or has no cut, or when read fails.
ObjPlan planObjSlices(const ObjReader& read, size_t size, size_t wanted, ConcurrentPool* pool,
                      size_t window = size_t(1) << 20);
// The same of a text in memory.
ObjPlan planObjSlices(const char* text, size_t size, size_t wanted, ConcurrentPool* pool);

// The text the importer reads for slice s of plan, from bytes, the slice's own bytes of the text
// ([begin, end)); false when an index leaves the slice or a face line holds what the renumbering does
// not read.
bool objSliceText(const char* bytes, const ObjPlan& plan, size_t s, std::string& out);
// The same read through read (a text of size bytes) in windows of window bytes, more for a longer
// line: Refused for false above, Unread when read fails.
enum class ObjSliceText { Built, Refused, Unread };
ObjSliceText objSliceText(const ObjReader& read, size_t size, const ObjPlan& plan, size_t s, std::string& out,
                          size_t window = size_t(1) << 20);

// Called by the OBJ driver with the path of a file it reads in slices once it has the file's size
// (planned false) and once it has its plan (true), before each reads; null but in tests, which change
// the file there.
extern void (*gObjSlicesReadHook)(const std::string& path, bool planned);

}  // namespace meshdrivers
}  // namespace kx
