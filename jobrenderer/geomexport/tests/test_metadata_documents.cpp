/*
 * Checks how a binary reply of metadata documents becomes a map from document id to document, and
 * how documents picked from such a map merge into one metadata map. The first test builds reply
 * bytes from Python expressions, decodes them and compares the map or the exact error text. The
 * second skips the binary form: it loads its documents from JSON and runs a table of id lists
 * through the merge, comparing outcome, merged content and error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PyBytes.h"
#include "gravik/kxJson2Variant.h"
#include "jobrenderer/geomexport/MetadataDocuments.h"

namespace {

using geomexport::DocumentMap;

struct Decoded {
    bool ok = false;
    std::string error;
    DocumentMap documents;
};

Decoded decode(const std::string& bytes) {
    Decoded d;
    d.ok = geomexport::decodeDocumentsReply(bytes.data(), bytes.size(), d.documents, d.error);
    return d;
}

std::string json(const kx::kxVariant::kxVariantMapImpl& map) {
    std::string text;
    kx::json::Json2Variant::Convert(map, text, false);
    return text;
}

TEST(GeomExportMetadataDocuments, ReplyDocuments) {
    // Seven documents go in and three come out: '[1,2]', the empty text and '{bad' give no entry
    // and no failure, and the second d1 takes the place of the first. The number 7 becomes the key
    // "7", and the document without an id lands under the empty key.
    const Decoded d = decode(py(
        "b'\\x02A'+doc({'id':'d1','type':'partmetadata','metadata':{'a':1}})+doc('[1,2]')+doc('')+doc('{bad')"
        "+doc({'id':7,'type':'linkmetadata'})+doc({'type':'conf'})+b'A'+doc({'id':'d1','type':'x'})+b'"
        "\\x00'"));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.documents.size(), 3u);
    EXPECT_EQ(json(d.documents.at("d1")), R"({"id":"d1","type":"x"})");  // the later replaces
    EXPECT_EQ(d.documents.at("7").at("type").toString(), "linkmetadata");
    EXPECT_EQ(d.documents.at("").at("type").toString(), "conf");

    struct Case {
        const char* bytes;
        const char* error;
    };
    // The count case announces 1<<30 entries but carries two bytes, and is refused as a bad count.
    // The case after it ends after two of the four count bytes, so it is reported as truncated.
    const Case faults[] = {
        {"b'\\x01\\x00'", "Invalid binary protocol version"},
        {"b'\\x02'+doc({'id':'a'})", "Truncated binary protocol"},
        {"b'\\x02'+doc({'id':'a'})+b'\\x00\\x00'", "Unexpected remaining data in binary protocol"},
        {"b'\\x02\\x40'+t('gone')+b'\\x00'", "Backend error gone"},
        {"b'\\x02E'+struct.pack('<I',1<<30)+b'{}'", "Invalid count in binary protocol"},
        {"b'\\x02E\\x01\\x00'", "Truncated binary protocol"},
        {"b'\\x02\\x07'", "Unexpected enum in binary protocol"},
    };
    for (const Case& c : faults) {
        const Decoded f = decode(py(c.bytes));
        EXPECT_FALSE(f.ok) << c.bytes;
        EXPECT_EQ(f.error, c.error) << c.bytes;
    }
}

DocumentMap documents(const std::string& jsonObject) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(jsonObject, value, error)) << error;
    DocumentMap map;
    if (value.isMap()) {
        for (const auto& entry : *value.toMap()) {
            if (entry.second.isMap()) map[entry.first] = *entry.second.toMap();
        }
    }
    return map;
}

TEST(GeomExportMetadataDocuments, Merges) {
    const DocumentMap docs = documents(R"({
        "p1": {"type":"partmetadata","metadata":{"Name":"first","Mass":1}},
        "p2": {"type":"partmetadata","metadata":{"Name":"second","Colour":"red"}},
        "l1": {"type":"linkmetadata","metadata":{"L":1}},
        "u1": {"type":"whatever","metadata":{"U":true}},
        "n1": {"metadata":{"N":1}},
        "m1": {"type":"partmetadata","metadata":[1]}
    })");
    const char* const incoherent =
        "Incoherent document type while merging metadata documents during export, "
        "expected only partmetadata, doc ids : ";
    const char* const invalid =
        "Invalid document while merging metadata documents during export of partmetadata, doc ids : ";
    struct Case {
        std::vector<std::string> ids;
        bool ok;
        std::string merged;
        std::string error;
    };
    // Ids merge in list order and the first value of a key wins: p1 then p2 keeps Name "first" and
    // takes Colour from p2. Ids absent from the map are passed over. Order matters for types too:
    // u1 may come before p1, but after p1 it is refused and its U is not merged.
    const Case cases[] = {
        {{}, true, "{}", ""},
        {{"p1", "p2"}, true, R"({"Colour":"red","Mass":1,"Name":"first"})", ""},
        {{"gone", "p2"}, true, R"({"Colour":"red","Name":"second"})", ""},
        {{"gone"}, true, "{}", ""},
        {{"l1"},
         false,
         R"({"L":1})",
         "Unexpected document type after merge during export, expected partmetadata got linkmetadata"},
        {{"p1", "l1"}, false, R"({"Mass":1,"Name":"first"})", std::string(incoherent) + R"("p1","l1")"},
        {{"u1", "p1"}, true, R"({"Mass":1,"Name":"first","U":true})", ""},
        {{"p1", "u1"}, false, R"({"Mass":1,"Name":"first"})", std::string(incoherent) + R"("p1","u1")"},
        {{"n1"}, false, "{}", std::string(incoherent) + R"("n1")"},
        {{"p1", "n1"}, false, R"({"Mass":1,"Name":"first"})", std::string(invalid) + R"("p1","n1")"},
        {{"m1"}, false, "{}", std::string(invalid) + R"("m1")"},
    };
    for (const Case& c : cases) {
        kx::kxVariant::kxVariantMapImpl target;
        // This leftover entry shows that the merge replaces the target's content: it is in no
        // expected result, not even for an empty id list or a failure.
        target["stale"] = kx::kxVariant(1);
        std::string error;
        EXPECT_EQ(geomexport::mergeMetadataDocuments(target, c.ids, docs, 3, error), c.ok) << c.merged;
        // The target is compared after a failure as well: l1 alone leaves its L behind although
        // the call returns false.
        EXPECT_EQ(json(target), c.merged);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_STREQ(geomexport::docTypeName(6), "instancemetadata");
    EXPECT_STREQ(geomexport::docTypeName(0), "unknown");
    EXPECT_STREQ(geomexport::docTypeName(9), "unknown");
}

}  // namespace
