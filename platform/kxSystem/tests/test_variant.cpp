/*
 * Tests a variant type and its map and list forms, mostly through paths such as "a/b" that are
 * split at a separator and followed key by key through nested maps. Lookups leave the document
 * alone and report a miss, while edits create what is absent and replace what is in the way. Small
 * documents are built by hand, changed through one call and then read back through another, so
 * each test ties the editing and reading sides together. The remaining tests cover merging, list
 * construction, copying, key order and conversions.
 */
#include <gtest/gtest.h>

#include <list>
#include <set>

#include "kxSystem/kxVariant.h"

namespace {

using kx::kxVariant;
using Map = kxVariant::kxVariantMapImpl;
using List = kxVariant::kxVariantListImpl;

// {a: {b: 5}}
Map nested(const kxVariant& inner) {
    Map b;
    b["b"] = inner;
    Map a;
    a["a"] = kxVariant(b);
    return a;
}

TEST(VariantPathLookup, FollowsMapsAndListsByPolicy) {
    Map listOfMap;
    {
        Map b;
        b["b"] = kxVariant(5);
        List list;
        list.emplace_back(b);
        listOfMap["a"] = kxVariant(list);
    }
    Map listStartingWithNumber;
    {
        Map b;
        b["b"] = kxVariant(5);
        List list;
        // The number comes first and the map with "b" second. The lookup tries the first element
        // alone, so "a/b" is not found here.
        list.emplace_back(3);
        list.emplace_back(b);
        listStartingWithNumber["a"] = kxVariant(list);
    }
    Map emptyList;
    emptyList["a"] = kxVariant(List());
    Map scalar;
    scalar["a"] = kxVariant(5);
    Map plain = nested(kxVariant(5));

    struct Case {
        const char* name;
        Map* doc;
        Map::PathSearchPolicy policy;
        bool found;
    };
    const Case cases[] = {
        {"map", &plain, Map::MapsOnly, true},
        {"scalar on the way", &scalar, Map::MapsOnly, false},
        {"list, maps only", &listOfMap, Map::MapsOnly, false},
        {"list, first element", &listOfMap, Map::FirstListElement, true},
        {"empty list", &emptyList, Map::FirstListElement, false},
        {"list starting with a number", &listStartingWithNumber, Map::FirstListElement, false},
        {"list starting with a number, maps only", &listStartingWithNumber, Map::MapsOnly, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kxVariant* value = c.doc->findPathImpl("a/b", '/', false, nullptr, c.policy);
        if (c.found) {
            // Stops this test on a null pointer, which the next line would dereference.
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->toInteger(), 5);
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
    EXPECT_EQ(plain.findPathImpl(nullptr, '/', false, nullptr, Map::MapsOnly), nullptr);
    EXPECT_EQ(plain.findPath("a/c"), nullptr);
}

TEST(VariantPathLookup, EmptyComponentsAreKeys) {
    Map doc;
    // nested() gives {a: {b: 1}}; at("a") takes the inner map, which is stored under the empty
    // key.
    doc[""] = kxVariant(nested(kxVariant(1)).at("a"));  // {"": {b: 1}}
    doc["a"] = kxVariant(std::string("root a"));

    // "/b" walks through the empty key, not the root's own keys.
    const kxVariant* viaEmpty = doc.findPath("/b");
    ASSERT_NE(viaEmpty, nullptr);
    EXPECT_EQ(viaEmpty->toInteger(), 1);
    // The path splits into "" and "a". The map under "" holds just "b", and the root's own "a" is
    // not tried instead.
    EXPECT_EQ(doc.findPath("/a"), nullptr);

    Map created;
    // A trailing separator adds an empty last key, so this builds {a: {"": 2}}.
    created.editVariantPath("a/") = kxVariant(2);
    const kxVariant* trailing = created.findPath("a/");
    ASSERT_NE(trailing, nullptr);
    EXPECT_EQ(trailing->toInteger(), 2);
    created.editVariantPath("a//b") = kxVariant(3);
    // An empty path is one empty key, so the 4 lands in the root beside "a".
    created.editVariantPath("") = kxVariant(4);
    ASSERT_NE(created.at("a").toMap(), nullptr);
    EXPECT_EQ(created.at("a").toMap()->count(""), 1u);
    EXPECT_EQ(created.at("").toInteger(), 4);
    // a//b overwrote the integer under "a"/"" by a map: a non-map on a created path is lost.
    const kxVariant* deep = created.findPath("a//b");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->toInteger(), 3);
    EXPECT_EQ(created.findPath("a/")->type(), kxVariant::Map);
}

TEST(VariantPathEdit, CreatesKeepsAndReplaces) {
    Map doc;
    // The call returns the value stored at the path, creating the map under "a" on the way.
    EXPECT_EQ(doc.editValuePath("a/b", kxVariant(7), '/').toInteger(), 7);
    EXPECT_EQ(doc, nested(kxVariant(7)));
    // Existing values stay as they are, whatever the default.
    EXPECT_EQ(doc.editValuePath("a/b", kxVariant(8), '/').toInteger(), 7);

    Map withText;
    withText["a"] = kxVariant("text");
    // The string under "a" cannot hold a key "b", so a map takes its place and the text is lost.
    withText.editValuePath("a/b", kxVariant(7), '/');
    EXPECT_EQ(withText, nested(kxVariant(7)));

    Map withList;
    List numbers;
    numbers.emplace_back(1);
    numbers.emplace_back(2);
    withList["a"] = kxVariant(numbers);
    // Editing does not step into lists as FirstListElement lookups do: the whole list gives way to
    // a map.
    withList.editValuePath("a/b", kxVariant(7), '/');
    EXPECT_EQ(withList, nested(kxVariant(7)));
}

TEST(VariantMerge, AddsMissingKeysAndMergesMaps) {
    Map target = nested(kxVariant(5));
    target["x"] = kxVariant(1);
    Map other = nested(kxVariant(6));
    // other is now {a: {b: 6, c: 7}, x: 2, y: "new"} once the next two lines have run.
    other.editValuePath("a/c", kxVariant(7), '/');
    other["x"] = kxVariant(2);
    other["y"] = kxVariant("new");

    // Merges into a copy, so that both modes start from the same target. The flag settles keys
    // present on both sides: false keeps 5 and 1, true takes 6 and 2. The maps under "a" are
    // merged key by key in either mode, which is how "a/c" arrives next to "a/b".
    Map kept = target;
    kept.mergeWith(other, false);
    EXPECT_EQ(kept.findPath("a/b")->toInteger(), 5);
    EXPECT_EQ(kept.findPath("a/c")->toInteger(), 7);
    EXPECT_EQ(kept["x"].toInteger(), 1);
    EXPECT_EQ(kept["y"], kxVariant("new"));

    target.mergeWith(other, true);
    EXPECT_EQ(target.findPath("a/b")->toInteger(), 6);
    EXPECT_EQ(target["x"].toInteger(), 2);
}

TEST(VariantPathEdit, NullPathUsesPlaceholderEntry) {
    Map doc;
    // A null path still has to yield a reference, so a fixed key in the root supplies one. The
    // default 9 is not stored there; the entry stays null.
    kxVariant& entry = doc.editValuePath(nullptr, kxVariant(9), '/');
    EXPECT_TRUE(entry.isNull());
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc.begin()->first, "avoidcrashkey");

    Map other;
    EXPECT_TRUE(other.editVariantPath(nullptr).isNull());
    EXPECT_EQ(other.count("avoidcrashkey"), 1u);

    Map typed;
    // Here the default is stored, since the caller gets a std::string reference and a null entry
    // could not provide it.
    EXPECT_EQ(typed.editAsTypePath<std::string>(nullptr, "d", '.'), "d");
    EXPECT_EQ(typed.at("avoidcrashkey").toString(), "d");
}

TEST(VariantPathEdit, AsTypePathReplacesOtherTypes) {
    Map number;
    number["x"] = kxVariant(Map());
    number["x"].editMap()->emplace("y", kxVariant(3));
    // "x.y" holds the integer 3, which cannot be handed out as a string reference, so the default
    // replaces it. The string "v" below has the right type and is kept.
    EXPECT_EQ(number.editAsTypePath<std::string>("x.y", "d", '.'), "d");
    EXPECT_EQ(number.findPath("x.y", '.')->toString(), "d");

    Map text;
    text.editValuePath("x.y", kxVariant("v"), '.');
    EXPECT_EQ(text.editAsTypePath<std::string>("x.y", "d", '.'), "v");

    Map stats;
    // Only '.' splits this path, giving three keys: "geometry", "instance / source model" and
    // "avg".
    stats.editAsTypePath<double>("geometry.instance / source model.avg", 2.5, '.');
    const kxVariant* avg = stats.findPath("geometry.instance / source model.avg", '.');
    ASSERT_NE(avg, nullptr);
    EXPECT_EQ(avg->type(), kxVariant::Real);
    EXPECT_DOUBLE_EQ(avg->toReal(), 2.5);
    // A key holding the separator is unreachable with that separator, reachable with another one.
    EXPECT_EQ(stats.findPath("geometry/instance / source model", '/'), nullptr);
    EXPECT_NE(stats.at("geometry").toMap()->findPath("instance / source model", '.'), nullptr);

    Map mapValue;
    Map defaultMap;
    defaultMap["k"] = kxVariant(true);
    // The reference points into the document, so the key added through it below shows up in
    // mapValue: "k" and "k2" make two.
    Map& created = mapValue.editAsTypePath<Map>("m", defaultMap, '/');
    EXPECT_EQ(created, defaultMap);
    created["k2"] = kxVariant(1);
    EXPECT_EQ(mapValue.at("m").toMap()->size(), 2u);

    int64_t& counter = mapValue.editAsTypePath<int64_t>("c/n", int64_t(0), '/');
    counter += 5;
    EXPECT_EQ(mapValue.findPath("c/n")->toInteger(), 5);
}

TEST(VariantKeyEdit, AsTypeInsertsKeepsAndReplaces) {
    Map real;
    real["n"] = kxVariant(2.5);
    // The real 2.5 is not converted to 2: the type differs, so the default 0 takes its place.
    EXPECT_EQ(real.editAsType<int64_t>("n", 0), 0);
    EXPECT_EQ(real.at("n").type(), kxVariant::Integer);

    Map integer;
    integer["n"] = kxVariant(4);
    EXPECT_EQ(integer.editAsType<int64_t>("n", 0), 4);

    Map empty;
    EXPECT_EQ(empty.editAsType<int64_t>("n", 0), 0);
    EXPECT_EQ(empty.at("n").type(), kxVariant::Integer);

    // A key holding the separator is reached directly.
    Map slash;
    // The argument is one key, not a path, so no map "a" is made. The sum 1.5 + 1.0 is written
    // through the returned reference.
    slash.editAsType<double>("a/b", 1.5) += 1.0;
    EXPECT_DOUBLE_EQ(slash.at("a/b").toReal(), 2.5);

    List items;
    items.emplace_back("x");
    Map lists;
    EXPECT_EQ(lists.editAsType<List>("l", items).size(), 1u);
}

TEST(VariantPathLookup, TextAtGivesStringsOnly) {
    Map inner;
    inner["name"] = kxVariant("part");
    Map map;
    map["url"] = kxVariant("https://h/");
    map["count"] = kxVariant(3);
    map["flag"] = kxVariant(true);
    map["inner"] = kxVariant(inner);
    map["a/b"] = kxVariant("slashed");
    const struct {
        const char* path;
        char separator;
        const char* text;
    } cases[] = {
        {"url", '/', "https://h/"},
        {"count", '/', ""},    // an integer is not a text
        {"flag", '/', ""},     // nor a boolean
        {"inner", '/', ""},    // nor a map
        {"missing", '/', ""},  // no such key
        {"inner/name", '/', "part"},
        {"inner/other", '/', ""},
        {"url/name", '/', ""},  // a string on the way
        {"inner.name", '.', "part"},
        {"a/b", '.', "slashed"},  // the separator decides what a key is
        {"a/b", '/', ""},
    };
    for (const auto& c : cases) {
        // An empty result covers a missing path as well as a value of another type, so callers
        // cannot tell these apart by it.
        EXPECT_EQ(map.textAt(c.path, c.separator), c.text) << c.path;
    }
}

TEST(VariantPathLookup, IntegerAtAndValueAt) {
    Map inner;
    inner["n"] = kxVariant(int64_t(-7));
    Map map;
    map["count"] = kxVariant(int64_t(3));
    // This is 2^53 + 1; a detour through double would round it to 9007199254740992.
    map["big"] = kxVariant(int64_t(9007199254740993));
    map["real"] = kxVariant(2.5);
    map["text"] = kxVariant("12");
    map["flag"] = kxVariant(true);
    map["inner"] = kxVariant(inner);
    const struct {
        const char* path;
        // 42 is stored nowhere in the map, so getting it proves that the default was used.
        int64_t integer;   // integerAt with the default 42
        const char* text;  // valueAt(...).toString()
        bool isMap;        // valueAt(...).toMap() != nullptr
    } cases[] = {
        {"count", 3, "3", false},
        {"big", 9007199254740993, "9007199254740993", false},  // beyond a double's exact integers
        {"real", 42, "2.5", false},                            // a real is not an integer
        {"text", 42, "12", false},                             // nor a numeric text
        {"flag", 42, "true", false},                           // nor a boolean
        {"inner", 42, "", true},
        {"inner/n", -7, "-7", false},
        {"missing", 42, "", false},
        {"count/n", 42, "", false},  // an integer on the way
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.integerAt(c.path, 42), c.integer) << c.path;
        EXPECT_EQ(map.valueAt(c.path).toString(), c.text) << c.path;
        EXPECT_EQ(map.valueAt(c.path).toMap() != nullptr, c.isMap) << c.path;
    }
    EXPECT_EQ(map.integerAt("missing"), 0);
    // Compares addresses: a miss returns the shared null variant itself, and a hit below returns
    // the stored value, not a copy.
    EXPECT_EQ(&map.valueAt("missing"), &kxVariant::sNullVariant);
    EXPECT_EQ(&map.valueAt("count"), &map.at("count"));
    EXPECT_EQ(map.valueAt("inner.n", '.').toInteger(), -7);
}

