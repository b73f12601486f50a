// Bill-of-materials and JSON product-structure drivers on a small exported tree, their files read
// by Python's csv, json and xml.etree modules and xmllint; a full device fails the save.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobrenderer/geomexport/BomDriver.h"
#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "jobrenderer/geomexport/JsonDriver.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using kx::kxPointer;
using tq::solvers::ExportTmpMetadata;
using tq::solvers::HierarchyExportResult;

// Asm (instance 1, part 10)
//   Bolt (instance 2, part 20, variant 1, first)  ->  "Bolt.step"
//   Bolt (instance 3, part 20, variant 1)
//   Bolt (instance 4, part 20, variant 2: a moved child)
//   Nut "q" (instance 5, part 30, leaf, metadata with "]]>", NaN, infinities, 0.1f)
struct ExportTree {
    // Fills parts before building any node, because node() stores the address of the part's entry
    // in the node's record.
    ExportTree() {
        parts[10] = {new kx::kxInstanceDefId(), "Asm", false};
        parts[20] = {new kx::kxInstanceDefId(), "Bolt", true};
        parts[30] = {new kx::kxInstanceDefId(), "Nut", true};
        // The moved Bolt gets a definition object of its own but shares part id 20, so the drivers
        // see two variants of one part. The bill of materials still gives them one row, and the
        // JSON file one partid_20 entry.
        boltVariant2 = new kx::kxInstanceDefId();
        parts[10].definition->metadata["Name"] = kx::kxVariant("Asm");
        parts[10].definition->metadata["Mass"] = kx::kxVariant(0.5);
        parts[20].definition->metadata["Name"] = kx::kxVariant("Bolt, M6");
        parts[20].definition->metadata["Count"] = kx::kxVariant(int64_t(3));
        boltVariant2->metadata = parts[20].definition->metadata;
        auto& nut = parts[30].definition->metadata;
        nut["Name"] = kx::kxVariant("a]]>b");
        // Widening 0.1f to double gives 0.10000000149011612, not 0.1. The XML and JSON tests
        // expect all those digits, so a driver that rounds to float precision fails there.
        nut["Real"] = kx::kxVariant(double(0.1f));
        // JSON has no spelling for these three values: the JSON test expects null for NaN and plus
        // or minus the largest finite double for the infinities.
        nut["NaN"] = kx::kxVariant(std::numeric_limits<double>::quiet_NaN());
        nut["Plus"] = kx::kxVariant(std::numeric_limits<double>::infinity());
        nut["Minus"] = kx::kxVariant(-std::numeric_limits<double>::infinity());
        nut["Flag"] = kx::kxVariant(true);
        nut["Empty"] = kx::kxVariant();
        kx::kxVariant::kxVariantListImpl list;
        list.push_back(kx::kxVariant(int64_t(-7)));
        // The quote and the line feed both have to be escaped in a JSON string. The JSON test
        // checks the escaped text as well as the value read back.
        list.push_back(kx::kxVariant("t\"ab\n"));
        nut["List"] = kx::kxVariant(list);

        root = node(false, 1, 10, parts[10].definition.get(), true, "Asm");
        // Set on the instance, not on its definition, so it has to appear under instancemetadata
        // of instance_1 and not among the part's values. The leaves get no such value, and their
        // instances then lack the key altogether.
        root->getMetadata<kx::kxInstanceMetaData>()->metadata["Note"] = kx::kxVariant("top");
        root->AttachChild(node(true, 2, 20, parts[20].definition.get(), true, "Bolt"));
        root->AttachChild(node(true, 3, 20, parts[20].definition.get(), false, "Bolt"));
        root->AttachChild(node(true, 4, 20, boltVariant2.get(), false, "Bolt"));
        root->AttachChild(node(true, 5, 30, parts[30].definition.get(), true, "Nut \"q\""));
        kx::kxGenericTransformation<float> moved;
        moved.SetTranslate(Wm4::Vector3<float>(0.1f, 2.0f, -3.0f));
        // Child indices start at 0, so child 2 is instance 4, the second variant of Bolt. The
        // other children keep their initial local transformation.
        root->GetChild(2)->setLocalTransformation(moved);
        for (int i = 0; i < root->GetQuantity(); ++i) root->GetChild(i)->setWorldTransformation(moved);
    }

