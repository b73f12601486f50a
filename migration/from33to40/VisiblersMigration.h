#pragma once
// Visibility boxes: the newest visiblers_<n>.vis.compressed (version 3, oriented boxes, compressed
// with the build's level) becomes "visiblers.bin.br" (version 4, axis-aligned boxes, brotli 5); the
// old files are removed once the new one is complete. The per-box values are the offsets of each
// box's id list [n, ids...] in the values: one whose list does not lie inside them fails the step
// ("Fail to read visiblers file <path> : id list offset ..."), since the 4.0 reader refuses such a file.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "migration/from33to40/CompressionLevel.h"
#include "migrationCore/MigrationModuleInterface.h"

namespace tq::migration::ferrylock {

// The content both versions share, and the boxes as read (version 3: 15 floats, centre, axes,
// extents) or written (version 4: 6 floats, minimum then maximum).
struct VisiblersContent {
    std::vector<uint32_t> perBoxValues;
    std::vector<uint32_t> values;
    std::vector<std::array<float, 15>> orientedBoxes;
};

// files: the build folder's file names relative to it.
bool migrateVisiblers(const std::vector<std::string>& files, const MigrationContext& context);
bool convertVisiblersFile(const std::string& oldPath, const std::string& newPath, CompressionLevel level);

// Reads a version-3 layout from device (decompressed bytes); counts never size a buffer ahead of
// the bytes that arrive. False with error on a short, damaged or other-version content, or an offset
// whose list lies outside the values.
bool readVisiblersV3(kx::kxIoDevice& device, VisiblersContent& content, std::string& error);
// The axis-aligned box of an oriented one: centre -/+ extents per axis.
std::array<float, 6> toAxisAlignedBox(const std::array<float, 15>& box);

}  // namespace tq::migration::ferrylock