TEST(VariantList, FromStringContainers) {
    const std::set<std::string> sorted = {"b", "a"};
    List fromSet(sorted);
    ASSERT_EQ(fromSet.size(), 2u);
    // The set was given "b" first but iterates in sorted order, and the list takes that order
    // over. The vector below keeps its own order, and the linked list keeps its duplicate "q".
    EXPECT_EQ(fromSet[0].toString(), "a");
    EXPECT_EQ(fromSet[1].toString(), "b");
    EXPECT_EQ(fromSet[0].type(), kxVariant::String);

    const std::vector<std::string> ordered = {"z", "y"};
    List fromVector(ordered);
    EXPECT_EQ(fromVector[0].toString(), "z");

    const std::list<std::string> linked = {"q", "p", "q"};
    EXPECT_EQ(List(linked).size(), 3u);
    EXPECT_TRUE(List(std::vector<std::string>()).empty());
}

TEST(VariantCore, CopyMoveAndOrder) {
    Map doc = nested(kxVariant("deep"));
    kxVariant original(doc);
    kxVariant copy(original);
    // Changes a value two maps deep in the copy. The original must still read "deep", so copies
    // may not share nested maps.
    copy.editMap()->at("a").editMap()->at("b") = kxVariant(1);
    EXPECT_EQ(original.toMap()->at("a").toMap()->at("b").toString(), "deep");

    kxVariant moved(std::move(copy));
    // A moved-from variant is null, a state this test relies on by reading copy after the move.
    EXPECT_TRUE(copy.isNull());
    EXPECT_TRUE(moved.isMap());
    moved = moved;  // self-assignment keeps the value
    EXPECT_TRUE(moved.isMap());

    // Keys are ordered byte-wise, a prefix first.
    Map keys;
    keys["ab"];
    keys["a"];
    keys["B"];
    // The first byte, 0xC3, is 195 as unsigned and sorts after 'a' (97). Compared as signed char
    // it would be negative and come first.
    keys["\xc3\xa9"];
    std::vector<std::string> order;
    for (const auto& entry : keys) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "\xc3\xa9"}));

    kxVariant text("12");
    EXPECT_EQ(text.toInteger(), 12);
    // Digits followed by other text are no number: the default is returned, not the leading 1.
    EXPECT_EQ(kxVariant("1x").toInteger(-1), -1);
    EXPECT_EQ(kxVariant(true).toString(), "true");
    EXPECT_EQ(kxVariant(0.5).toString(), "0.5");
    EXPECT_TRUE(kxVariant::sNullVariant.isNull());
    // Equality takes in the type, so integer 1 and real 1.0 differ.
    EXPECT_NE(kxVariant(1), kxVariant(1.0));
}

}  // namespace
