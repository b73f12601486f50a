// Units of the retrieval frame: control-character cleaning, message records and reports, the thread
// context's merge, the identifier tables, the document type registry, effectivities.

#include <gtest/gtest.h>

#include <thread>

#include "generator/instancegraph/Effectivities.h"
#include "generator/retrieval/DocumentTypeRegistry.h"
#include "generator/retrieval/IdentifierTables.h"
#include "generator/retrieval/tests/RetrievalTestSupport.h"

namespace {

using namespace retrievaltest;

TEST(RemoveForbiddenAsciiCharacters, Table) {
    const struct {
        std::string in;
        std::string out;
        bool removed;
    } cases[] = {
        {"{\"a\":\"b\"}", "{\"a\":\"b\"}", false},
        {std::string("{\"a\":\"x\x01y\"}"), "{\"a\":\"xy\"}", true},
        {"\"\\u001f\"", "\"\"", true},
        {"\"\\u0009\\u000a\\u000D\\u0020\"", "\"\\u0009\\u000a\\u000D\\u0020\"", false},
        {"\"\\u00zz!\"", "\"!\"", true},
        {"\"a\tb\nc\rd\"", "\"a\tb\nc\rd\"", false},
        // An escaped backslash followed by "u0001" is a backslash and the text "u0001": kept.
        {"\"\\\\u0001\"", "\"\\\\u0001\"", false},
        // Three backslashes: the pair, then a real escape of 0x01, removed.
        {"\"\\\\\\u0001\"", "\"\\\\\"", true},
        // Too short to be an escape.
        {"\\u00", "\\u00", false},
        {std::string("\x02", 1), "", true},
    };
    for (const auto& c : cases) {
        // Declared outside the call because the returned view may point into it, and so it has to
        // live as long as result.
        std::string copy;
        // Starts as the opposite of the expected value, so a call that does not set the flag fails
        // the test.
        bool removed = !c.removed;
        const std::string_view result = removeForbiddenAsciiCharacters(c.in, copy, &removed);
        EXPECT_EQ(std::string(result), c.out) << c.in;
        EXPECT_EQ(removed, c.removed) << c.in;
        // Nothing removed: the input itself, no copy.
        if (!c.removed) {
            EXPECT_EQ(result.data(), c.in.data());
        }
    }
}

// The three lists are errors, warnings and infos, with severities 5, 4 and 3. Each list that is
// not empty becomes one queue entry, its texts joined with line feeds: e1 and e2 give a single
// entry "e1\ne2", and the empty warnings give none.
TEST(RetrievalMessages, OneEntryPerNonEmptyList) {
    MessageQueue queue;
    reportDocumentMessages(queue, "d", {"e1", "e2"}, {}, {"i"});
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].severity, 5);
    EXPECT_EQ(queue[0].description, "e1\ne2");
    EXPECT_EQ(queue[1].severity, 3);
    EXPECT_EQ(queue[1].description, "i");
    queue.clear();
    reportDocumentMessages(queue, "d", {}, {}, {});
    EXPECT_TRUE(queue.empty());
    reportDocumentMessages(queue, "d", {}, {"w"}, {});
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].severity, 4);
    // Numbers outside the known range, above or below, get a name instead of reading past a table.
    EXPECT_STREQ(severityName(7), "UNKNOWN");
    EXPECT_STREQ(severityName(-1), "UNKNOWN");
    EXPECT_STREQ(severityName(4), "WARNING");
}

// Reports of a retriever, as initialize opens them.
void openReports(RetrievalSetup& setup) {
    PartRetriever& retriever = *setup.retriever;
    // The loop runs over the addresses of the two members, so that each writer is created in place
    // and its file name follows from which member it is.
    for (auto* slot : {&retriever.errorsReport, &retriever.infosReport}) {
        const char* name = slot == &retriever.errorsReport ? "get_document_errors" : "get_document_infos";
        *slot =
            std::make_unique<kx::kxCsvFileWriter>(setup.parser.logFolder, name, 100000, ',', '"', "\n", true);
        (*slot)->setHeaders({"severity", "docid", "description"});
    }
}