    // Builds one node with the two metadata objects the drivers read: the export record, which
    // leads to part and hierarchy item, and the instance metadata, which leads to the definition.
    // The record holds plain pointers into parts and items, so the node is usable only while this
    // tree lives. The result is a raw pointer that the caller must attach to a parent or put into
    // a kxPointer.
    kx::kxNode* node(bool leaf, uint32_t instance, uint32_t part, kx::kxInstanceDefId* definition, bool first,
                     const std::string& name) {
        kx::kxNode* created = leaf ? new kx::kxXRefNode() : new kx::kxNode();
        created->SetName(name);
        // Only leaves refer to a geometry file. Part 20 gets Bolt.step and any other part
        // Nut.step; the JSON test reads the name back as the geometry of instance_2.
        if (leaf) static_cast<kx::kxXRefNode*>(created)->setXRef(part == 20 ? "Bolt.step" : "Nut.step");
        // Each item is allocated on its own, so its address stays valid when the vector grows for
        // later nodes. Storing the items by value would leave earlier records pointing at moved
        // memory.
        items.emplace_back(new HierarchyExportResult());
        items.back()->partInstanceId = instance;
        items.back()->partId = part;
        kxPointer<ExportTmpMetadata> exported(new ExportTmpMetadata());
        exported->partEntry = &parts[part];
        exported->hierarchyItem = items.back().get();
        exported->isFirstVariant = first;
        created->setMetadata(exported.get());
        kxPointer<kx::kxInstanceMetaData> metadata(new kx::kxInstanceMetaData());
        metadata->setDefinition(definition);
        created->setMetadata(metadata.get());
        return created;
    }

    geomexport::ExportPartMap parts;
    kxPointer<kx::kxInstanceDefId> boltVariant2;
    std::vector<std::unique_ptr<HierarchyExportResult>> items;
    // Declared after parts and items and therefore destroyed before them, so the tree lets go of
    // its nodes while the entries their records point to still exist.
    kxPointer<kx::kxNode> root;
};

// Gives each test a fresh folder, tree and pair of drivers. The tests write with a driver and then
// let an independent reader judge the file, so expected values come from outside the drivers' own
// code.
class ExportDrivers : public ::testing::Test {
protected:
    // Saves the tree, or the given root instead, as a bill of materials. A null key leaves the
    // options empty, and then only the extension of the file name can select the format.
    bool saveBom(const std::string& name, const char* key, kx::kxPointer<kx::kxNode> root = nullptr) {
        kx::SaveMeshOptions options;
        if (key != nullptr) options.options[key] = kx::kxVariant(true);
        return bom.saveMeshes({kxPointer<kx::kxObject>(root ? root.get() : tree.root.get())},
                              folder + "/" + name, nullptr, options);
    }
    // Runs a script inside the test's folder, so scripts can open files by bare name. The quoted
    // EOF keeps the shell from expanding dollar signs and backslashes in the script. The result
    // ends with the line feed that print adds, which the expected strings include.
    std::string python(const std::string& script) {
        return kxtest::shellOutput("cd '" + folder + "' && python3 - <<'EOF'\n" + script + "\nEOF");
    }

    kxtest::TempFolder mTmp{"kxdrivers"};
    // Initialised from mTmp, so it has to stay declared after it.
    std::string folder = mTmp.path();
    ExportTree tree;
    tq::solvers::BomDriver bom;
    tq::solvers::JsonDriver json;
};

TEST_F(ExportDrivers, CsvRowsReadByPythonCsv) {
    struct Case {
        const char* key;
        const char* file;
        const char* delimiter;
    };
    // The first two cases show that an option key selects the format even with a .txt name, the
    // third that .csv alone is enough. The comma in "Bolt, M6" also makes the two comma cases
    // depend on correct quoting.
    for (const Case& c :
         {Case{"csv", "b.txt", ","}, Case{"csvfr", "b.txt", ";"}, Case{nullptr, "b.csv", ","}}) {
        ASSERT_TRUE(saveBom(c.file, c.key)) << c.file;
        // Rows in walk order (children from the last); the Bolt row sums both variants (2 + 1).
        const std::string checked = python(
            std::string("import csv\nwith open('") + c.file +
            "', newline='', encoding='utf-8-sig') as f:\n"
            "    rows = list(csv.DictReader(f, delimiter='" +
            c.delimiter +
            "'))\n"
            "print(len(rows), sum(int(r['nb_leaf_instances']) for r in rows), [r['id'] for r in rows],\n"
            "      rows[2]['Name'], rows[1]['Name'], rows[0]['Mass'])");
        // The leaf counts add up to 4: 0 for Asm, 1 for Nut and 3 for Bolt. An empty cell in the
        // Asm row would already fail in int().
        EXPECT_EQ(checked, "3 4 ['Asm', 'Nut \"q\"', 'Bolt'] Bolt, M6 a]]>b 0.5\n") << c.file;
        // The file starts with the three bytes of the UTF-8 byte order mark, directly followed by
        // the first column name. The script above reads with utf-8-sig, which drops the mark;
        // otherwise the first key would not be plain 'id'.
        EXPECT_EQ(python(std::string("print(open('") + c.file + "','rb').read()[:5])"),
                  "b'\\xef\\xbb\\xbfid'\n");
    }
    // Neither a key nor a known extension: there is no format to choose, and the save is refused.
    EXPECT_FALSE(saveBom("b.txt", nullptr));
    std::string sink;
    kx::kxIoDeviceByteContainer<std::string> device(sink);
    // A device has no file name to take an extension from, so without a key this overload has to
    // refuse too, and before it writes a single byte.
    EXPECT_FALSE(
        bom.saveMeshes({kxPointer<kx::kxObject>(tree.root.get())}, device, nullptr, kx::SaveMeshOptions()));
    EXPECT_TRUE(sink.empty());
}

