#pragma once

// Records of the instance graph that live in the paged pools of the build's caches. Plain data
// without virtual operations; destroying a record frees nothing. "Pool-owned" pointers point into
// paged pools and go when their pool is released.
//
// Identifiers are pooled byte strings: one length byte n (0 to 255), the n bytes and a terminating
// zero byte. A null identifier reads as the empty text.
//
// Pooled arrays:
//  - document references (pool "DocInfo[]"): 64-bit words, word 0 the count n, words 1 to n the
//    record pointers; null for no reference;
//  - conf-id arrays (pool "ConfId[]"): 32-bit words, word 0 the count n, then n 16-bit configuration
//    ids ascending without repeats (ceil(n / 2) + 1 words); null for no configuration;
//  - pooled texts (4-byte pools): word 0 the byte length n, then the n bytes and a zero byte.

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/DocType.h"
#include "generator/records/XFormTolerance.h"
#include "wm4/Wm4Vector3.h"
#include "wm4/kxGenericTransformation.h"

namespace tq::server::instancegraph {

// The text of a pooled identifier, "" for null: a view valid while the pool lives, or a copy.
inline std::string_view IdView(const uint8_t* id) {
    return id == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(id + 1), id[0]);
}
inline std::string IdText(const uint8_t* id) { return std::string(IdView(id)); }

// Byte length of a pooled identifier; 0 for null.
inline uint32_t IdLength(const uint8_t* id) { return id == nullptr ? 0u : id[0]; }

// A document referenced by the product structure (pool "DocInfo").
struct tDocumentInfo {
    static constexpr uint8_t kRequested = 1;      // queued for fetching (once per table)
    static constexpr uint8_t kEmptyMetadata = 2;  // its "metadata" was missing or empty
    static constexpr uint8_t kGenerated = 4;      // made by the generator itself

    const uint8_t* id = nullptr;     // pool-owned identifier, null when none
    int64_t ts = -1;                 // time stamp once retrieved; -1: referenced, not retrieved
    uint32_t docId = 0;              // build-wide document number, 0 until assigned
    uint32_t tags = 0;               // extra-tag bit field: every extra tag the build retains it under
    int32_t restrictionGroup = 0;    // restriction-group id, 0 = none (1 for project documents)
    uint8_t kind = DocType_Unknown;  // tq::DocType, set once when the id is registered
    uint8_t flags = 0;               // kRequested, kEmptyMetadata, kGenerated
};

// A document the generator makes itself (pool "GeneratedDocument").
struct GeneratedDocument : tDocumentInfo {
    // Pool-owned pooled text: a 32-bit length n, the n bytes of one JSON object, a zero byte; or null.
    const uint32_t* content = nullptr;
};

// The document-reference array's count and its i-th record (0-based); refs may be null.
inline uint64_t DocRefCount(const uint64_t* refs) { return refs == nullptr ? 0 : refs[0]; }
template <class Record>
Record* DocRefAt(const uint64_t* refs, uint64_t i) {
    return reinterpret_cast<Record*>(static_cast<uintptr_t>(refs[i + 1]));
}

// The conf-id array's count and ids; ids may be null.
inline uint32_t ConfIdCount(const uint32_t* ids) { return ids == nullptr ? 0u : ids[0]; }
inline const uint16_t* ConfIdValues(const uint32_t* ids) {
    return reinterpret_cast<const uint16_t*>(ids + 1);
}

// The bytes of a pooled text; its length is text[0].
inline const char* PooledTextBytes(const uint32_t* text) { return reinterpret_cast<const char*>(text + 1); }

// One group of an annotation document (pool "AnnotationGroupInfo", one array per document).
struct AnnotationGroupInfo {
    const uint32_t* data = nullptr;      // pooled text: the saved group node, null when saving failed
    const uint32_t* typeName = nullptr;  // pooled text of the group's "type", null when empty
    const uint32_t* name = nullptr;      // pooled text of the group's "name", null when empty
    uint32_t uncompressedSize = 0;       // bytes reported by the saver
    uint32_t annotationCount = 0;
    uint32_t viewCount = 0;
    uint32_t captureCount = 0;
};

// An annotation document (pool "AnnotationDocInfo").
struct tAnnotationDoc : tDocumentInfo {
    AnnotationGroupInfo* groups = nullptr;  // groupCount records, emptied by the annotation walk
    uint32_t groupCount = 0;
    GeneratedDocument* indexDocument = nullptr;  // the generated annotation index document
};

// The interned identifier of a part (pool "PartIdInfo").
struct PartIdInfo {
    const uint8_t* id = nullptr;  // pooled identifier ("Ids"), null for the empty id
    uint32_t idHash = 0;          // ByteArrayHasher value of the id bytes
    uint32_t partId = 0;          // build-wide part number, 0 until assigned
};

// The interned name of a child link (pool "LinkIdInfo").
struct LinkIdInfo {
    const uint8_t* id = nullptr;  // pooled identifier ("Ids"), null for the empty name
    uint32_t idHash = 0;          // ByteArrayHasher value of the name bytes
    uint32_t linkId = 0;          // build-wide link number, 0 until assigned
};