// Destroying both writers first brings the buffered rows to disk. Contexts must have ended by
// then, because their destructors still write into these reports.
std::string closeAndRead(RetrievalSetup& setup, bool errors) {
    setup.retriever->errorsReport.reset();
    setup.retriever->infosReport.reset();
    return readFile(setup.parser.logFolder +
                    (errors ? "/get_document_errors.csv" : "/get_document_infos.csv"));
}

// Severity 4 and above goes to the errors report, 3 and below to the infos report. The 999 entries
// of severity 3 and the one of -1 are therefore missing from the text compared at the end.
TEST(RetrieverThreadContext, FlushesInBlocksAndAtItsEnd) {
    RetrievalSetup setup;
    openReports(setup);
    {
        RetrieverThreadContext context(*setup.retriever);
        // One entry short of the block size, so the flush that follows has to leave the queue
        // alone.
        for (int i = 0; i < 999; ++i) context.messageQueue.push_back({"d" + std::to_string(i), "x", 3});
        context.flushMessages(false);
        EXPECT_EQ(context.messageQueue.size(), 999u) << "fewer than 1000: nothing written";
        context.messageQueue.push_back({"last", "y", 4});
        // The thousandth entry completes the block, and the whole queue is written, not just the
        // entry that filled it.
        context.flushMessages(false);
        EXPECT_TRUE(context.messageQueue.empty());
        // Two severities without a name of their own: 7 belongs to the errors and -1 to the infos,
        // both printed as UNKNOWN.
        context.messageQueue.push_back({"seven", "s", 7});
        context.messageQueue.push_back({"minus", "m", -1});
        // Destruction flushes the rest.
    }
    const std::string errors = closeAndRead(setup, true);
    EXPECT_EQ(
        errors,
        "\"severity\",\"docid\",\"description\"\n\"WARNING\",\"last\",\"y\"\n\"UNKNOWN\",\"seven\",\"s\"\n");
}

// Two entries are far from a full block and flushMessages is not called, so the rows can come from
// the destructor alone.
TEST(RetrieverThreadContext, InfosGoToTheirReport) {
    RetrievalSetup setup;
    openReports(setup);
    {
        RetrieverThreadContext context(*setup.retriever);
        context.messageQueue.push_back({"a", "one", 3});
        context.messageQueue.push_back({"b", "two", -1});
    }
    EXPECT_EQ(closeAndRead(setup, false),
              "\"severity\",\"docid\",\"description\"\n\"INFO\",\"a\",\"one\"\n\"UNKNOWN\",\"b\",\"two\"\n");
}

// Each worker counts and allocates in its own context, and the destructor adds the result to the
// retriever. Nothing is visible there before the block ends.
TEST(RetrieverThreadContext, MergesCountersAndSplicesPools) {
    RetrievalSetup setup;
    {
        // The contexts end in reverse order, second before first. The sums do not depend on it: 3
        // + 2 documents give 5, and the 10 bytes come from second alone.
        RetrieverThreadContext first(*setup.retriever);
        RetrieverThreadContext second(*setup.retriever);
        first.typeCounters["structure"].documents = 2;
        second.typeCounters["structure"].documents = 3;
        second.typeCounters["structure"].documentBytes = 10;
        first.childLinkCount = 4;
        second.duplicatedChildCount = 1;
        first.textStatistics[TextSizePerGroupName].add(5);
        // One element is enough to make the pool take a page, which is then found in the pool of
        // the instantiation cache.
        first.partPool.newElement();
        second.idPool.allocate(3);
    }
    PartRetriever& retriever = *setup.retriever;
    EXPECT_EQ(retriever.typeCounters["structure"].documents, 5);
    EXPECT_EQ(retriever.typeCounters["structure"].documentBytes, 10);
    EXPECT_EQ(retriever.childLinkCount, 4u);
    EXPECT_EQ(retriever.duplicatedChildCount, 1u);
    EXPECT_EQ(retriever.textStatistics[TextSizePerGroupName].getCount(), 1u);
    // The pages are handed over and not copied, so pointers into a context's pool stay valid after
    // the context is gone.
    EXPECT_EQ(setup.instantiation->partPool.getPageCount(), 1u);
    EXPECT_EQ(setup.instantiation->idPool.getPageCount(), 1u);
    // A context without documents merges nothing.
    { RetrieverThreadContext idle(*setup.retriever); }
    EXPECT_EQ(retriever.typeCounters.size(), 1u);
}

