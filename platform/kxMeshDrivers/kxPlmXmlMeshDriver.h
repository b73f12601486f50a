#pragma once
// PLM XML product structures (libxml2): part views (ProductRevisionView) with their instances
// (ProductInstance, placed by a 4x4 Transform whose translation is in elements 13 to 15) and their
// representations, which become external references (kxXRefNode, resolved against the file's folder).
//
//   <PLMXML><ProductDef><InstanceGraph rootRefs="v1">
//     <ProductRevisionView id="v1" name="Asm" instanceRefs="i1 i2"><UserData><UserValue title="k" value="v"/>
//     <ProductInstance id="i1" name="Bolt.1" partRef="#v2"><Transform>1 0 0 0 0 1 0 0 0 0 1 0 5 0 0
//     1</Transform> <ProductRevisionView id="v2" name="Bolt"><Representation format="JT" location="bolt.jt"/>
//
// Every view is one shared instance definition (kind assembly when it has instances, else part). The
// structure is checked before it is expanded: a view below itself, more than kMaxSceneDepth levels
// or more than kMaxSceneNodes nodes once shared views are expanded fail the load. No network access,
// no external entities.

#include <map>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCoreMeshDriver.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxVariant.h"

namespace kx {

namespace plmxml {

struct Instance {
    std::string id;
    std::string name;
    std::string partRef;  // view id, without '#'
    bool hasTransform = false;
    double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    kxVariant::kxVariantMapImpl metadata;  // UserData
};

struct Representation {
    std::string format;
    std::string location;
};

struct PartView {
    std::string id;
    std::string name;
    std::vector<std::string> instanceRefs;
    std::vector<Representation> representations;
    kxVariant::kxVariantMapImpl metadata;  // UserData
};

struct Document {
    std::vector<std::string> rootRefs;
    std::map<std::string, PartView> views;
    std::map<std::string, Instance> instances;
};

// Parses PLM XML text; false with error for text that is not well-formed XML or has no PLMXML root.
bool parseDocument(const char* data, size_t size, Document& document, std::string& error);
// The scene of a parsed document; warnings receive skipped references. folder resolves the
// representations' locations.
bool buildScene(const Document& document, const std::string& name, const std::string& folder,
                const LoadMeshOptions& options, kxPointer<kxNode>& root, std::vector<std::string>& warnings,
                std::string& error);

}  // namespace plmxml

class kxPlmXmlMeshDriver : public kxCoreMeshDriver {
public:
    kxPlmXmlMeshDriver();
    // 2 for "plmxml", 1 for "xml".
    int canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                const LoadMeshOptions& options) const override;
    bool loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path, kxIoDevice* device,
                    const LoadMeshOptions& options) override;
};

}  // namespace kx
