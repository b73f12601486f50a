#pragma once

// Records of the instance graph that live in the paged pools of the build's caches. Plain data
// without virtual operations; destroying a record frees nothing. "Pool-owned" pointers point into
// paged pools and go when their pool is released.
//
// Identifiers are pooled byte strings: one length byte n (0 to 255), the n bytes and a terminating
// zero byte. A null identifier reads as the empty text.

#include <cstdint>
#include <string>

#include "generator/DocType.h"
#include "wm4/Wm4Vector3.h"

namespace tq::server::instancegraph {

// The text of a pooled identifier; "" for null.
inline std::string IdText(const uint8_t* id) {
    return id == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(id + 1), id[0]);
}

// A document referenced by the product structure (pool "DocInfo").
struct tDocumentInfo {
    const uint8_t* id = nullptr;     // pool-owned identifier, null when none
    int64_t ts = -1;                 // time stamp once retrieved; -1: referenced, not retrieved
    uint32_t docId = 0;              // build-wide document number, 0 until assigned
    uint32_t tags = 0;               // tag bit field of the reference
    int32_t restrictionGroup = 0;    // restriction-group id, 0 = none
    uint8_t kind = DocType_Unknown;  // tq::DocType
    uint8_t flags = 0;               // bit 0 reported, bit 1 has "metadata", bit 2 made by the generator
};

// A document the generator makes itself (pool "GeneratedDocument").
struct GeneratedDocument : tDocumentInfo {
    // Pool-owned pooled text: a 32-bit length n, the n bytes of one JSON object, a zero byte; or null.
    const uint32_t* content = nullptr;
};

// One distinct placement of a source model (pool "GeometryInstanceInfo"): 35 32-bit words.
struct GeometryInstanceInfo {
    GeometryInstanceInfo() : geometryInstanceId(0) {}

    float translation[3];         // the placement's translation
    float matrix[9];              // row by row, scale applied
    float worldObb[15];           // centre, three axes, three extents
    float worldAabb[6];           // minimum x, y, z, then maximum x, y, z
    uint32_t geometryInstanceId;  // 0 until numbered
    uint8_t transformationType;   // 0 full identity, 1 rs identity, 2 rs singular, 3 rs complex
    uint8_t padding[3];
};
static_assert(sizeof(GeometryInstanceInfo) == 35 * 4, "35 words");

// One source model of the build (pool "SourceModelInfo").
struct tSourceModelInfo {
    const uint8_t* id = nullptr;  // pool-owned identifier: the base64 text of the source model's key
    Wm4::Vector3<float> boundsMin{0.0f, 0.0f, 0.0f};    // model box, minimum corner
    Wm4::Vector3<float> boundsMax{0.0f, 0.0f, 0.0f};    // model box, maximum corner
    GeometryInstanceInfo* geometryInstances = nullptr;  // pool-owned run of geometryInstanceCount records
    uint32_t* materialBuildIds = nullptr;               // pool-owned, materialCount ids
    int32_t buildId = 0;                                // 0: the source model takes no part in the build
    uint32_t geometryInstanceCount = 0;
    uint32_t materialCount = 0;
    uint32_t indexCount = 0;  // triangle-list indices of the high-definition mesh
    uint32_t vertexCount = 0;
    uint32_t highDefFileSize = 0;  // stored (compressed) bytes of the high-definition file
    uint32_t highDefRawSize = 0;   // bytes before compression
    uint32_t weightCount = 0;      // simplification weights
    int16_t restrictionGroup = 0;
    uint8_t flags = 0;  // bit 0 registered, bit 1 has weights, bit 2 has dynamic low-definition data
};

// Compact node of the instance tree (pool "InstanceTreeNode").
struct InstanceTreeNode {
    InstanceTreeNode* children = nullptr;  // one contiguous array of childCount nodes
    InstanceTreeNode* parent = nullptr;    // null for the root
    uint32_t partId = 0;
    uint32_t linkId = 0;
    uint32_t instanceId = 0;
    uint32_t partClassId = 0;
    uint32_t geometryInstanceId = 0;  // 0 = none
    uint32_t linkTransformationId = 0;
    uint32_t tags = 0;
    uint16_t tagGroup = 0;
    int16_t restrictionGroup = 0;
    uint32_t childCount = 0;
    uint16_t flags = 0;
};

// Id ranges of the build, written by the graph's id generation (all 0 at construction).
struct GenerationCacheCounters {
    uint32_t firstLeafInstanceId = 0;
    uint32_t lastLeafInstanceId = 0;
    uint32_t firstNodeInstanceId = 0;
    uint32_t lastNodeInstanceId = 0;
    uint32_t firstPartId = 0;
    uint32_t lastPartId = 0;
    uint32_t firstLinkId = 0;
    uint32_t lastLinkId = 0;
    uint32_t firstDocId[DocType_Count] = {};
    uint32_t lastDocId[DocType_Count] = {};
    uint32_t firstInstanceClassId = 0;
    uint32_t lastInstanceClassId = 0;
};

}  // namespace tq::server::instancegraph
