/*
 * Stores measurable features in a stream and rebuilds them. Every record begins with a type and,
 * depending on the stream version, a legacy word and a transformation; the data of the concrete
 * type follows. LoadAndCreate reads that common part itself, picks the class from the type and
 * lets its load read the rest, whereas each save override first calls the base save. A change of
 * layout must therefore be made in save, load and the disk sizes together.
 */
#include "kxSingleFeature.h"

#include <cmath>
#include <cstring>

namespace kx {

namespace {

// Reads three 4-byte values from the address of v[0], so it relies on the coordinates lying next
// to each other.
bool readVector(kxBaseStream& stream, Vector3f& v) { return stream.readle(4, 3, &v[0]); }
void writeVector(kxBaseStream& stream, const Vector3f& v) { stream.writele(4, 3, &v[0]); }
bool readFloat(kxBaseStream& stream, float& f) { return stream.readle(4, 1, &f); }
void writeFloat(kxBaseStream& stream, float f) { stream.writele(4, 1, &f); }

}  // namespace

kxSingleFeature::kxSingleFeature(tFeatureType type, const Transformationf& transformation)
    : mFeatureType(type), mTransformation(transformation) {}

kxSingleFeature::~kxSingleFeature() = default;

// Writes the common part in the current layout: 4 bytes of type, 60 of transformation and 3 of
// flags, 67 in all. No legacy word is written.
void kxSingleFeature::save(kxBaseStream& stream) const {
    const uint32_t type = mFeatureType;
    stream.writele(4, 1, &type);
    // Nine matrix values, then the translation at 9 to 11 and the scale at 12 to 14; LoadAndCreate
    // takes them apart by the same positions.
    float values[15];
    const Wm4::Matrix3<float>& m = mTransformation.GetMatrix();
    std::memcpy(values, static_cast<const float*>(m), 9 * sizeof(float));
    for (int i = 0; i < 3; ++i) {
        values[9 + i] = mTransformation.GetTranslate()[i];
        values[12 + i] = mTransformation.GetScale()[i];
    }
    stream.writele(4, 15, values);
    // The flags are stored so that loading can restore them as they were instead of deriving them
    // from the values. Their order is that of the last SetRaw arguments.
    const uint8_t flags[3] = {uint8_t(mTransformation.IsIdentity() ? 1 : 0),
                              uint8_t(mTransformation.IsRSMatrix() ? 1 : 0),
                              uint8_t(mTransformation.GetUniformScaleFlag() ? 1 : 0)};
    stream.writele(1, 3, flags);
}

uint32_t kxSingleFeature::getDiskUsed(const kxBaseStream& stream) const {
    const uint32_t version = stream.getVersion();
    // The common part of the current layout; a point then takes 67 + 60 = 127 bytes.
    uint32_t base = 67;
    if (version <= kFeatureVersionInvalidLast) {
        base = 4 + GetDiskUsedInvalid(mFeatureType);
    } else if (version <= kFeatureVersionNoNormalLast) {
        // Type and legacy word only, as these versions hold no transformation.
        base = 8;
    } else if (version <= kFeatureVersionLegacyLast) {
        // The current 67 bytes plus the 4 of the legacy word; a line then takes 71 + 32 = 103.
        base = 71;
    }
    return base + typedDiskUsed(version);
}

bool kxSingleFeature::pickSubFeature(const kxCamera*, const Wm4::Vector2<float>&, const Wm4::Vector2<float>&,
                                     const Transformationf&, float, const float*) const {
    // The default for types that do not override it: nothing is picked.
    return false;
}

// Bytes that follow the type in the oldest records; LoadAndCreate uses it to step over them. An
// unknown type gives 0, so nothing is skipped.
uint32_t kxSingleFeature::GetDiskUsedInvalid(tFeatureType type) {
    switch (type) {
        case FT_POINT:
            return 16;
        case FT_LINE:
            return 32;
        case FT_ARC_OF_CIRCLE:
            return 52;
        case FT_GEOMETRY:
            return 32;
        default:
            return 0;
    }
}

// Estimates the rounding error of a position as the length of the vector made of one float step
// per coordinate. For (1,1,1) each step is 2^-23, about 1.19e-7, and the result about 2.06e-7. At
// the origin the steps are so small that their squares vanish, and the result is 0.
float kxSingleFeature::ComputePositionError(const Vector3f& position) {
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float c = position[i];
        uint32_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        // Flipping the lowest bit gives an adjacent float without a carry: upward in magnitude for
        // an even pattern, downward for an odd one. The sign does not matter, as the difference is
        // squared.
        bits ^= 1u;
        float neighbour;
        std::memcpy(&neighbour, &bits, sizeof neighbour);
        // An infinity with its last bit flipped is a NaN, so infinite coordinates are left out
        // here, along with nearly all NaN ones.
        if (std::isnan(neighbour)) {
            continue;
        }
        const float d = neighbour - c;
        // Reached by a NaN whose flipped pattern is an infinity: the difference is still NaN and
        // would spoil the sum.
        if (std::isnan(d)) {
            continue;  // infinities
        }
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Returns a new feature that no pointer holds yet, so the caller must take it over, or null.
// legacyWord is written only when the version has such a word and it could be read; otherwise the
// caller's value stays.
kxSingleFeature* kxSingleFeature::LoadAndCreate(kxBaseStream& stream, unsigned int& legacyWord) {
    const uint32_t version = stream.getVersion();
    uint32_t type = 0;
    if (version <= kFeatureVersionInvalidLast) {
        if (!stream.readle(4, 1, &type)) {
            return nullptr;
        }
        // Features of these versions are not rebuilt. Their bytes are consumed so that the next
        // read starts behind them, and null is returned even when all goes well.
        const uint32_t skip = GetDiskUsedInvalid(tFeatureType(type));
        for (uint32_t i = 0; i < skip; ++i) {
            uint8_t byte;
            if (!stream.readle(1, 1, &byte)) {
                stream.setStreamError();
            }
        }
        return nullptr;
    }
    if (!stream.readle(4, 1, &type)) {
        return nullptr;
    }
    if (version <= kFeatureVersionLegacyLast) {
        uint32_t word = 0;
        if (stream.readle(4, 1, &word)) {
            legacyWord = word;
        }
    }
    Transformationf transformation;
    // Older records have no transformation, and the default-constructed one is used.
    if (version > kFeatureVersionNoNormalLast) {
        float values[15];
        if (stream.readle(4, 15, values)) {
            bool flags[3] = {true, true, true};
            for (bool& flag : flags) {
                uint8_t byte;
                if (stream.readle(1, 1, &byte)) {
                    flag = byte != 0;
                } else {
                    // The flag keeps its preset value, but the error makes the check after load
                    // discard the feature.
                    stream.setStreamError();
                }
            }
            Wm4::Matrix3<float> m;
            std::memcpy(static_cast<float*>(m), values, 9 * sizeof(float));
            transformation.SetRaw(m, Vector3f(values[9], values[10], values[11]),
                                  Vector3f(values[12], values[13], values[14]), flags[0], flags[1], flags[2]);
        }
    }
    kxSingleFeature* feature = nullptr;
    switch (type) {
        case FT_POINT:
            feature = new kxPointFeature(transformation);
            break;
        case FT_LINE:
            feature = new kxLineFeature(transformation);
            break;
        case FT_ARC_OF_CIRCLE:
            feature = new kxArcOfCircleFeature(transformation);
            break;
        case FT_GEOMETRY:
            feature = new kxGeometryFeature(transformation);
            break;
        // Types without a case, FT_GEOMETRY_DATA among them, give null with their data still
        // unread in the stream.
        default:
            return nullptr;
    }
    // A partly read feature is never handed out.
    if (!feature->load(stream) || !stream.good()) {
        // Deleted directly because no kxPointer has taken a reference yet.
        delete feature;
        return nullptr;
    }
    return feature;
}

// ---- point

kxPointFeature::kxPointFeature(const Transformationf& transformation)
    : kxSimpleFeature(FT_POINT, transformation) {}

kxPointFeature::kxPointFeature(const Vector3f& position, const Vector3f& normal,
                               const Transformationf& transformation)
    : kxSimpleFeature(FT_POINT, transformation) {
    mData.position = position;
    mData.normal = normal;
    // Derived from the position here; a loaded point takes the stored value instead.
    mData.positionError = ComputePositionError(position);
}

// Expects the common part to be consumed already. The && chain fixes the order of the fields on
// disk and stops at the first failed read.
bool kxPointFeature::load(kxBaseStream& stream) {
    const bool withNormal = stream.getVersion() > kFeatureVersionNoNormalLast;
    // Versions without a normal leave it at zero, even if the object held another one before.
    mData.normal = Vector3f::ZERO;
    return readVector(stream, mData.position) && (!withNormal || readVector(stream, mData.normal)) &&
           readVector(stream, mData.startDirection) && readVector(stream, mData.sideDirection) &&
           readFloat(stream, mData.radius) && readFloat(stream, mData.positionError) &&
           stream.readle(4, 1, &mData.pointKind);
}

void kxPointFeature::save(kxBaseStream& stream) const {
    kxSingleFeature::save(stream);
    writeVector(stream, mData.position);
    writeVector(stream, mData.normal);
    writeVector(stream, mData.startDirection);
    writeVector(stream, mData.sideDirection);
    writeFloat(stream, mData.radius);
    writeFloat(stream, mData.positionError);
    stream.writele(4, 1, &mData.pointKind);
}

uint32_t kxPointFeature::typedDiskUsed(uint32_t version) const {
    // Four vectors of 12 bytes and three 4-byte values make 60; without the normal, 48.
    return version > kFeatureVersionNoNormalLast ? 60 : 48;
}

// ---- line

kxLineFeature::kxLineFeature(const Transformationf& transformation)
    : kxSimpleFeature(FT_LINE, transformation) {}

// The length is taken from the stream, not recomputed from the end points.
bool kxLineFeature::load(kxBaseStream& stream) {
    return readVector(stream, mData.start) && readVector(stream, mData.end) &&
           readFloat(stream, mData.length) && readFloat(stream, mData.positionError);
}

void kxLineFeature::save(kxBaseStream& stream) const {
    kxSingleFeature::save(stream);
    writeVector(stream, mData.start);
    writeVector(stream, mData.end);
    writeFloat(stream, mData.length);
    writeFloat(stream, mData.positionError);
}

// Two vectors and two floats, 24 + 8, the same in every version.
uint32_t kxLineFeature::typedDiskUsed(uint32_t) const { return 32; }

// ---- arc

kxArcOfCircleFeature::kxArcOfCircleFeature(const Transformationf& transformation)
    : kxSimpleFeature(FT_ARC_OF_CIRCLE, transformation) {}

bool kxArcOfCircleFeature::load(kxBaseStream& stream) {
    const bool withNormal = stream.getVersion() > kFeatureVersionNoNormalLast;
    // As for points, the normal exists only above this version and is zero otherwise.
    mData.normal = Vector3f::ZERO;
    return readVector(stream, mData.center) && (!withNormal || readVector(stream, mData.normal)) &&
           readVector(stream, mData.startDirection) && readVector(stream, mData.sideDirection) &&
           readFloat(stream, mData.radius) && readFloat(stream, mData.angle) &&
           readFloat(stream, mData.radiusTolerance) && readFloat(stream, mData.angleTolerance);
}

void kxArcOfCircleFeature::save(kxBaseStream& stream) const {
    kxSingleFeature::save(stream);
    writeVector(stream, mData.center);
    writeVector(stream, mData.normal);
    writeVector(stream, mData.startDirection);
    writeVector(stream, mData.sideDirection);
    writeFloat(stream, mData.radius);
    writeFloat(stream, mData.angle);
    writeFloat(stream, mData.radiusTolerance);
    writeFloat(stream, mData.angleTolerance);
}

uint32_t kxArcOfCircleFeature::typedDiskUsed(uint32_t version) const {
    // Four vectors and four floats, 48 + 16; the older layout lacks the 12 bytes of the normal.
    return version > kFeatureVersionNoNormalLast ? 64 : 52;
}

// ---- geometry

kxGeometryFeature::kxGeometryFeature(const Transformationf& transformation)
    : kxSingleFeature(FT_GEOMETRY, transformation) {}

kxGeometryFeature::kxGeometryFeature(const kxGeometryData& data, const Transformationf& transformation)
    : kxSingleFeature(FT_GEOMETRY, transformation), mData(data) {}

// The upper corner of the box comes before the lower one, in save as well; swapping them in one
// place only would turn boxes inside out.
bool kxGeometryFeature::load(kxBaseStream& stream) {
    return readVector(stream, mData.boxMax) && readVector(stream, mData.boxMin) &&
           readVector(stream, mData.axisX) && readVector(stream, mData.axisY) &&
           readVector(stream, mData.axisZ);
}

void kxGeometryFeature::save(kxBaseStream& stream) const {
    kxSingleFeature::save(stream);
    writeVector(stream, mData.boxMax);
    writeVector(stream, mData.boxMin);
    writeVector(stream, mData.axisX);
    writeVector(stream, mData.axisY);
    writeVector(stream, mData.axisZ);
}

// Five vectors of 12 bytes.
uint32_t kxGeometryFeature::typedDiskUsed(uint32_t) const { return 60; }

// ---- geometry data

kxGeometryDataFeature::kxGeometryDataFeature(const Transformationf& transformation)
    : kxSimpleFeature(FT_GEOMETRY_DATA, transformation) {}

// Gives up this object's references to the buffers, then empties the BVH.
kxGeometryDataFeature::~kxGeometryDataFeature() {
    mIndexBuffer = nullptr;
    mVertexBuffer = nullptr;
    mBVH.clear();
}

}  // namespace kx
