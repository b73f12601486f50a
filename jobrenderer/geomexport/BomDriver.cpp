/*
 * Writes one entry per part of an exported scene tree, as CSV or XML, to a device or a file. Both
 * saveMeshes forms settle the kind and end in save, which runs walkExportTree over the same tree
 * with a different visitor each time: one gathers the definitions of each part, one (CSV only)
 * collects the column names, and the last writes. Visitors get their state through an untyped
 * pointer, so visitor and context type must be passed as a matching pair. The gathering walk must
 * finish first, because a part's total is written at its first variant, possibly before its other
 * variants are met.
 */
#include "jobrenderer/geomexport/BomDriver.h"

#include <libxml/xmlwriter.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <set>

#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxXmlSaveContext.h"

namespace tq {
namespace solvers {

namespace {

// A failed save leaves no partial regular file (a device node such as /dev/full stays).
void removePartialFile(const std::string& path) {
    struct stat status;
    // lstat does not follow a symbolic link, so a link at path is not a regular file here and
    // stays, like a device node.
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) kx::kxDirUtils::RemoveFileUtf8(path);
}

}  // namespace

bool walkExportTree(kx::kxSpatial* root, kx::kxProgressNotifierInterface* progress, ExportTreeVisitor visitor,
                    void* context) {
    // An explicit stack replaces recursion, so a deep tree costs heap rather than call stack.
    // Children are pushed from 0 upwards and popped from the back: with children A, B, C the
    // visits are C and its subtree, then B, then A.
    std::vector<kx::kxSpatial*> stack;
    if (root != nullptr) stack.push_back(root);
    while (!stack.empty()) {
        // Cancellation is polled before every node; the break leads to the final test, which turns
        // a request that still stands into false.
        if (progress != nullptr && progress->shouldCancel()) break;
        kx::kxSpatial* node = stack.back();
        stack.pop_back();
        const ExportTmpMetadata* exported = node->getMetadata<ExportTmpMetadata>();
        const int result = visitor(*node, context, exported == nullptr || exported->isFirstVariant);
        if (result == 1) {
            if (auto* group = kx::DynamicCast<kx::kxNode>(node)) {
                for (int i = 0; i < group->GetQuantity(); ++i) {
                    if (kx::kxSpatial* child = group->GetChild(i)) stack.push_back(child);
                }
            }
        } else if (result != 2) {
            // 0, or any value other than 1 and 2, ends the walk at once and leaves the remaining
            // stack unvisited.
            return false;
        }
    }
    // Asked again here so that a cancel arriving during the last visit also fails the walk. A null
    // root visits nothing and succeeds unless cancelled.
    return progress == nullptr || !progress->shouldCancel();
}

namespace {

// Writes to the device, remembering the first short write.
// Whether text holds part, ASCII letters compared without case.
bool containsNoCase(const std::string& text, const char* part) {
    const std::string wanted(part);
    if (wanted.size() > text.size()) return false;
    // Tries each start position: in "a.CSV" the part ".csv" fails at 0 and matches at 1. The casts
    // to unsigned char are needed because tolower is undefined for negative char values, which
    // UTF-8 bytes can give.
    for (size_t i = 0; i + wanted.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < wanted.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                        std::tolower(static_cast<unsigned char>(wanted[k]))) {
            ++k;
        }
        if (k == wanted.size()) return true;
    }
    return false;
}

// The failure flag is sticky: after one short write or bad device state later texts are dropped,
// so callers may write several times and test failed once. The device is borrowed and must outlive
// this object.
struct CheckedOutput {
    explicit CheckedOutput(kx::kxIoDevice& target) : device(target) {}
    void write(const std::string& text) {
        if (failed || text.empty()) return;
        failed = device.writeBytes(text.data(), text.size()) != text.size() || !device.good();
    }
    kx::kxIoDevice& device;
    bool failed = false;
};

// Example: the five characters 5" ab become "5"" ab", so a separator or line break inside a name
// cannot split the row.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// Returns a pointer into the node's definition, not a copy; null when the node has no instance
// metadata or no definition.
const kx::kxVariant::kxVariantMapImpl* partMetadataOf(const kx::kxSpatial& node) {
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    return instance != nullptr && instance->getDefinition() != nullptr ? &instance->getDefinition()->metadata
                                                                       : nullptr;
}

// What one save learns from the tree before writing: the distinct definitions (variants) of every
// part, whose counts a part's entry sums.
struct TreeFacts {
    // A set, since many nodes can share one definition whose instanceCount already covers them;
    // adding it once per node would multiply the sum.
    std::map<const geomexport::ExportPartEntry*, std::set<const kx::kxInstanceDefId*>> variants;
};

// The mark is ignored on purpose of the totals: nodes of later variants get no entry of their own,
// yet their definitions must be counted. Subtrees without export metadata and those below a leaf
// part are skipped.
int gatherVariants(kx::kxSpatial& node, void* context, bool /*mark*/) {
    const ExportTmpMetadata* exported = node.getMetadata<ExportTmpMetadata>();
    if (exported == nullptr) return 2;
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    if (exported->partEntry != nullptr && instance != nullptr && instance->getDefinition() != nullptr) {
        static_cast<TreeFacts*>(context)->variants[exported->partEntry].insert(instance->getDefinition());
    }
    return exported->partEntry != nullptr && exported->partEntry->isLeaf ? 2 : 1;
}

// The count of a node's entry: its part's variants together, else its own definition's, else 1.
uint64_t countOf(const kx::kxSpatial& node, const TreeFacts& facts) {
    const ExportTmpMetadata* exported = node.getMetadata<ExportTmpMetadata>();
    const auto* instance = node.getMetadata<kx::kxInstanceMetaData>();
    if (instance == nullptr || instance->getDefinition() == nullptr) return 1;
    if (exported != nullptr && exported->partEntry != nullptr) {
        const auto found = facts.variants.find(exported->partEntry);
        if (found != facts.variants.end()) {
            uint64_t sum = 0;
            // Example: a part with two definitions of 3 and 2 instances gives 5, written once on
            // the node of its first variant.
            for (const kx::kxInstanceDefId* definition : found->second) sum += definition->instanceCount;
            return sum;
        }
    }
    return instance->getDefinition()->instanceCount;
}

// A node without export metadata or without a part entry counts as a non-leaf.
bool isLeafNode(const kx::kxSpatial& node) {
    const ExportTmpMetadata* exported = node.getMetadata<ExportTmpMetadata>();
    return exported != nullptr && exported->partEntry != nullptr && exported->partEntry->isLeaf;
}

// Shared by the two CSV walks: csvField fills fields, then csvRow reads them, so the set must not
// change once the header is written. line is kept here to reuse its buffer between rows.
struct CsvContext {
    const TreeFacts* facts = nullptr;
    std::set<std::string> fields;
    std::string separator;
    CheckedOutput* out = nullptr;
    std::string line;
};

// Uses the same guards as csvRow, so the columns are the union of the keys of exactly the nodes
// that get a row. Parts with {mass} and {color, mass} give the columns color, mass.
int csvField(kx::kxSpatial& node, void* context, bool mark) {
    if (!mark) return 1;
    if (node.getMetadata<ExportTmpMetadata>() == nullptr) return 2;
    if (const auto* metadata = partMetadataOf(node)) {
        for (const auto& entry : *metadata) static_cast<CsvContext*>(context)->fields.insert(entry.first);
    }
    return isLeafNode(node) ? 2 : 1;
}

// A node that is not its part's first variant gets no row, but its children are still visited, as
// they may be first variants themselves.
int csvRow(kx::kxSpatial& node, void* context, bool mark) {
    auto& csv = *static_cast<CsvContext*>(context);
    if (!mark) return 1;
    if (node.getMetadata<ExportTmpMetadata>() == nullptr) return 2;
    const bool leaf = isLeafNode(node);
    const std::string count = std::to_string(countOf(node, *csv.facts));
    std::string& line = csv.line;
    line =
        quoted(node.GetName()) + csv.separator + (leaf ? "0" : count) + csv.separator + (leaf ? count : "0");
    const kx::kxVariant::kxVariantMapImpl* metadata = partMetadataOf(node);
    for (const std::string& field : csv.fields) {
        // The separator is written before the lookup, so a missing value still takes up its column
        // and every row has as many cells as the header.
        line += csv.separator;
        if (metadata == nullptr) continue;
        const auto found = metadata->find(field);
        if (found != metadata->end()) line += quoted(found->second.toString());
    }
    line += "\r\n";
    csv.out->write(line);
    // Stops the walk at the first failed write; save then reads the flag to add the message.
    if (csv.out->failed) return 0;
    return leaf ? 2 : 1;
}

struct XmlContext {
    const TreeFacts* facts = nullptr;
    kx::xml::XmlSaveContext* xml = nullptr;
    kx::kxIoDevice* device = nullptr;
};

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// CDATA cannot hold "]]>": each occurrence ends one section after "]]" and starts the next with ">".
bool writeCdata(xmlTextWriterPtr writer, const std::string& text) {
    // Example: "a]]>b" is found at 1, so the first piece is "a]]" and start becomes 3; the rest,
    // ">b", forms the second section. An empty text still writes one empty section.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("]]>", start);
        const std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
        if (xmlTextWriterWriteCDATA(writer, xmlText(piece.c_str())) < 0) return false;
        if (end == std::string::npos) return true;
        start = end + 2;
    }
}