// The tag y is the second extra tag and has the value 2. Met twice it must still give 2 and not 4.
// The tag base sets no bit and is not reported missing, while zz is reported once for its two
// occurrences.
TEST(RetrieverThreadContext, TagsToBitFieldIgnoresRepeats) {
    RetrievalSetup setup([](tq::server::BackendParametersParser& p) {
        p.buildParameters.extraTags = {"x", "y"};
    });
    RetrieverThreadContext context(*setup.retriever);
    uint32_t bits = 0;
    std::set<std::string> missing;
    context.documentTagsToBitField({"y", "zz", "y", "base", "zz"}, &bits, &missing);
    EXPECT_EQ(bits, 2u);
    EXPECT_EQ(missing, (std::set<std::string>{"zz"}));
}

TEST(IdentifierTables, OneRecordPerIdentifier) {
    RetrievalSetup setup;
    // Has to come before the part is created, because getOrCreatePart recognizes the root by this
    // id and then sets rootPart.
    setup.retriever->setRootStructureDocId("root");
    RetrieverThreadContext context(*setup.retriever);
    bool created = false;
    Part* first = nullptr;
    {
        PartTableEntry entry = getOrCreatePart(*setup.retriever, "p", context, &created);
        ASSERT_FALSE(entry.empty());
        EXPECT_TRUE(created);
        // The record is kept and the entry ends with the block, before the same id is looked up
        // again.
        first = entry.record;
    }
    // Takes an element and gives it back at once, which reveals the address the pool will hand out
    // next. If the second lookup kept the part it prepared, the address checked below would
    // differ.
    Part* const speculative = context.partPool.newElement();
    context.partPool.releaseLast(speculative);
    {
        PartTableEntry entry = getOrCreatePart(*setup.retriever, "p", context, &created);
        EXPECT_FALSE(created);
        EXPECT_EQ(entry.record, first);
    }
    // The second call's speculative part was given back: the next part takes the same room.
    EXPECT_EQ(context.partPool.newElement(), speculative);
    // Creating another part must not set the root.
    EXPECT_EQ(setup.instantiation->rootPart, nullptr);
    { getOrCreatePart(*setup.retriever, "root", context, nullptr); }
    ASSERT_NE(setup.instantiation->rootPart, nullptr);
    EXPECT_EQ(IdText(setup.instantiation->rootPart->id->id), "root");
    // Empty and overlong ids have no part.
    EXPECT_TRUE(getOrCreatePart(*setup.retriever, "", context, nullptr).empty());
    // The limit is 255 characters, the largest length that fits into the one length byte in front
    // of a stored id.
    EXPECT_TRUE(getOrCreatePart(*setup.retriever, std::string(256, 'r'), context, nullptr).empty());
    EXPECT_FALSE(getOrCreatePart(*setup.retriever, std::string(255, 'r'), context, nullptr).empty());

    EXPECT_EQ(getOrCreateLinkIdInfo(context, std::string(256, 'n')), nullptr);
    EXPECT_EQ(getOrCreateSourceModel(context, std::string(256, 's')), nullptr);
    // Unlike a part, a link may have an empty id. It gets a record with a null id, and repeated
    // calls return that same record.
    LinkIdInfo* empty = getOrCreateLinkIdInfo(context, "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->id, nullptr);
    EXPECT_EQ(getOrCreateLinkIdInfo(context, ""), empty);
    LinkIdInfo* named = getOrCreateLinkIdInfo(context, "a");
    // The hash covers the characters alone, without the length byte and the closing zero of the
    // stored form.
    EXPECT_EQ(named->idHash, kx::HashHelper::Hash32("a", 1));
    // A source-model id equal to a part id is another record.
    tSourceModelInfo* model = getOrCreateSourceModel(context, "p");
    EXPECT_NE(static_cast<void*>(model), static_cast<void*>(first));
    EXPECT_EQ(getOrCreateSourceModel(context, "p"), model);
}

// Four threads look up the same 50 ids, each id four times per thread. Whoever comes first creates
// the record, and the others must get that one and not a part from their own pool.
TEST(IdentifierTables, ConcurrentCreatorsMeetOnOneRecord) {
    RetrievalSetup setup;
    // Sized before the threads start, so each thread can write its own slot without a lock.
    std::vector<Part*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            RetrieverThreadContext context(*setup.retriever);
            for (int i = 0; i < 200; ++i) {
                PartTableEntry entry =
                    getOrCreatePart(*setup.retriever, "p" + std::to_string(i % 50), context, nullptr);
                // The eighth round looks up p7 in every thread, so the four pointers are
                // comparable.
                if (i == 7) seen[t] = entry.record;
            }
        });
    }
    // Joining comes before the checks, as the tables and seen are still being written until then.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(setup.retriever->parts.size(), 50u);
    EXPECT_EQ(setup.retriever->partIds.size(), 50u);
    for (Part* part : seen) EXPECT_EQ(part, seen[0]);
}

