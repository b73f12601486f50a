#pragma once
// The geometry settings of a conversion job ("geometrysettings" of a job row), kept in every
// generation-data blob. Lengths are in the output unit of the conversion (`unit`), angles in degrees.
//
// Byte record (write/read), through a little-endian kx::kxDataStream, natural widths, bool as one
// byte, 72 bytes:
//   f32 connexitythreshold, f32 visibilityvoxelizationstep, f32 dynamiclowdefvoxelizationstep,
//   u64 maxvoxelcount, f32 maxobjsize, i32 subgeometrylevel, u8 backfaceculling, bool true (ignored
//   when read), bool allowdynamiclowdef, bool allowstaticlowdef, f32 minheuristicfordynamiclowdef,
//   f32 minheuristictoprioritizedynamiclowdef, f32 minobjsizefordynamiclowdef,
//   f32 minobjsizeforstaticlowdef, u32 normalformat, u32 unit, f32 tesselationsagmin,
//   f32 tesselationsagmax, f32 tesselationanglemin, f32 tesselationanglemax

#include <cstdint>

#include "base/kxIoDevice.h"

namespace zq {

struct GeometrySettings {
    float connexitythreshold = 0.0f;
    float visibilityvoxelizationstep = 0.0f;
    float dynamiclowdefvoxelizationstep = 0.0f;
    uint64_t maxvoxelcount = 0;
    float maxobjsize = 0.0f;
    int32_t subgeometrylevel = 0;  // sub-part level mask
    uint8_t backfaceculling = 3;   // zq::CullMode
    bool allowdynamiclowdef = false;
    bool allowstaticlowdef = false;
    float minheuristicfordynamiclowdef = 0.0f;
    float minheuristictoprioritizedynamiclowdef = 0.0f;
    float minobjsizefordynamiclowdef = 0.0f;
    float minobjsizeforstaticlowdef = 0.0f;
    float tesselationsagmin = 0.0f;
    float tesselationsagmax = 0.0f;
    float tesselationanglemin = 0.0f;
    float tesselationanglemax = 0.0f;
    uint32_t normalformat = 0;  // zq::NormalFormat
    uint32_t unit = 6;          // zq::zqUnit code of the output unit

    // The record above; the stream's state.
    bool write(kx::kxIoDevice& device) const;
    // Resets every field, then reads the record; the stream's state.
    bool read(kx::kxIoDevice& device);
};

}  // namespace zq
