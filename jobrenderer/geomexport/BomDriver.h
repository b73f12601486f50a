#pragma once
// tq::solvers::BomDriver: the bill of materials of a geometric export as a mesh driver (save
// extensions "xml" and "csv", devices supported, no loading). The saved object is the root of the
// exported tree; one entry per part, written on the node that made the part's first variant, whose
// count sums the instances of all the part's variants (each variant is one instance definition).
//
// Kind, from the save options' map ("csvfr": CSV with ";", "csv": CSV with ",", "xml": XML, in
// this order of precedence; only the keys count), else from the file name (".csv", ".xml"; none for
// a device).
//
// CSV: EF BB BF; the header "id<S>nb_node_instances<S>nb_leaf_instances" then <S>"<field>" per part
// metadata key (ascending bytes); per reported node "<name>"<S><node count><S><leaf count> (a leaf
// part: node count 0, else leaf count 0), then <S>"<value>" or <S> alone per field; lines end with
// CR LF; texts are enclosed in double quotes with inner double quotes doubled.
// XML (libxml2, no indentation): <bom><item id="<name>" nb_leaf_instances|nb_node_instances="<n>">
// <value name="<key>"><![CDATA[<text>]]></value>...</item>...</bom>; a text holding "]]>" is split
// over two CDATA sections.
//
// Every device write is checked: a failed write fails the save, and the path form then removes the
// file. One save at a time per driver.

#include <cstdint>
#include <string>
#include <vector>

#include "kxSceneGraph/kxCoreMeshDriver.h"
#include "kxSceneGraph/kxSpatial.h"

namespace tq {
namespace solvers {

class ExportTmpMetadata;

// Depth-first pre-order walk, children from the last index to the first. visitor(node, context,
// mark) returns 0 (stop: the walk fails), 1 (descend) or 2 (skip the children); mark is the node's
// isFirstVariant, or 1 without ExportTmpMetadata. True when every visit returned 1 or 2 and progress
// (may be null) does not ask to cancel.
using ExportTreeVisitor = int (*)(kx::kxSpatial& node, void* context, bool mark);
bool walkExportTree(kx::kxSpatial* root, kx::kxProgressNotifierInterface* progress, ExportTreeVisitor visitor,
                    void* context);

class BomDriver : public kx::kxCoreMeshDriver {
public:
    enum Kind : int32_t { KindNone = 0, KindXml = 1, KindCsvComma = 2, KindCsvSemicolon = 3 };

    BomDriver();

    bool loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                    kx::kxIoDevice* device, const kx::LoadMeshOptions& options) override;
    bool isSupportIoDevice() const override { return true; }
    bool saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                    kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) override;
    bool saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
                    kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) override;

    static Kind kindOf(const kx::SaveMeshOptions& options, const std::string& fileName);

private:
    bool save(const std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
              kx::kxProgressNotifierInterface* progress, Kind kind);
};

}  // namespace solvers
}  // namespace tq
