#pragma once
// Library-internal helpers shared by the three drivers.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCoreImageIODriver.h"

namespace kx {
namespace impl {

// The EXIF block ("Exif\0\0" and a big-endian TIFF structure) with the Software, DateTime and
// Artist tags and the Exif IFD with DateTimeOriginal and DateTimeDigitized. block is filled from
// empty.
void BuildExifBlock(std::vector<unsigned char>& block, const SaveImageOptions& options);
// The same with the texts given: software S, date D ("YYYY:MM:DD HH:MM:SS" or empty), author A.
void BuildExifBlock(std::vector<unsigned char>& block, const std::string& software, const std::string& date,
                    const std::string& author);

inline int ClampQuality(int32_t quality) { return quality < 0 ? 0 : (quality > 100 ? 100 : quality); }

inline bool ShouldCancel(const kxProgressNotifierInterface* progress) {
    return progress != nullptr && progress->shouldCancel();
}

}  // namespace impl
}  // namespace kx
