/*
 * Runs PLM XML text held in memory through parseDocument and then buildScene, and checks the
 * scene, the warnings or the error text that comes out. Every test goes through load, which stops
 * at the first stage that fails, so an expected error may come from either the parser or the scene
 * builder. The inputs are a small assembly, structures that must be refused for a cycle, their
 * depth or their expanded size, and malformed or truncated text.
 */
#include <gtest/gtest.h>

#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxPlmXmlMeshDriver.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxXRefNode.h"

namespace {

using namespace kx::plmxml;

// The view v2 stands after the instances that use it, so references must resolve forwards. Of the
// three instances of v1, i1 has no transform, i2 has one and its own user data, and i3 names a
// part that is not defined.
const char* const kAssembly = R"(<?xml version="1.0" encoding="utf-8"?>
<PLMXML xmlns="http://www.plmxml.org/Schemas/PLMXMLSchema">
 <ProductDef>
  <InstanceGraph rootRefs="v1">
   <ProductRevisionView id="v1" name="Engine" instanceRefs="i1 i2 i3">
    <UserData><UserValue title="Revision" value="B"/></UserData>
   </ProductRevisionView>
   <ProductInstance id="i1" name="Bolt.1" partRef="#v2"/>
   <ProductInstance id="i2" name="Bolt.2" partRef="#v2">
    <Transform>1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1</Transform>
    <UserData><UserValue title="Torque" value="12"/></UserData>
   </ProductInstance>
   <ProductInstance id="i3" partRef="#nowhere"/>
   <ProductRevisionView id="v2" name="Bolt">
    <Representation format="JT" location="parts/bolt.jt"/>
   </ProductRevisionView>
  </InstanceGraph>
 </ProductDef>
</PLMXML>)";

// Warnings are separate from failure: a scene can load with ok true and still report an instance
// it left out.
struct Loaded {
    bool ok = false;
    kx::kxPointer<kx::kxNode> root;
    std::vector<std::string> warnings;
    std::string error;
};

// The document is destroyed on return, so a scene that is still read by the tests must not point
// into it.
Loaded load(const std::string& text) {
    Loaded loaded;
    Document document;
    if (!parseDocument(text.data(), text.size(), document, loaded.error)) {
        return loaded;
    }
    kx::LoadMeshOptions options;
    options.loadMetadata = true;
    // "/models" is the folder that relative part locations are resolved against: parts/bolt.jt
    // becomes /models/parts/bolt.jt.
    loaded.ok = buildScene(document, "file", "/models", options, loaded.root, loaded.warnings, loaded.error);
    return loaded;
}

TEST(PlmXml, AssemblyInstancesAndReferences) {
    Loaded loaded = load(kAssembly);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Comparing the whole list also fails on an extra warning. The id is reported without its
    // leading '#'.
    EXPECT_EQ(loaded.warnings, std::vector<std::string>{"Instance i3 refers to the undefined part nowhere"});
    ASSERT_EQ(loaded.root->GetQuantity(), 1);
    const kx::kxNode* engine = kx::DynamicCast<kx::kxNode>(loaded.root->GetChild(0));
    ASSERT_NE(engine, nullptr);
    const kx::kxInstanceDefId* engineDefinition =
        engine->getMetadata<kx::kxInstanceMetaData>()->getDefinition();
    EXPECT_EQ(engineDefinition->kind, uint32_t(kx::kxInstanceDefId::KindAssembly));
    EXPECT_EQ(engineDefinition->metadata.at("Revision").toString(), "B");
    // Three instances are listed but two children are expected, because i3 is dropped with the
    // warning above.
    ASSERT_EQ(engine->GetQuantity(), 2);
    const kx::kxNode* first = kx::DynamicCast<kx::kxNode>(engine->GetChild(0));
    const kx::kxNode* second = kx::DynamicCast<kx::kxNode>(engine->GetChild(1));
    EXPECT_EQ(first->GetName(), "Bolt.1");
    // The transform's 16 numbers hold the translation in the 13th to 15th places, here 5 6 7.
    EXPECT_EQ(second->Local.GetTranslate(), Wm4::Vector3<float>(5, 6, 7));
    const kx::kxInstanceMetaData* instance = second->getMetadata<kx::kxInstanceMetaData>();
    EXPECT_EQ(instance->metadata.at("Torque").toString(), "12");
    // These are pointers: both bolts must share one definition object, not hold equal copies.
    EXPECT_EQ(instance->getDefinition(), first->getMetadata<kx::kxInstanceMetaData>()->getDefinition());
    EXPECT_EQ(instance->getDefinition()->kind, uint32_t(kx::kxInstanceDefId::KindPart));
    ASSERT_EQ(second->GetQuantity(), 1);
    const kx::kxXRefNode* xref = kx::DynamicCast<kx::kxXRefNode>(second->GetChild(0));
    ASSERT_NE(xref, nullptr);
    // The reference keeps the location as the file writes it; only resolvedPath has the folder put
    // in front.
    EXPECT_EQ(xref->getXRef(), "parts/bolt.jt");
    ASSERT_NE(xref->getXRefData(), nullptr);
    EXPECT_EQ(xref->getXRefData()->resolvedPath, "/models/parts/bolt.jt");
    EXPECT_EQ(xref->getXRefData()->format, "JT");
}