int xmlItem(kx::kxSpatial& node, void* context, bool mark) {
    auto& xml = *static_cast<XmlContext*>(context);
    if (!mark) return 1;
    xmlTextWriterPtr writer = xml.xml->writer;
    const bool leaf = isLeafNode(node);
    const std::string count = std::to_string(countOf(node, *xml.facts));
    // Attributes can only be written while the start tag is open, so id and count must come before
    // the first value element.
    if (xmlTextWriterStartElement(writer, xmlText("item")) < 0 ||
        xmlTextWriterWriteAttribute(writer, xmlText("id"), xmlText(node.GetName().c_str())) < 0 ||
        xmlTextWriterWriteAttribute(writer, xmlText(leaf ? "nb_leaf_instances" : "nb_node_instances"),
                                    xmlText(count.c_str())) < 0) {
        return 0;
    }
    if (const auto* metadata = partMetadataOf(node)) {
        for (const auto& entry : *metadata) {
            if (xmlTextWriterStartElement(writer, xmlText("value")) < 0 ||
                xmlTextWriterWriteAttribute(writer, xmlText("name"), xmlText(entry.first.c_str())) < 0 ||
                !writeCdata(writer, entry.second.toString()) || xmlTextWriterEndElement(writer) < 0) {
                return 0;
            }
        }
    }
    // Output is handed to the device as the walk goes on, and a failed flush stops it through the
    // 0.
    if (xmlTextWriterEndElement(writer) < 0 || !xml.xml->flushBufferToDevice(*xml.device, 4096)) return 0;
    return 1;
}

}  // namespace