struct Part;

// A child link of a part (pool "Child", one array per part or "addbrothers" action). Moving a link
// moves its three pool-owned pointers (xform, linkMetadataDocRefs, effectivityConfIds) and copies the
// rest; move assignment swaps the pool-owned pointers.
struct ChildLink {
    kx::kxGenericTransformation<double>* xform = nullptr;  // "Child XForm"; null for the identity
    Part* targetPart = nullptr;                            // the referenced part
    uint64_t* linkMetadataDocRefs = nullptr;               // document references, null when none
    uint32_t* effectivityConfIds = nullptr;                // conf-id array, null: every configuration
    LinkIdInfo* linkId = nullptr;                          // interned name, null when over 255 bytes
    uint32_t extraTagBits = 0;                             // or-ed into the child's extra-tag bits
    uint8_t isWorldXForm = 0;                              // xform places the child in world coordinates

    ChildLink() = default;
    ChildLink(const ChildLink&) = delete;
    ChildLink& operator=(const ChildLink&) = delete;
    ChildLink(ChildLink&& other) noexcept
        : xform(other.xform),
          targetPart(other.targetPart),
          linkMetadataDocRefs(other.linkMetadataDocRefs),
          effectivityConfIds(other.effectivityConfIds),
          linkId(other.linkId),
          extraTagBits(other.extraTagBits),
          isWorldXForm(other.isWorldXForm) {
        other.xform = nullptr;
        other.linkMetadataDocRefs = nullptr;
        other.effectivityConfIds = nullptr;
    }
    ChildLink& operator=(ChildLink&& other) noexcept {
        targetPart = other.targetPart;
        linkId = other.linkId;
        extraTagBits = other.extraTagBits;
        isWorldXForm = other.isWorldXForm;
        std::swap(xform, other.xform);
        std::swap(linkMetadataDocRefs, other.linkMetadataDocRefs);
        std::swap(effectivityConfIds, other.effectivityConfIds);
        return *this;
    }
    ~ChildLink() = default;
};

// World-location selector of an instance modifier (pool "LocationSelector").
struct LocationSelector {
    const XFormTolerance* tolerance = nullptr;  // the build's, or a "ToleranceParameters" record
    kx::kxGenericTransformation<float> xform;   // the transform an instance must have
    float translationXMin = -FLT_MAX;           // quick-rejection interval of the x translation
    float translationXMax = FLT_MAX;

    // True when the world transform's x translation lies outside the interval.
    bool quickReject(const kx::kxGenericTransformation<float>& world) const {
        const float x = world.GetTranslate()[0];
        return x < translationXMin || x > translationXMax;
    }
};

// Path selector of an instance modifier (pool "PathSelector").
struct PathSelector {
    // Markers of the elements array: any run of levels (JSON null, printed "*") and exactly one
    // level (the empty string, printed "?"); compared by address.
    static const LinkIdInfo sAnyLevelsMarker;
    static const LinkIdInfo sOneLevelMarker;
    static constexpr const LinkIdInfo* sAnyLevels = &sAnyLevelsMarker;
    static constexpr const LinkIdInfo* sOneLevel = &sOneLevelMarker;

    // Pointer array ("InstanceModifiersPtr[]"): word 0 the count n, then n entries, each an interned
    // LinkIdInfo (null for a name that could not be interned) or a marker.
    uint64_t* elements = nullptr;
    // 32-bit array ("InstanceModifiersCrc[]"): word 0 the count k, then k distinct name hashes ascending.
    uint32_t* requiredHashes = nullptr;

    uint64_t elementCount() const { return elements == nullptr ? 0 : elements[0]; }
    const LinkIdInfo* elementAt(uint64_t i) const {
        return reinterpret_cast<const LinkIdInfo*>(static_cast<uintptr_t>(elements[i + 1]));
    }
    // True when one of the required hashes is missing from pathHashes (ascending).
    bool quickReject(const std::vector<uint32_t>& pathHashes) const {
        if (requiredHashes == nullptr) {
            return false;
        }
        auto it = pathHashes.begin();
        for (uint32_t i = 1; i <= requiredHashes[0]; ++i) {
            while (it != pathHashes.end() && *it < requiredHashes[i]) ++it;
            if (it == pathHashes.end() || *it != requiredHashes[i]) {
                return true;
            }
        }
        return false;
    }
};
inline const LinkIdInfo PathSelector::sAnyLevelsMarker{};
inline const LinkIdInfo PathSelector::sOneLevelMarker{};

// One instance modifier of a part (pool "InstanceModifiers", one array per part).
struct InstanceModifier {
    static constexpr uint8_t kMatched = 1;      // matched at least one instance
    static constexpr uint8_t kDiagnostics = 2;  // "enablemodifierdiag"
    static constexpr uint8_t kDiscard = 4;      // discard the picked instance

    LocationSelector* worldLocation = nullptr;      // null when none
    PathSelector* path = nullptr;                   // null when none
    uint64_t* instanceMetadataDocuments = nullptr;  // document references, null when none
    ChildLink* addedBrothers = nullptr;             // addedBrotherCount links, null when none
    uint32_t* effectivities = nullptr;              // conf-id array, null: no restriction
    uint32_t addedBrotherCount = 0;
    uint8_t flags = 0;  // kMatched, kDiagnostics, kDiscard

