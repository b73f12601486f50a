#pragma once
// Lists of oriented boxes stored as box-list files, or as one merged mesh file.
//
// Box-list file, in the platform's byte order (little-endian on x86-64), no header or trailer:
//
//   offset     size  content
//   0          4     u32 box count n
//   4 + 60·b   60    box b: centre, axis A0, axis A1, axis A2, extents (3 f32 each)
//
// 4 + 60·n bytes in all. File paths are UTF-8, the platform's file-name encoding.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "wm4/Wm4Box3.h"

namespace tq::server {

// False when the file cannot be created or a write fails.
bool saveBoxListUtf8(const std::string& utf8Path, const std::vector<Wm4::Box3<float>>& boxes);
// Replaces boxes with the boxes of the file. False, boxes unchanged, when the file cannot be opened;
// false when the stored count is more than the file holds, boxes then receiving the complete boxes
// it holds.
bool loadBoxListUtf8(const std::string& utf8Path, std::vector<Wm4::Box3<float>>& boxes);
// The same from a stream of byteSize bytes.
bool readBoxList(std::istream& stream, uint64_t byteSize, std::vector<Wm4::Box3<float>>& boxes);
// One mesh of every box (green material) merged and written by the mesh manager in the format of
// the path's extension; false for an empty list or when the manager fails.
bool saveBoxListAsMeshUtf8(const std::string& utf8Path, const std::vector<Wm4::Box3<float>>& boxes);

}  // namespace tq::server