// A null id comes first, then the length decides, then the bytes. That is why z sorts before aa
// although the letter a is smaller.
TEST(RetrievalTables, IdentifierOrder) {
    // A stored id is a length byte, the characters and a closing zero.
    const uint8_t z[] = {1, 'z', 0};
    const uint8_t aa[] = {2, 'a', 'a', 0};
    const uint8_t a[] = {1, 'a', 0};
    EXPECT_LT(compareIds(nullptr, a), 0);
    EXPECT_EQ(compareIds(nullptr, nullptr), 0);
    EXPECT_LT(compareIds(z, aa), 0);
    EXPECT_LT(compareIds(a, z), 0);
    // A null id hashes like an empty one, so a null pointer can be used as a key.
    EXPECT_EQ(ByteArrayHasher()(nullptr, 0), kx::HashHelper::Hash32("", 0));
}

TEST(DocumentTypeRegistry, RegistersOnceAndRefusesConflicts) {
    RetrievalSetup setup;
    PartRetriever& retriever = *setup.retriever;
    RetrieverThreadContext context(retriever);
    RequestMap requests;
    // The registry writes new requests into this map through the pointer, so it is set before the
    // first call.
    context.requests = &requests;
    // Starts as true, so that the false set by the first registration can be seen.
    bool known = true;
    tDocumentInfo* record = nullptr;
    {
        // The template argument decides the kind of the record and the type name of the request,
        // while the table passed in decides which ids can collide.
        auto entry = requestDocument<tq::DocType_PartMetadata>(context, "m", retriever.metadataDocuments,
                                                               context.docInfoPool, true, known);
        ASSERT_FALSE(entry.empty());
        EXPECT_FALSE(known);
        EXPECT_EQ(entry.record->kind, tq::DocType_PartMetadata);
        record = entry.record;
    }
    // The same probe as for the parts: it notes the next free address, to show below that the
    // repeated registration returned its unused record.
    tDocumentInfo* speculative = context.docInfoPool.newElement();
    context.docInfoPool.releaseLast(speculative);
    {
        auto entry = requestDocument<tq::DocType_PartMetadata>(context, "m", retriever.metadataDocuments,
                                                               context.docInfoPool, true, known);
        EXPECT_TRUE(known);
        EXPECT_EQ(entry.record, record);
    }
    EXPECT_EQ(context.docInfoPool.newElement(), speculative);
    // Two registrations of m leave one request.
    EXPECT_EQ(requests, (RequestMap{{"m", "partmetadata"}}));

    // Part and link metadata share one table, so the second type for m is refused with a message.
    // The record keeps the kind it was first registered with.
    auto conflict = requestDocument<tq::DocType_LinkMetadata>(context, "m", retriever.metadataDocuments,
                                                              context.docInfoPool, true, known);
    EXPECT_TRUE(conflict.empty());
    ASSERT_EQ(context.errors.size(), 1u);
    EXPECT_EQ(context.errors.front(),
              "Document 'm' with type linkmetadata was already requested with an other type partmetadata");
    EXPECT_EQ(record->kind, tq::DocType_PartMetadata);
    // Another table: no conflict.
    EXPECT_FALSE(requestDocument<tq::DocType_AttachedDocument>(context, "m", retriever.attachedDocuments,
                                                               context.docInfoPool, true, known)
                     .empty());
    // A registration without request leaves the document to a later requesting one.
    requests.clear();
    {
        // The false leaves out the request but still creates the record, so the next call finds l
        // in the table and has to notice that nobody has requested it yet.
        requestDocument<tq::DocType_LinkMetadata>(context, "l", retriever.metadataDocuments,
                                                  context.docInfoPool, false, known);
    }
    EXPECT_TRUE(requests.empty());
    {
        requestDocument<tq::DocType_LinkMetadata>(context, "l", retriever.metadataDocuments,
                                                  context.docInfoPool, true, known);
    }
    {
        requestDocument<tq::DocType_LinkMetadata>(context, "l", retriever.metadataDocuments,
                                                  context.docInfoPool, true, known);
    }
    EXPECT_EQ(requests, (RequestMap{{"l", "linkmetadata"}}));
    // Empty and overlong ids are refused without a message of the registry.
    context.errors.clear();
    // The caller gets an empty entry and has to report the bad id itself; the registry adds no
    // text for it.
    EXPECT_TRUE(requestDocument<tq::DocType_PartMetadata>(context, "", retriever.metadataDocuments,
                                                          context.docInfoPool, true, known)
                    .empty());
    EXPECT_TRUE(requestDocument<tq::DocType_PartMetadata>(context, std::string(256, 'x'),
                                                          retriever.metadataDocuments, context.docInfoPool,
                                                          true, known)
                    .empty());
    EXPECT_TRUE(context.errors.empty());
    EXPECT_STREQ(tq::DocTypeName(9), "unknown");
}