// A view expanding itself, a chain deeper than the limit, a shared DAG too large once expanded.
TEST(PlmXml, StructureLimitsAreCheckedBeforeExpanding) {
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    // This text has no rootRefs, so the builder has to find its own start; v0 is the one view that
    // no instance refers to.
    std::string chain = "<PLMXML>";
    const int depth = 5000;  // the walk stops at the limit; the 100,000-level chain is the part graph's test
    for (int i = 0; i < depth; ++i) {
        chain += "<ProductRevisionView id=\"v" + std::to_string(i) + "\" instanceRefs=\"i" +
                 std::to_string(i) + "\"/><ProductInstance id=\"i" + std::to_string(i) + "\" partRef=\"#v" +
                 std::to_string(i + 1) + "\"/>";
    }
    // The last view has no instances, so the chain ends without an undefined reference.
    chain += "<ProductRevisionView id=\"v" + std::to_string(depth) + "\"/></PLMXML>";
    // Each of 40 views holds two instances of the next, so 41 views expand to 2^40 copies of the
    // last one. Counting views alone, levels 0 to 20 already make 2^21 - 1 = 2,097,151, over the
    // limit, while the depth stays far below 1000.
    std::string dag = "<PLMXML><InstanceGraph rootRefs=\"d0\"/>";
    for (int i = 0; i < 40; ++i) {
        const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
        dag +=
            "<ProductRevisionView id=\"d" + std::to_string(i) + "\" instanceRefs=\"" + a + " " + b + "\"/>";
        dag += "<ProductInstance id=\"" + a + "\" partRef=\"d" + std::to_string(i + 1) + "\"/>";
        dag += "<ProductInstance id=\"" + b + "\" partRef=\"d" + std::to_string(i + 1) + "\"/>";
    }
    dag += "<ProductRevisionView id=\"d40\"/></PLMXML>";
    const Case cases[] = {
        {"cycle",
         R"(<PLMXML><InstanceGraph rootRefs="a"/><ProductRevisionView id="a" instanceRefs="i"/>
            <ProductRevisionView id="b" instanceRefs="j"/><ProductInstance id="i" partRef="#b"/>
            <ProductInstance id="j" partRef="#a"/></PLMXML>)",
         "PLM XML part a is its own ancestor"},
        {"chain", chain, "PLM XML product structure deeper than 1000 levels"},
        {"dag", dag, "PLM XML product structure larger than 2000000 nodes"},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(c.text);
        EXPECT_FALSE(loaded.ok) << c.what;
        EXPECT_EQ(loaded.error, c.error) << c.what;
        // A refused structure must leave no partly built scene behind.
        EXPECT_FALSE(loaded.root) << c.what;
    }
}

TEST(PlmXml, MalformedInputs) {
    // A null errorStart marks input that must load: the malformed transform does not make the
    // document fail.
    struct Case {
        const char* text;
        const char* errorStart;
    };
    const Case cases[] = {
        {"", "Fail to parse PLM XML"},
        {"<PLMXML><ProductRevisionView id=\"a\"></PLMXML>", "Fail to parse PLM XML"},
        {"<other/>", "Not a PLM XML document"},
        {"<!DOCTYPE PLMXML [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><PLMXML><ProductRevisionView id=\"a\" "
         "name=\"&e;\"/></PLMXML>",
         "Fail to parse PLM XML"},  // an external entity is never read
        {"<PLMXML><ProductInstance id=\"i\"><Transform>1 2 x</Transform></ProductInstance></PLMXML>",
         nullptr},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(c.text);
        if (c.errorStart == nullptr) {
            EXPECT_TRUE(loaded.ok) << c.text << " " << loaded.error;
            continue;
        }
        EXPECT_FALSE(loaded.ok) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the message is free to vary.
        EXPECT_EQ(loaded.error.rfind(c.errorStart, 0), 0u) << loaded.error;
    }
    // Every truncation of a valid document fails or loads, never crashes.
    const std::string text = kAssembly;
    // The step of 7 samples cuts inside tags, attribute values and text, starting with empty
    // input. The results are dropped because either outcome is accepted.
    for (size_t length = 0; length < text.size(); length += 7) {
        load(text.substr(0, length));
    }
}

}  // namespace
