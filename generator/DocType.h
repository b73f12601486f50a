#pragma once

// Kinds of the documents of a build.

#include <cstdint>

namespace tq {

enum DocType : uint8_t {
    DocType_Unknown = 0,  // not yet known
    DocType_ProjectDocument = 1,
    DocType_AttachedDocument = 2,
    DocType_PartMetadata = 3,
    DocType_LinkMetadata = 4,
    DocType_Conf = 5,
    DocType_InstanceMetadata = 6,
    DocType_Raster = 7,
    DocType_Annotation = 8,
    DocType_Count = 9,
};

// The kind's name in requests and documents ("partmetadata"); "unknown" for any other value.
inline const char* DocTypeName(uint32_t kind) {
    static const char* const names[DocType_Count] = {
        "unknown", "projectdocument",  "attacheddocument", "partmetadata", "linkmetadata",
        "conf",    "instancemetadata", "raster",           "annotation"};
    return kind < DocType_Count ? names[kind] : "unknown";
}

}  // namespace tq