TEST_F(ExportDrivers, XmlReadByXmllintAndElementTree) {
    ASSERT_TRUE(saveBom("b.xml", nullptr));
    // Error output is merged into the result, so a mere warning from xmllint fails the comparison
    // as well as a bad exit code.
    EXPECT_EQ(kxtest::shellOutput("xmllint --noout '" + folder + "/b.xml' 2>&1; echo rc=$?"), "rc=0\n");
    const std::string items = python(
        "import xml.etree.ElementTree as ET\n"
        "for item in ET.parse('b.xml').getroot():\n"
        "    print(item.get('id'), item.get('nb_node_instances'), item.get('nb_leaf_instances'),\n"
        "          [(v.get('name'), v.text) for v in item if v.get('name') in ('Name', 'Real', 'Count')])");
    // Unlike the CSV rows, which hold a 0, an XML item leaves out the count that does not apply,
    // and get() returns None for it. Values come in key order, so Count precedes Name although it
    // was set later. The "]]>" in the Nut's name would end a CDATA section early if it were
    // written there unsplit.
    EXPECT_EQ(items,
              "Asm 1 None [('Name', 'Asm')]\n"
              "Nut \"q\" None 1 [('Name', 'a]]>b'), ('Real', '0.10000000149011612')]\n"
              "Bolt None 3 [('Count', '3'), ('Name', 'Bolt, M6')]\n");
}

TEST_F(ExportDrivers, JsonReadByPythonJson) {
    kx::SaveMeshOptions options;
    options.options["product_structure_buildid"] = kx::kxVariant("b42");
    ASSERT_TRUE(
        json.saveMeshes({kxPointer<kx::kxObject>(tree.root.get())}, folder + "/p.json", nullptr, options));
    EXPECT_EQ(kxtest::shellOutput("python3 -m json.tool '" + folder + "/p.json' > /dev/null; echo rc=$?"),
              "rc=0\n");
    const std::string facts = python(
        "import json\n"
        "d = json.load(open('p.json'))\n"
        "print(list(d), d['buildid'], d['roots'], sorted(d['partmetadata']))\n"
        "i = d['instances']\n"
        "print(sorted(i), i['instance_1']['children'], i['instance_2']['geometry'], 'children' in "
        "i['instance_2'])\n"
        "print(i['instance_1']['instancemetadata'], 'instancemetadata' in i['instance_2'])\n"
        "print(i['instance_4']['xform'], i['instance_2']['xform']['rotation'])\n"
        "n = d['partmetadata']['partid_30']\n"
        "print(n['NaN'], n['Plus'], n['Minus'], n['Real'], n['Flag'], n['Empty'], n['List'], n['Name'])\n"
        "print(d['partmetadata']['partid_20'])");
    // Leaves have no children key at all, instead of an empty list. The translation shows 0.1f
    // widened to double next to 2.0 and -3.0, and an unrotated node gives the nine numbers of the
    // identity matrix.
    EXPECT_EQ(
        facts,
        "['buildid', 'roots', 'partmetadata', 'instances'] b42 ['instance_1'] "
        "['partid_10', 'partid_20', 'partid_30']\n"
        "['instance_1', 'instance_2', 'instance_3', 'instance_4', 'instance_5'] "
        "['instance_2', 'instance_3', 'instance_4', 'instance_5'] Bolt.step False\n"
        "{'Note': 'top'} False\n"
        "{'translation': [0.10000000149011612, 2.0, -3.0], 'rotation': [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, "
        "0.0, 1.0]} [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]\n"
        "None 1.7976931348623157e+308 -1.7976931348623157e+308 0.10000000149011612 True None "
        "[-7, 't\"ab\\n'] a]]>b\n"
        "{'Count': 3, 'Name': 'Bolt, M6'}\n");
    // The text itself: RapidJSON's spelling of the numbers and escapes.
    const std::string text = kxtest::shellOutput("cat '" + folder + "/p.json'");
    EXPECT_NE(text.find("\"NaN\":null"), std::string::npos);
    // Python prints this number as e+308 whatever the file holds, so only a search in the raw text
    // can tell that the exponent is written without a plus sign.
    EXPECT_NE(text.find("\"Plus\":1.7976931348623157e308"), std::string::npos);
    EXPECT_NE(text.find("\"t\\\"ab\\n\""), std::string::npos);
}

