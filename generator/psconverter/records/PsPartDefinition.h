#pragma once
// Product-structure records of a converted file: the parts (PsPartDefinition, keyed by docId in the
// part map), the instances of a part under its parent (PsChildLink), the node-type bits and the
// geometry-level names of a job, the metadata key rule and the metadata documents.
//
// Two bit sets, two meanings:
//   PsNodeType      a part's nodeTypes: 1 Root, 2 XRef, 4 Geometry, 8 Group
//   GeometryLevel   a job's "geometrylevel" mask: 1 geometry, 2 root, 4 body, 8 assembly, 16 part,
//                   32 component, 64 geometricset, 128 geometryparent; 0 is "nogeometry"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxSystem/kxVariant.h"
#include "wm4/kxGenericTransformation.h"

namespace tq {
namespace server {
namespace structure {

enum PsNodeType : uint8_t { PsNodeRoot = 1, PsNodeXRef = 2, PsNodeGeometry = 4, PsNodeGroup = 8 };

enum PsPartKind : uint32_t {
    PsKindNone = 0,
    PsKindBody = 1,
    PsKindAssembly = 2,
    PsKindPart = 3,
    PsKindComponent = 4,
    PsKindGeometricSet = 5
};

enum GeometryLevel : uint32_t {
    GeometryLevelNoGeometry = 0,
    GeometryLevelGeometry = 1,
    GeometryLevelRoot = 2,
    GeometryLevelBody = 4,
    GeometryLevelAssembly = 8,
    GeometryLevelPart = 16,
    GeometryLevelComponent = 32,
    GeometryLevelGeometricSet = 64,
    GeometryLevelGeometryParent = 128,
};

// One annotation set of a part: its views (always present) and its captures (may be null).
struct PsAnnotationEntry {
    std::string name;
    kx::kxPointer<kx::kxCadAnnotationMetadata> annotations;
    kx::kxPointer<kx::kxCadCaptureMetaData> captures;
};

// One instance of a child part under its parent.
struct PsChildLink {
    std::string ref;                                    // docId of the child part
    kx::kxGenericTransformation<float> transformation;  // placement under the parent
    kx::kxVariant::kxVariantMapImpl metadata;           // the instance's link metadata
    std::string metadataDocId;                          // id of its "linkmetadata" document
    bool hidden = false;                                // "psconverter:hidden"
};

struct PsPartDefinition {
    std::string name;             // display name
    std::string docId;            // structure document id, key of the part map
    std::string metadataDocId;    // "partmetadata" document id
    std::string annotationDocId;  // "annotation" document id
    std::list<PsAnnotationEntry> annotations;
    kx::kxVariant::kxVariantMapImpl metadata;
    std::string xrefPath;                 // external reference ("psconverter:xref")
    std::vector<PsChildLink> childLinks;  // instances of the children
    std::string sourceModelId;            // the part's own geometry, when it has some
    uint8_t nodeTypes = 0;                // PsNodeType bits
    uint32_t kind = PsKindNone;           // PsPartKind

    bool hasNodeType(uint32_t bits) const { return (nodeTypes & bits) != 0; }
    void setNodeType(uint32_t bits, bool on) {
        nodeTypes = on ? uint8_t(nodeTypes | bits) : uint8_t(nodeTypes & ~bits);
    }
};

using PsPartMap = std::map<std::string, PsPartDefinition>;

// Names of a GeometryLevel mask: ["nogeometry"] for 0, otherwise in the order root, geometry, body,
// geometricset, geometryparent, assembly, component, part.
kx::kxVariant::kxVariantListImpl nodeTypeFlagsToList(uint32_t bits);

// Reads level names into bits (kept where names are ORed in). "nogeometry" and "root" must stand
// alone; failures log CRITICAL ("'<option>' could not be empty", "'nogeometry' should be unique in
// '<option>'", "'root' should be unique in '<option>'", "invalid enum '<name>' in job '<option>'").
bool parseNodeKinds(const std::vector<std::string>& names, uint32_t& bits, const std::string& optionName);

// Key rule, recursively through maps and lists: "" -> "zz_empty_key_name", a first byte that is not
// an ASCII letter or digit gets "zz_" in front, '.' -> '-'. A new key that already exists keeps the
// old one and appends "fail to rename key <old>" to errors. path is the map's own path.
void sanitizeMetadataKeys(kx::kxVariant::kxVariantMapImpl& map, std::list<std::string>& errors,
                          const std::string& path);
void sanitizeMetadataKeysInList(kx::kxVariant::kxVariantListImpl& list, std::list<std::string>& errors,
                                const std::string& path);

// {"id", "type": "partmetadata" | "linkmetadata", "ts": timestamp (s), "metadata"} appended to documents.
void generatePartMetadataDocument(const PsPartDefinition& part, int64_t timestamp,
                                  kx::kxVariant::kxVariantListImpl& documents);
void generateLinkMetadataDocument(const PsChildLink& link, int64_t timestamp,
                                  kx::kxVariant::kxVariantListImpl& documents);

}  // namespace structure
}  // namespace server
}  // namespace tq
