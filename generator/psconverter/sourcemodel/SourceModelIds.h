#pragma once
// Source-model map and identifiers.
//
//   document id      version 7 UUID (48-bit big-endian milliseconds since the epoch, random bytes,
//                    version and variant bits) as 32 lower-case hexadecimal digits
//   source-model id  Base64, URL-safe alphabet without padding, of 17 bytes: 0x02 then the 16 bytes
//                    of a version 7 UUID (usable in file names)

#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxObject.h"
#include "kxSceneGraph/kxPointer.h"

namespace tq {
namespace server {
namespace structure {

struct SourceModelEntry {
    std::string name;                                  // the source model's name (its id)
    std::vector<kx::kxPointer<kx::kxObject>> objects;  // meshes, or one merged node
};

using SourceModelMap = std::map<std::string, SourceModelEntry>;

std::string generateDocumentId();
void generateSourceModelId(std::string& id);

}  // namespace structure
}  // namespace server
}  // namespace tq
