#pragma once
// External-reference node: a group node standing for a component stored in another file. It keeps
// the reference text as the file gave it and, when the loader could resolve it, the referenced data
// (a kxXRefData, shared). Children, if any, are a preview the loader may attach; walkers of the
// product structure do not descend into them.

#include <string>

#include "kxSceneGraph/kxNode.h"

namespace kx {

// What an external reference resolved to.
class kxXRefData : public kxObject {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxXRefData();
    ~kxXRefData() override;

    std::string format;        // format named by the reference ("jt", "step", ...), may be empty
    std::string resolvedPath;  // absolute path or URL of the referenced file
};

class kxXRefNode : public kxNode {
public:
    static const kxRtti TYPE;
    const kxRtti& GetType() const override { return TYPE; }

    kxXRefNode();
    ~kxXRefNode() override;

    const std::string& getXRef() const { return mXRef; }
    void setXRef(const std::string& reference) { mXRef = reference; }
    // May be null: the reference could not be resolved.
    kxXRefData* getXRefData() const { return mXRefData.get(); }
    void setXRefData(kxXRefData* data) { mXRefData = data; }

    // Copies the reference text and shares the data with a kxXRefNode target (children are not
    // copied, as for kxNode).
    bool Clone(kxRttiInterface*& target) const override;

private:
    std::string mXRef;                // reference text as given by the file
    kxPointer<kxXRefData> mXRefData;  // resolved reference, may be null
};

}  // namespace kx
