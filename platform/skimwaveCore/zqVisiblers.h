#pragma once
// Visiblers of a build: one axis-aligned box per visibler and, per visibler, the list of the geometry
// instances it stands for; equal lists are stored once.
//
// "visiblers.bin.br" is a brotli stream (compression level 5) of this layout, version 4, all
// integers u32 and floats IEEE-754 single precision, little-endian:
//
//   field             size     content
//   version           4        4
//   visibler count N  4
//   offsets           4·N      per visibler: the position in the id lists where its list begins
//   id-list length M  4
//   id lists          4·M      each list as its length n followed by its n geometry-instance ids
//   boxes             24·N     per visibler: minimum x, y, z, then maximum x, y, z
//
// Readers refuse a version other than 4, a stream shorter or longer than the layout, and an offset
// whose list does not lie inside the id lists, so that every list they hand out can be indexed as
// stored. The counts N and M give the layout's size, 12 + 28·N + 4·M bytes: a file whose counts give
// more than it can hold (a plain file its own size, a compressed one 1032 bytes per byte, at most
// 4 GiB) is refused before the values they announce are read, and its stream is never inflated
// beyond that bound.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxCommonAddOns/kxBBox.h"

namespace zqVisibler {

class zqVisiblerIdTranslator {
public:
    zqVisiblerIdTranslator() = default;
    ~zqVisiblerIdTranslator() = default;

    // One offset per visibler, in visibler order.
    std::vector<uint32_t>& editOffsets() { return mOffsets; }
    const std::vector<uint32_t>& getOffsets() const { return mOffsets; }
    // The distinct lists, each as [n, id1 .. idn].
    std::vector<uint32_t>& editGeomIdsLists() { return mGeomIdsLists; }
    const std::vector<uint32_t>& getGeomIdsLists() const { return mGeomIdsLists; }

    uint32_t getVisiblerCount() const { return uint32_t(mOffsets.size()); }
    // The geometry-instance ids of a visibler (pointer to the first, count in idCount); null with
    // idCount 0 when the visibler or its list is out of range.
    const uint32_t* getGeomIds(uint32_t visibler, uint32_t& idCount) const;
    // The same as the range [first, last); false with an empty range when out of range.
    bool getGeomIdOfVisibler(uint32_t visibler, const uint32_t*& first, const uint32_t*& last) const {
        uint32_t count = 0;
        first = getGeomIds(visibler, count);
        last = first != nullptr ? first + count : nullptr;
        return first != nullptr;
    }

    void clear() {
        mOffsets.clear();
        mGeomIdsLists.clear();
    }

private:
    std::vector<uint32_t> mOffsets;       // per visibler, a position in mGeomIdsLists
    std::vector<uint32_t> mGeomIdsLists;  // concatenated [n, ids...] lists
};

namespace FileStreaming {

constexpr uint32_t kVisiblersFormatVersion = 4;
constexpr int kVisiblersCompressionLevel = 5;
constexpr size_t kVisiblersBufferSize = 3145728;
// Cap on what a visiblers file holds once inflated (the format's u32 counts).
constexpr uint64_t kVisiblersMaxBytes = uint64_t(4) << 30;

// The layout above, uncompressed, onto or from a device. False with errorText (may be null) set
// when the device fails, the translator has not one offset per box (write) or the bytes do not
// hold the layout (read), whose counts may announce at most maxBytes; a failed read leaves
// translator and boxes empty.
bool writeVisiblers(kx::kxIoDevice& device, const zqVisiblerIdTranslator& translator,
                    const std::vector<kxBBox>& boxes, std::string* errorText = nullptr);
bool readVisiblers(kx::kxIoDevice& device, zqVisiblerIdTranslator& translator, std::vector<kxBBox>& boxes,
                   std::string* errorText = nullptr, uint64_t maxBytes = kVisiblersMaxBytes);

// The file at utf8Path, replaced when it exists. compressed false writes and reads the layout
// without the brotli stage.
bool SaveVisiblersUtf8(const std::string& utf8Path, const zqVisiblerIdTranslator& translator,
                       const std::vector<kxBBox>& boxes, bool compressed, std::string* errorText = nullptr);
bool LoadVisiblersUtf8(const std::string& utf8Path, zqVisiblerIdTranslator& translator,
                       std::vector<kxBBox>& boxes, bool compressed, std::string* errorText = nullptr);

}  // namespace FileStreaming

}  // namespace zqVisibler
