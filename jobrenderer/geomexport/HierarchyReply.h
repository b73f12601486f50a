#pragma once
// Decoding of the data session's part-instance leaves hierarchy reply: a version byte (2), then
// tagged items: 'A' filler, 'G' one part instance, 0x40 the server's error text, 0x00 the end (no
// byte may follow). Integers, booleans and texts are little-endian in the data stream's forms.

#include <cstddef>
#include <string>
#include <vector>

#include "jobs/solvers/ExportTaskContext.h"
#include "wm4/kxGenericTransformation.h"

namespace geomexport {

// Appends the records of the reply to records. False with error set to "Invalid binary protocol
// version", "Unexpected enum in binary protocol", "Unexpected remaining data in binary protocol",
// "backend error <message>", "Truncated binary protocol" (a reply cut short, the end tag missing
// included) or "Invalid count in binary protocol" (a count or length larger than the bytes left).
// Records decoded before a failure stay.
bool decodeHierarchyReply(const char* data, size_t size,
                          std::vector<tq::solvers::HierarchyExportResult>& records, std::string& error);

// A placement block of size bytes (little-endian binary32): 0 identity; 40 translation, quaternion
// (w, x, y, z), scale; 48 translation, row-major matrix; else a flag byte (0x08 translation and
// matrix alone; else 0x01 translation, 0x02 quaternion, 0x04 scale) whose parts fill the rest
// exactly, or the identity.
kx::kxGenericTransformation<float> decodePlacement(const unsigned char* data, size_t size);

}  // namespace geomexport
