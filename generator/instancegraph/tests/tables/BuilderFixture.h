#pragma once
// A small product structure for the builder, run end to end through the table jobs:
//   R -a-> A (part metadata document "pmd") -l1-> L (link metadata document "lmd", configuration 1)
//                                           -l2-> L (moved, configuration 2)
//     -t-> L (moved, under extra tag bit 1)
// L has geometry and the attached document "att"; configuration 3 is never referenced. annotate()
// gives A an annotation document of two groups ("pmi" with the bytes "ab", then "notes").

#include <cstring>
#include <string>
#include <vector>

#include "../InstanceGraphTestSupport.h"

namespace tabletest {

using namespace instancegraphtest;

struct BuilderFixture {
    explicit BuilderFixture(int workers = 1) : setup(workers) {
        Part* root = setup.part("R");
        Part* a = setup.part("A");
        partA = a;
        Part* leaf = setup.part("L", true);
        pmd = document(tq::DocType_PartMetadata, "pmd");
        lmd = document(tq::DocType_LinkMetadata, "lmd");
        att = document(tq::DocType_AttachedDocument, "att");
        a->partMetadataDocRefs = refs(pmd);
        leaf->attachedDocRefs = refs(att);
        setup.links(a, {{"l1", leaf}, {"l2", leaf, translated(5, 0, 0)}});
        a->childLinks[0].linkMetadataDocRefs = refs(lmd);
        a->childLinks[0].effectivityConfIds = confIds(1);
        a->childLinks[1].effectivityConfIds = confIds(2);
        setup.links(root, {{"a", a}, {"t", leaf, translated(10, 0, 0)}});
        root->childLinks[1].extraTagBits = 1;

        auto& configurations = setup.instantiation->configurations;
        configurations.resize(4);
        for (int16_t i = 1; i < 4; ++i) {
            tConfDef& conf = configurations[static_cast<size_t>(i)];
            conf.confId = i;
            conf.documentId = "c" + std::to_string(i);
            conf.name = "configuration " + std::to_string(i);
            conf.definitionText = "{\"effectivity\": {}}";
        }
    }

    tDocumentInfo* document(uint8_t kind, const std::string& name) {
        tDocumentInfo* d = setup.generation->docInfoPool.allocate(1);
        d->id = setup.pooledId(setup.generation->mdDocIdPool, name);
        d->kind = kind;
        d->ts = 1;
        return d;
    }

    tAnnotationDoc* annotate() {
        tAnnotationDoc* d = setup.instantiation->annotationDocPool.allocate(1);
        d->id = setup.pooledId(setup.generation->mdDocIdPool, "ann");
        d->kind = tq::DocType_Annotation;
        d->ts = 1;
        d->groups = setup.instantiation->annotationGroupPool.allocate(2);
        d->groupCount = 2;
        const char* types[2] = {"pmi", "notes"};
        for (uint32_t i = 0; i < 2; ++i) {
            AnnotationGroupInfo& group = d->groups[i];
            group.typeName = text(types[i]);
            group.name = text("group " + std::to_string(i + 1));
            group.data = i == 0 ? text("ab") : nullptr;
            group.uncompressedSize = 10 + i;
            group.annotationCount = 3;
            group.viewCount = 2;
            group.captureCount = i;
        }
        partA->annotationDocRefs = refs(d);
        return d;
    }

    // A pooled text: its length, then its bytes.
    const uint32_t* text(const std::string& value) {
        uint32_t* words = setup.instantiation->annotationDataPool.allocate(2 + value.size() / 4);
        words[0] = static_cast<uint32_t>(value.size());
        std::memcpy(words + 1, value.data(), value.size());
        return words;
    }

    uint64_t* refs(const tDocumentInfo* d) {
        uint64_t* words = setup.instantiation->docRefPool.allocate(2);
        words[0] = 1;
        words[1] = reinterpret_cast<uintptr_t>(d);
        return words;
    }

    uint32_t* confIds(uint16_t id) {
        uint32_t* words = setup.instantiation->confIdPool.allocate(2);
        words[0] = 1;
        words[1] = 0;
        std::memcpy(words + 1, &id, sizeof id);
        return words;
    }

    GraphSetup setup;
    tDocumentInfo* pmd = nullptr;
    tDocumentInfo* lmd = nullptr;
    tDocumentInfo* att = nullptr;
    Part* partA = nullptr;
};

}  // namespace tabletest
