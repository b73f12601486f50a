#pragma once
// Connexity record of the dynamic low-definition model: the oriented box of one connected part of a
// source model, how much of that box the part fills, and its material.
//
// Byte layout of ConnexityData::toByteArray (little-endian, IEEE-754 single precision):
//
//   offset  size  content
//   0       4     u32 format version = 1
//   4       12    box centre: 3 f32
//   16      36    box axes: three axes, 3 f32 each
//   52      12    box extents (half lengths along the axes): 3 f32
//   64      4     fillRatio: f32
//   68      2     materialId: u16
//
// fromByteArray accepts exactly these 70 bytes of version 1.
//
// "ld_dynamic.bin.br" (FileStreaming) is a brotli stream (level 5) of the client records of a build,
// in priority order; little-endian, IEEE-754 single precision:
//
//   field          size   content
//   version        4      u32 = 1
//   record count   4      u32 N
//   records        69·N   per record: box centre (3 f32), axes (9 f32), extents (3 f32),
//                         i32 sourceModelId, i32 materialId, u8 flag (0 or 1)
//
// Readers refuse another version, a flag other than 0 or 1, a stream shorter or longer than N records
// and a count N whose records the file cannot hold; they never reserve more than the bytes they have
// read can hold.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "wm4/Wm4Box3.h"
#include "wm4/Wm4Vector3.h"

namespace zq {
namespace DynamicLowDef {

class Box {
public:
    // Centre at the origin, unit axes, zero extents.
    Box();

    void fromBox(const Wm4::Box3<float>& box);
    Wm4::Box3<float> toBox() const;

    // Squared length of the half diagonal: e0² + e1² + e2².
    float computeSquaredRadius() const;
    // 8 · e0 · e1 · e2.
    float computeVolume() const;

    Wm4::Vector3<float> center;
    Wm4::Vector3<float> axes[3];
    float extents[3];
};

class ConnexityData {
public:
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr size_t kByteSize = 70;

    ConnexityData() = default;

    // Replaces bytes with the serialised record.
    void toByteArray(std::vector<uint8_t>& bytes) const;
    // False, with the record unchanged, when bytes are not one complete record.
    bool fromByteArray(const std::vector<uint8_t>& bytes);

    Box box;
    float fillRatio = 0.0f;  // share of the box the part encloses, 0 when not computed
    uint16_t materialId = 0;
};

// One connexity item selected for the dynamic low-definition model of a build.
class ClientConnexityData {
public:
    static constexpr size_t kByteSize = 69;

    ClientConnexityData() = default;
    ClientConnexityData(const Box& connexityBox, int32_t sourceModel, int32_t material, bool fills)
        : box(connexityBox), sourceModelId(sourceModel), materialId(material), flag(fills) {}

    bool operator==(const ClientConnexityData& other) const;

    Box box;
    int32_t sourceModelId = 0;  // build id of the source model
    int32_t materialId = 0;     // material build id
    bool flag = false;          // the part fills its box (fill ratio >= 1)
};

namespace FileStreaming {

// Writes the records (compressed: the brotli stream of the layout above). errorText may be null.
bool SaveDynamicLowDef(kx::kxIoDevice& device, const std::vector<ClientConnexityData>& records,
                       std::string* errorText = nullptr);
bool SaveDynamicLowDefUtf8(const std::string& utf8Path, const std::vector<ClientConnexityData>& records,
                           bool compressed, std::string* errorText = nullptr);
// Cap on what a dynamic low-definition file holds once inflated.
constexpr uint64_t kDynamicLowDefMaxBytes = uint64_t(4) << 30;

// Replaces records with the file's; on failure records is empty. A record count whose records take
// more than maxBytes is refused before any is read; the file loader passes what its file can hold
// (a plain file its own size, a compressed one 1032 bytes per byte, at most kDynamicLowDefMaxBytes).
bool LoadDynamicLowDef(kx::kxIoDevice& device, std::vector<ClientConnexityData>& records,
                       std::string* errorText = nullptr, uint64_t maxBytes = kDynamicLowDefMaxBytes);
bool LoadDynamicLowDefUtf8(const std::string& utf8Path, std::vector<ClientConnexityData>& records,
                           bool compressed, std::string* errorText = nullptr);

}  // namespace FileStreaming

}  // namespace DynamicLowDef
}  // namespace zq