tConfDef configuration(int16_t id, const std::string& effectivity, const std::string& exclusion) {
    tConfDef conf;
    conf.confId = id;
    // The parsed value is a temporary that lives until the end of the statement, so the map it
    // points to can be read within this call and not later.
    readEffectivityMap(*parseJson(effectivity).toMap(), conf.effectivity);
    readEffectivityMap(*parseJson(exclusion).toMap(), conf.exclusion);
    return conf;
}

// Checks first how the values are read, then which configurations a child's effectivities select,
// and last how failure differs from an empty selection.
TEST(Effectivities, SelectsTheConfigurations) {
    EffectivityMap map;
    ASSERT_TRUE(
        readEffectivityMap(*parseJson(R"({"model": ["B", "A", "B"], "n": 12, "b": true})").toMap(), map));
    // The values are sorted and the repeated B is kept; numbers and booleans are accepted too, and
    // 12 becomes the text "12".
    EXPECT_EQ(map["model"], (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_EQ(map["n"], (std::vector<std::string>{"12"}));
    // A fraction or a null makes the whole map fail.
    EXPECT_FALSE(readEffectivityMap(*parseJson(R"({"x": 1.5})").toMap(), map));
    EXPECT_FALSE(readEffectivityMap(*parseJson(R"({"x": null})").toMap(), map));

    // Configuration 1 demands model A, 2 excludes it and 3 has no condition. Entry 0 is a default
    // one and is not selected in any case below.
    const std::vector<tConfDef> confs = {tConfDef(), configuration(1, R"({"model": "A"})", "{}"),
                                         configuration(2, "{}", R"({"model": "A"})"),
                                         configuration(3, "{}", "{}")};
    kx::PagedMemoryPool<uint32_t> pool(4096, 4096);
    std::list<std::string> errors;
    // For model B, 1 drops out and 2 and 3 remain. For A or D, 1 matches through A and 2 is
    // excluded by it, leaving 1 and 3. A key that a configuration does not mention, or no key at
    // all, restricts nothing. An empty model list is different: it cannot match the A that 1
    // demands, yet does not trigger the exclusion of 2.
    const struct {
        const char* items;
        std::vector<uint16_t> ids;
    } cases[] = {
        {R"([{"model": "B"}])", {2, 3}},   {R"([{"model": ["A", "D"]}])", {1, 3}},
        {R"([{"serial": 1}])", {1, 2, 3}}, {R"([{}])", {1, 2, 3}},
        {R"([{"model": []}])", {2, 3}},
    };
    for (const auto& c : cases) {
        uint32_t* ids = nullptr;
        ASSERT_TRUE(readEffectivityConfIds(*parseJson(c.items).toList(), confs, ids, pool, errors))
            << c.items;
        ASSERT_NE(ids, nullptr) << c.items;
        EXPECT_EQ(std::vector<uint16_t>(ConfIdValues(ids), ConfIdValues(ids) + ConfIdCount(ids)), c.ids)
            << c.items;
    }
    // A pointer that is not null and is not followed, so the check below proves that a failing
    // call resets it.
    uint32_t* ids = reinterpret_cast<uint32_t*>(1);
    // An empty list is an error, whereas a list with one empty object selects every configuration
    // but entry 0.
    EXPECT_FALSE(readEffectivityConfIds(*parseJson("[]").toList(), confs, ids, pool, errors));
    EXPECT_EQ(ids, nullptr);
    EXPECT_FALSE(readEffectivityConfIds(*parseJson(R"([{"a": 1.5}])").toList(), confs, ids, pool, errors));
    // The list collects across calls, so this also shows that the successful cases above added no
    // message.
    EXPECT_EQ(errors, (std::list<std::string>{"Reject linkmd doc with empty effectivity field",
                                              "Fail to parse child effectivity"}));
    // Nothing selected: true with a null array.
    const std::vector<tConfDef> one = {tConfDef(), configuration(1, R"({"model": "A"})", "{}")};
    // B does not meet the demand of the one real configuration. A null array can thus mean failure
    // or an empty selection, and the return value is what tells them apart.
    EXPECT_TRUE(readEffectivityConfIds(*parseJson(R"([{"model": "B"}])").toList(), one, ids, pool, errors));
    EXPECT_EQ(ids, nullptr);
}

}  // namespace

namespace {

// The first wave frees what just the instantiation needs, such as the modifiers and path
// selectors; the parts stay until the cache is destroyed, so part can still be read after the
// release.
TEST(InstantiationCache, ReportsUnmatchedModifiersAndReleasesInTwoWaves) {
    RetrievalSetup setup;
    InstantiationCache& cache = *setup.instantiation;
    Part* part = cache.partPool.newElement();
    PartIdInfo* id = cache.partIdPool.newElement();
    // The report takes its docid column from this id, so the part needs one before the release.
    id->id = copyPooledId(cache.idPool, "p");
    part->id = id;
    part->instanceModifiers = cache.instanceModifierPool.allocate(3);
    part->instanceModifierCount = 3;
    // The first and the last modifier are matched, one of them with a further flag set, so the
    // matched bit has to be tested by itself. The middle one is left for the report, which counts
    // from 0 and calls it #1.
    part->instanceModifiers[0].flags = InstanceModifier::kMatched;
    part->instanceModifiers[2].flags = InstanceModifier::kMatched | InstanceModifier::kDiscard;
    // A fresh selector without content is printed as "n/a".
    part->instanceModifiers[1].path = cache.pathSelectorPool.newElement();
    cache.partPool.newElement();  // a part without modifiers writes nothing
    {
        kx::kxCsvFileWriter report(setup.parser.logFolder, "instancing_errors", 100000, ',', '"', "\n", true);
        report.setHeaders({"docid", "path", "info"});
        // The unmatched modifiers are written during the release, while their memory still exists.
        // The writer ends with this block, so the file is complete when it is read.
        cache.releaseMemoryAfterInstantiation(&report);
    }
    EXPECT_EQ(readFile(setup.parser.logFolder + "/instancing_errors.csv"),
              "\"docid\",\"path\",\"info\"\n\"p\",\"n/a\",\"instance modifier (#1) was not matched\"\n");
    EXPECT_EQ(part->instanceModifiers, nullptr);
    EXPECT_TRUE(cache.isReleasedAfterInstantiation());
    // The statistics of a pool appear when it is released, so the PathSelector entry is there
    // after the first wave and the Part entry is not yet.
    EXPECT_NE(setup.statistics.findPath("paged memory pool/PathSelector", '/'), nullptr);
    EXPECT_EQ(setup.statistics.findPath("paged memory pool/Part", '/'), nullptr)
        << "released by the destructor";
}

}  // namespace