TEST_F(ExportDrivers, SyntheticRootListsItsChildren) {
    // The root added above two roots has an export record without hierarchy item or part.
    kxPointer<kx::kxNode> top(new kx::kxNode());
    top->SetName("RootNode");
    kxPointer<ExportTmpMetadata> exported(new ExportTmpMetadata());
    exported->isFirstVariant = true;
    top->setMetadata(exported.get());
    top->AttachChild(tree.root.get());
    // A second Nut under another parent, not marked as first variant. It shares part 30 and its
    // definition with instance 5, so it must add to that part's count and not open a row.
    top->AttachChild(tree.node(true, 9, 30, tree.parts[30].definition.get(), false, "Nut"));
    kx::SaveMeshOptions options;
    options.options["product_structure_instanceprefix"] = kx::kxVariant("p_");
    ASSERT_TRUE(json.saveMeshes({kxPointer<kx::kxObject>(top.get())}, folder + "/r.json", nullptr, options));
    // The node without hierarchy item is not an instance itself: roots names its two children and
    // instances has no entry for it. The prefix goes in front of the whole "instance_1", both as
    // key and as reference. Without a build id option the file still has the key, with an empty
    // string.
    EXPECT_EQ(
        python("import json\nd = json.load(open('r.json'))\nprint(d['roots'], sorted(d['instances']), "
               "d['buildid'] == '')"),
        "['p_instance_1', 'p_instance_9'] ['p_instance_1', 'p_instance_2', 'p_instance_3', 'p_instance_4', "
        "'p_instance_5', 'p_instance_9'] True\n");
    // The bill of materials counts the fifth Nut with the others of its part.
    ASSERT_TRUE(saveBom("r.csv", "csv", top));
    // Nut has 2 leaves, instances 5 and 9, and Bolt still 3. The Nut row carries the name of
    // instance 5, the node marked as first variant, and not the plain "Nut" of instance 9. The
    // added root gets a row of its own from its node name, although it has no part.
    EXPECT_EQ(
        python("import csv\nrows = list(csv.DictReader(open('r.csv', newline='', encoding='utf-8-sig')))\n"
               "print([(r['id'], r['nb_node_instances'], r['nb_leaf_instances']) for r in rows])"),
        "[('RootNode', '1', '0'), ('Asm', '1', '0'), ('Nut \"q\"', '0', '2'), ('Bolt', '0', '3')]\n");
    // A root without export record is refused by the JSON driver, nothing written.
    kxPointer<kx::kxNode> bare(new kx::kxNode());
    EXPECT_FALSE(
        json.saveMeshes({kxPointer<kx::kxObject>(bare.get())}, folder + "/n.json", nullptr, options));
    EXPECT_EQ(kxtest::shellOutput("test -e '" + folder + "/n.json'; echo $?"), "1\n");
}

// On Linux /dev/full can be opened, but writing to it fails with "no space left". With buffered
// output the error may show up only at a flush or close, so a driver that checks just the opening
// would wrongly report success.
TEST_F(ExportDrivers, FullDeviceFailsTheSave) {
    kx::SaveMeshOptions csv;
    // The path has no extension, so the key is needed to get as far as writing; without it the
    // save would be refused earlier, for want of a format.
    csv.options["csv"] = kx::kxVariant(true);
    kx::SaveMeshOptions xml;
    xml.options["xml"] = kx::kxVariant(true);
    const std::vector<kxPointer<kx::kxObject>> objects{kxPointer<kx::kxObject>(tree.root.get())};
    EXPECT_FALSE(bom.saveMeshes(objects, "/dev/full", nullptr, csv));
    EXPECT_FALSE(bom.saveMeshes(objects, "/dev/full", nullptr, xml));
    EXPECT_FALSE(json.saveMeshes(objects, "/dev/full", nullptr, kx::SaveMeshOptions()));
    // Confirms that the device exists, since without it the saves above could fail for another
    // reason and prove nothing about write errors.
    EXPECT_EQ(kxtest::shellOutput("test -c /dev/full; echo $?"), "0\n");
    // Must stop the test here, as back() on an empty list is undefined.
    ASSERT_FALSE(bom.getMessages().empty());
    EXPECT_NE(bom.getMessages().back().find("Fail to write the bill of materials"), std::string::npos);
}

}  // namespace