BomDriver::BomDriver() {
    mSaveExtensions.insert("xml");
    mSaveExtensions.insert("csv");
}

// Saving only: returns false and leaves its arguments untouched.
bool BomDriver::loadMeshes(std::vector<kx::kxPointer<kx::kxObject>>& /*objects*/, const std::string& /*path*/,
                           kx::kxIoDevice* /*device*/, const kx::LoadMeshOptions& /*options*/) {
    return false;
}

// Option keys win over the name, whose test is containment and not a suffix match: "parts.csv.tmp"
// gives KindCsvComma. KindCsvSemicolon can be had only through the key "csvfr".
BomDriver::Kind BomDriver::kindOf(const kx::SaveMeshOptions& options, const std::string& fileName) {
    if (options.options.count("csvfr") != 0) return KindCsvSemicolon;
    if (options.options.count("csv") != 0) return KindCsvComma;
    if (options.options.count("xml") != 0) return KindXml;
    if (containsNoCase(fileName, ".csv")) return KindCsvComma;
    if (containsNoCase(fileName, ".xml")) return KindXml;
    return KindNone;
}

bool BomDriver::saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
                           kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) {
    clearMessages();
    // The empty name leaves the choice to the options alone; without a known key the kind is
    // KindNone and save refuses.
    return save(objects, device, progress, kindOf(options, std::string()));
}