    // Instancing threads mark modifiers matched concurrently: they read and set the flags atomically.
    uint8_t loadFlags() const { return __atomic_load_n(&flags, __ATOMIC_RELAXED); }
    void markMatched() { __atomic_fetch_or(&flags, kMatched, __ATOMIC_RELAXED); }
};

struct tSourceModelInfo;
class XFormClassMap;

// One part: one structure document id (pool "Part"). Exactly one of sourceModel and children once
// defined.
struct Part {
    PartIdInfo* id = nullptr;                       // the interned id, set at creation
    uint64_t* partMetadataDocRefs = nullptr;        // document references of "partmetadatadocuments"
    uint64_t* attachedDocRefs = nullptr;            // of "attacheddocuments"
    uint64_t* annotationDocRefs = nullptr;          // of "annotationdocuments" (tAnnotationDoc records)
    tSourceModelInfo* sourceModel = nullptr;        // leaf parts; null when the key is over 255 bytes
    InstanceModifier* instanceModifiers = nullptr;  // instanceModifierCount records
    XFormClassMap* xformClasses = nullptr;          // heap map of its part classes, made by instancing
    ChildLink* childLinks = nullptr;                // childLinkCount records
    uint32_t childLinkCount = 0;
    uint32_t instanceModifierCount = 0;
    uint8_t documentRetrieved = 0;  // set under the part table's bucket lock by the one parser
    uint8_t isDefined = 0;          // set when the definition was accepted
};

// Attribute name to the values it accepts, each list ascending byte-wise (repeats kept).
using EffectivityMap = std::map<std::string, std::vector<std::string>>;

// One configuration of the build (kept by value in the instantiation cache's table).
struct tConfDef {
    std::string definitionText;  // JSON of the document's "effectivity" and "exclusion" maps
    std::string documentId;
    std::string name;
    std::string description;
    EffectivityMap effectivity;
    EffectivityMap exclusion;
    int16_t confId = 0;            // 1 to n in document-id order; 0 for the placeholder
    uint32_t tags = 0;             // extra-tag bit field of its "tags"
    int16_t tagGroup = 0;          // tag-group id, 0 during retrieval
    int32_t restrictionGroup = 0;  // restriction-group id, 0 during retrieval
    uint8_t used = 0;              // referenced by an instance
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

// Working node of the instance tree while it is built and numbered (pool "InstanceInternalNode" of
// an instancing worker, then of the graph's memory holder). Every field 0 at allocation.
struct InstanceTreeNodeInternal {
    static constexpr uint16_t kGeometryMissing = 0x0002;  // its geometry took no part in the build
    static constexpr uint16_t kMissingSubParts = 0x0008;  // a child link led to a missing part
    static constexpr uint16_t kCutSubParts = 0x0010;      // a child was cut for a loop or depth
    static constexpr uint16_t kToleranceMerged = 0x0200;  // its xform merged with another's within tolerance
    static constexpr uint16_t kMalformedSubParts = 0x0400;  // a child was cut

    // Pointer array ("InstanceInternalNode[]"): word 0 the count n, then n node pointers, sorted by
    // link id; null for a leaf.
    uint64_t* children = nullptr;
    Part* part = nullptr;
    const ChildLink* childLink = nullptr;          // the link that made the node; null for the root
    const LinkIdInfo* linkId = nullptr;            // that link's id record
    uint64_t* instanceMetadataDocRefs = nullptr;   // document references of a matching modifier
    const uint32_t* effectivityConfIds = nullptr;  // conf-id array of the link or of a modifier
    InstanceTreeNodeInternal* parent = nullptr;
    uint32_t partClassId = 0;           // instance class: provisional while instancing, final after ids
    uint32_t tags = 0;                  // extra-tag bits: the parent's or-ed with the link's
    uint32_t instanceId = 0;            // leaves first, then inner nodes
    uint32_t geometryInstanceId = 0;    // 0 = none
    uint32_t linkTransformationId = 0;  // xform id of the link (1 = identity)
    int32_t restrictionGroup = 0;
    uint16_t tagGroup = 0;
    uint16_t flags = 0;

    uint64_t childCount() const { return children == nullptr ? 0 : children[0]; }
    InstanceTreeNodeInternal* childAt(uint64_t i) const {
        return reinterpret_cast<InstanceTreeNodeInternal*>(static_cast<uintptr_t>(children[i + 1]));
    }
};

// One distinct packed transformation (pool "XFormInfo" of an instancing worker). packed holds the
// encoding of XFormDeclaration.h in its first length bytes.
struct tXFormInfo {
    uint8_t packed[49] = {};
    uint8_t length = 0;
    std::atomic<uint32_t> useCount{0};  // instances that declared it
    uint32_t xformId = 0;               // 0 until entered in the map

    bool operator==(const tXFormInfo& other) const {
        return length == other.length && std::equal(packed, packed + length, other.packed);
    }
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
