/*
 * Exercises the record helpers around part definitions: node type bits and their names, the
 * renaming of metadata keys, the documents built from a part or a link, and the id generators.
 * Each test builds its own input and shares no state with the others. The expected values pin
 * exact names, key order and bit values, so a change to a name or a bit shows up here.
 */
#include <gtest/gtest.h>

#include "generator/psconverter/records/PsPartDefinition.h"
#include "generator/psconverter/sourcemodel/SourceModelIds.h"
#include "kxSystem/kxBase64.h"

namespace {

using namespace tq::server::structure;
using kx::kxVariant;

std::vector<std::string> names(const kxVariant::kxVariantListImpl& list) {
    std::vector<std::string> out;
    for (const kxVariant& v : list) out.push_back(v.toString());
    return out;
}

TEST(GeometryLevelNames, FlagsToList) {
    EXPECT_EQ(names(nodeTypeFlagsToList(0)), std::vector<std::string>{"nogeometry"});
    EXPECT_EQ(names(nodeTypeFlagsToList(255)),
              (std::vector<std::string>{"root", "geometry", "body", "geometricset", "geometryparent",
                                        "assembly", "component", "part"}));
    // Bit 4 is body and bit 16 is part. The list order is not the bit order: in the full list
    // above, part comes last, after the names of higher bits.
    EXPECT_EQ(names(nodeTypeFlagsToList(4 | 16)), (std::vector<std::string>{"body", "part"}));
}

TEST(GeometryLevelNames, ParseNodeKinds) {
    struct Case {
        std::vector<std::string> input;
        uint32_t initial;
        bool ok;
        uint32_t bits;
    };
    // A lone root or nogeometry replaces the initial bits (0xF0 becomes 2 or 0), while other names
    // are added: 4 | 16 gives 20. Neither may be combined with another name. Names are
    // case-sensitive, and an empty list fails.
    const Case cases[] = {
        {{"root"}, 0xF0, true, 2},
        {{"nogeometry"}, 0xF0, true, 0},
        {{"body", "part"}, 0, true, 20},
        {{"geometry"}, 8, true, 9},  // initial bits kept where names are ORed in
        {{"root", "part"}, 0, false, 0},
        {{"part", "nogeometry"}, 0, false, 16},
        {{"Part"}, 0, false, 0},
        {{}, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t bits = c.initial;
        EXPECT_EQ(parseNodeKinds(c.input, bits, "geometrylevel"), c.ok) << ::testing::PrintToString(c.input);
        // Bits are compared on failure too: part followed by nogeometry fails but leaves the 16
        // already set.
        EXPECT_EQ(bits, c.bits) << ::testing::PrintToString(c.input);
    }
}

TEST(MetadataKeys, KeyRuleRenamesRecursively) {
    kxVariant::kxVariantMapImpl map;
    map[""] = 1;
    map["_under"] = 2;
    map["a.b.c"] = 3;
    map["Plain9"] = 4;
    map["9lives"] = 5;
    map[".dot"] = 6;
    // A key that starts with a non-ASCII byte gets the zz_ prefix; its bytes stay as they are.
    map["\xC3\xA9t\xC3\xA9"] = 7;
    map["x.y"] = 8;
    map["x-y"] = 9;  // the rename target exists: the dotted key stays
    kxVariant::kxVariantMapImpl inner;
    inner["in.ner"] = 10;
    // A map inside a list inside a list, so the renaming has to pass through nested lists as well
    // as maps.
    kxVariant::kxVariantListImpl deepList;
    kxVariant::kxVariantListImpl nested;
    nested.emplace_back(inner);
    deepList.emplace_back(nested);
    map["list"] = deepList;
    map["map"] = inner;

    std::list<std::string> errors;
    sanitizeMetadataKeys(map, errors, "doc");
    std::vector<std::string> keys;
    for (const auto& e : map) keys.push_back(e.first);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"9lives", "Plain9", "a-b-c", "list", "map", "x-y", "x.y", "zz_-dot",
                                        "zz__under", "zz_empty_key_name", "zz_\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(map["zz_-dot"].toInteger(), 6);
    EXPECT_EQ(map["x-y"].toInteger(), 9);
    EXPECT_EQ(errors, std::list<std::string>{"fail to rename key x.y"});
    EXPECT_EQ(map["map"].toMap()->count("in-ner"), 1u);
    const kxVariant& deep = (*(*map["list"].toList())[0].toList())[0];
    EXPECT_EQ(deep.toMap()->count("in-ner"), 1u);
}

TEST(MetadataDocuments, PartAndLinkDocuments) {
    PsPartDefinition part;
    part.metadataDocId = "m1";
    part.metadata["Name"] = "bolt";
    PsChildLink link;
    link.metadataDocId = "l1";
    link.metadata["qty"] = 2;
    kxVariant::kxVariantListImpl docs;
    generatePartMetadataDocument(part, 1700000000, docs);
    generateLinkMetadataDocument(link, 1700000000, docs);
    ASSERT_EQ(docs.size(), 2u);
    const kxVariant::kxVariantMapImpl& first = *docs[0].toMap();
    EXPECT_EQ(first.at("id").toString(), "m1");
    EXPECT_EQ(first.at("type").toString(), "partmetadata");
    EXPECT_EQ(first.at("ts").toInteger(), 1700000000);
    EXPECT_EQ(first.at("metadata").toMap()->at("Name").toString(), "bolt");
    EXPECT_EQ(docs[1].toMap()->at("type").toString(), "linkmetadata");
}

TEST(PsChildLink, NewLinkIsIdentityAndVisible) {
    PsChildLink link;
    EXPECT_TRUE(link.transformation.IsIdentity());
    EXPECT_TRUE(link.transformation.IsRSMatrix());
    EXPECT_TRUE(link.metadata.empty());
    EXPECT_FALSE(link.hidden);
    PsPartDefinition part;
    part.setNodeType(PsNodeRoot | PsNodeGroup, true);
    part.setNodeType(PsNodeRoot, false);
    EXPECT_EQ(part.nodeTypes, PsNodeGroup);
    // One matching bit is enough: the group bit is set, the reference bit is not.
    EXPECT_TRUE(part.hasNodeType(PsNodeGroup | PsNodeXRef));
}

TEST(SourceModelIds, DocumentAndSourceModelIds) {
    const std::string a = generateDocumentId();
    const std::string b = generateDocumentId();
    // 32 hex digits are 16 bytes, so digit 12 opens byte 6 and digit 16 opens byte 8.
    ASSERT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a[12], '7');                                          // version nibble of byte 6
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);  // variant of byte 8
    // The first 12 digits hold the millisecond time. Two ids made in the same millisecond may
    // agree there, hence less or equal.
    EXPECT_LE(a.substr(0, 12), b.substr(0, 12));                    // time-ordered

    std::string id;
    generateSourceModelId(id);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(kx::base64Decode(id, bytes, kx::Base64CharSet::UrlSafeUnpadded));
    // One leading byte, 2, is followed by a 16-byte id. Byte 6 of that id therefore sits at index
    // 7.
    ASSERT_EQ(bytes.size(), 17u);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[7] >> 4, 7);
}

}  // namespace