bool BomDriver::saveMeshes(const std::vector<kx::kxPointer<kx::kxObject>>& objects, const std::string& path,
                           kx::kxProgressNotifierInterface* progress, const kx::SaveMeshOptions& options) {
    clearMessages();
    bool saved = false;
    {
        // The block destroys the stream before the file may be removed below. A failed open
        // returns early and removes nothing.
        kx::kxIoDeviceFileStream file(path, kx::kxIoDevice::Write, true);
        if (!file.isOpen()) {
            addMessage("Fail to open " + path);
            return false;
        }
        saved = save(objects, file, progress, kindOf(options, path));
        // close comes first in the expression so that it runs even after a failed save, and an
        // error it reports fails the save too.
        saved = file.close() && saved;
    }
    if (!saved) {
        removePartialFile(path);
    }
    return saved;
}

bool BomDriver::save(const std::vector<kx::kxPointer<kx::kxObject>>& objects, kx::kxIoDevice& device,
                     kx::kxProgressNotifierInterface* progress, Kind kind) {
    // Exactly one object is accepted, and it must be a kxSpatial; an empty list or a null cast
    // ends in the message below.
    kx::kxSpatial* root = objects.size() == 1 ? kx::DynamicCast<kx::kxSpatial>(objects[0].get()) : nullptr;
    if (root == nullptr || kind == KindNone) {
        addMessage("Fail to save a bill of materials: one scene node and a csv, csvfr or xml kind expected");
        return false;
    }
    TreeFacts facts;
    // facts holds raw pointers into the tree, which must therefore stay unchanged until the last
    // walk ends. A cancel here returns before anything is written.
    if (!walkExportTree(root, progress, &gatherVariants, &facts)) return false;
    CheckedOutput out(device);
    if (kind != KindXml) {
        CsvContext csv;
        csv.facts = &facts;
        csv.separator = kind == KindCsvSemicolon ? ";" : ",";
        csv.out = &out;
        // A separate walk, because the header precedes the rows and needs the keys of all reported
        // parts.
        if (!walkExportTree(root, progress, &csvField, &csv)) return false;
        std::string header =
            "\xEF\xBB\xBF"
            "id" +
            csv.separator + "nb_node_instances" + csv.separator + "nb_leaf_instances";
        for (const std::string& field : csv.fields) header += csv.separator + quoted(field);
        out.write(header + "\r\n");
        // A failed header write skips the row walk. A cancel also gives false, but adds no
        // message, since out.failed stays unset.
        const bool walked = !out.failed && walkExportTree(root, progress, &csvRow, &csv);
        if (out.failed) addMessage("Fail to write the bill of materials: " + device.getDeviceErrorMsg());
        return walked && !out.failed;
    }
    kx::xml::XmlSaveContext xml(false);
    if (xml.errorState != kx::xml::XmlSaveContext::Ready) return false;
    if (xmlTextWriterStartDocument(xml.writer, "1.0", "utf-8", nullptr) < 0 ||
        xmlTextWriterStartElement(xml.writer, xmlText("bom")) < 0) {
        return false;
    }
    XmlContext context;
    context.facts = &facts;
    context.xml = &xml;
    context.device = &device;
    // The order matters: ending the document closes the open bom element in the writer's buffer,
    // and the last flush then passes on what remains there.
    const bool walked = walkExportTree(root, progress, &xmlItem, &context) &&
                        xmlTextWriterEndDocument(xml.writer) >= 0 && xml.flushBufferToDevice(device, 0);
    if (!walked && !device.good())
        addMessage("Fail to write the bill of materials: " + device.getDeviceErrorMsg());
    return walked && device.good();
}

}  // namespace solvers
}  // namespace tq
