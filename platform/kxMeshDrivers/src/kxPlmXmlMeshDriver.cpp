/*
 * Turns a PLM XML product structure into a tree of scene nodes in two stages. parseDocument walks
 * the XML and files views and instances by id in a Document, with no check that references lead
 * anywhere. buildScene then follows them from the roots: view to instance, instance to the view it
 * places, each use giving a node of its own. Shared views multiply, so measure first computes the
 * expanded size and depth and refuses cycles; the expansion relies on that having passed.
 * Representations become reference nodes, and the files they name are not opened here.
 */
#include "kxMeshDrivers/kxPlmXmlMeshDriver.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "kxSceneBuild.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/kxDirUtils.h"

namespace kx {
namespace plmxml {

namespace {

// Compares the local name only, so an element matches whatever its namespace. The type test keeps
// text nodes and comments out.
bool is(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// A missing attribute and an empty one both give an empty string. xmlGetProp returns a copy that
// the caller has to free.
std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string textOf(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

// References may be written "#id" while the id attribute has no hash; removing one leading hash
// lets both forms find the same key.
std::string stripHash(const std::string& reference) {
    return !reference.empty() && reference[0] == '#' ? reference.substr(1) : reference;
}

// Splits at white space and skips the empty pieces between neighbouring blanks. For "#a  b" the
// pieces are "#a", "" at position 3 and "b", which gives {"a", "b"}.
std::vector<std::string> references(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find_first_of(" \t\r\n", start);
        const std::string item =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty()) {
            out.push_back(stripHash(item));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// Looks at direct children only, so user data of nested elements stays with those. Values without
// a title are skipped, and a repeated title keeps its last value.
void readUserData(const xmlNode* element, kxVariant::kxVariantMapImpl& metadata) {
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (!is(child, "UserData")) {
            continue;
        }
        for (const xmlNode* value = child->children; value != nullptr; value = value->next) {
            if (is(value, "UserValue")) {
                const std::string title = attribute(value, "title");
                if (!title.empty()) {
                    metadata[title] = attribute(value, "value");
                }
            }
        }
    }
}

// Sixteen numbers; false leaves out as it is.
bool readTransform(const std::string& text, double out[16]) {
    double values[16];
    const char* cursor = text.c_str();
    for (int i = 0; i < 16; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(cursor, &end);
        // No progress means there was no number to read. The range test is written as a negation
        // so that NaN, for which each comparison is false, is refused along with the infinities.
        if (end == cursor || !(values[i] >= -std::numeric_limits<double>::max() &&
                               values[i] <= std::numeric_limits<double>::max())) {
            return false;
        }
        cursor = end;
    }
    std::memcpy(out, values, sizeof(values));
    return true;
}

// Handles one element and does not go down the tree, as parseDocument calls it for each element in
// turn. Elements of other names are ignored.
void readElement(const xmlNode* element, Document& document) {
    if (is(element, "InstanceGraph")) {
        for (const std::string& root : references(attribute(element, "rootRefs"))) {
            document.rootRefs.push_back(root);
        }
    } else if (is(element, "ProductRevisionView") || is(element, "ProductView")) {
        PartView view;
        view.id = attribute(element, "id");
        view.name = attribute(element, "name");
        view.instanceRefs = references(attribute(element, "instanceRefs"));
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (is(child, "Representation")) {
                view.representations.push_back({attribute(child, "format"), attribute(child, "location")});
            }
        }
        readUserData(element, view.metadata);
        // A view without an id could not be referred to and is dropped; a repeated id replaces the
        // earlier view. The map copies the key before the assignment moves view, so using view.id
        // in the same statement is fine.
        if (!view.id.empty()) {
            document.views[view.id] = std::move(view);
        }
    } else if (is(element, "ProductInstance") || is(element, "Instance")) {
        Instance instance;
        instance.id = attribute(element, "id");
        instance.name = attribute(element, "name");
        instance.partRef = stripHash(attribute(element, "partRef"));
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (is(child, "Transform")) {
                // A malformed matrix leaves hasTransform false, and buildScene then gives the node
                // no transformation but does not reject the instance.
                instance.hasTransform = readTransform(textOf(child), instance.transform);
            }
        }
        readUserData(element, instance.metadata);
        if (!instance.id.empty()) {
            document.instances[instance.id] = std::move(instance);
        }
    }
}

// Frees the parser context on each return of parseDocument. The last error is held by the context,
// so its text has to be copied before this goes.
struct ParserContext {
    ParserContext() : context(xmlNewParserCtxt()) {}
    ~ParserContext() {
        if (context != nullptr) {
            xmlFreeParserCtxt(context);
        }
    }
    xmlParserCtxtPtr context;
};

struct XmlDocument {
    explicit XmlDocument(xmlDocPtr document) : doc(document) {}
    ~XmlDocument() {
        if (doc != nullptr) {
            xmlFreeDoc(doc);
        }
    }
    xmlDocPtr doc;
};

// Nodes and depth of every view once expanded, each view computed once; false for a view below
// itself.
struct Expansion {
    // The view's own node, one per representation, and the nodes of each placed view, counted once
    // per instance.
    uint64_t nodes = 0;
    // Levels of views below this one, 0 for a view that places none.
    uint64_t depth = 0;
};

// Depth-first walk with a stack of its own, so deep input does not use up the call stack. A view
// is Open while it is on the stack and Done once its result is in measured; meeting an Open one
// again means a cycle. Measured carries over from root to root.
bool measure(const Document& document, const std::string& start, std::map<std::string, Expansion>& measured,
             std::string& error) {
    enum State { Open, Done };
    std::map<std::string, State> state;
    // Views finished for earlier roots count as Done, so a part shared by several roots is not
    // walked again.
    for (const auto& entry : measured) {
        state[entry.first] = Done;
    }
    if (state.count(start) != 0) {
        return true;
    }
    std::vector<std::pair<const PartView*, size_t>> stack;  // view, next instance
    auto enter = [&](const std::string& id) -> bool {
        auto view = document.views.find(id);
        if (view == document.views.end()) {
            return true;  // unknown parts count as nothing
        }
        auto found = state.find(id);
        if (found != state.end()) {
            if (found->second == Open) {
                error = "PLM XML part " + id + " is its own ancestor";
                return false;
            }
            return true;
        }
        // Bounds the stack only. A path through a view already Done is longer than the stack
        // shows, which is why buildScene tests the final depth as well.
        if (stack.size() >= kMaxSceneDepth) {
            error = "PLM XML product structure deeper than " + std::to_string(kMaxSceneDepth) + " levels";
            return false;
        }
        state[id] = Open;
        stack.emplace_back(&view->second, 0);
        return true;
    };
    if (!enter(start)) {
        return false;
    }
    while (!stack.empty()) {
        const PartView& view = *stack.back().first;
        size_t& next = stack.back().second;
        if (next < view.instanceRefs.size()) {
            // The position moves on before enter is called: enter may push on the stack, and a
            // reallocation would leave next dangling. It is not used after that.
            auto instance = document.instances.find(view.instanceRefs[next++]);
            if (instance != document.instances.end() && !enter(instance->second.partRef)) {
                return false;
            }
            continue;
        }
        Expansion result;
        // All placed views are Done at this point. If B has one representation it counts 2 nodes
        // at depth 0; A with one representation and two instances of B then counts 1 + 1 + 2 + 2 =
        // 6 at depth 1.
        result.nodes = 1 + view.representations.size();
        for (const std::string& ref : view.instanceRefs) {
            auto instance = document.instances.find(ref);
            if (instance == document.instances.end()) {
                continue;
            }
            auto child = measured.find(instance->second.partRef);
            if (child != measured.end()) {
                // Counts can double with each level, so the sum is capped at 2^62. Two capped
                // values add up to 2^63, which still fits in 64 bits.
                result.nodes = std::min<uint64_t>(result.nodes + child->second.nodes, uint64_t(1) << 62);
                result.depth = std::max(result.depth, child->second.depth + 1);
            }
        }
        measured[view.id] = result;
        state[view.id] = Done;
        stack.pop_back();
    }
    return true;
}

}  // namespace

// Document is emptied first, so a failed call leaves nothing of an earlier one in it.
bool parseDocument(const char* data, size_t size, Document& document, std::string& error) {
    document = Document();
    // The libxml2 call takes the length as an int; a larger size would not survive the cast below.
    if (size > size_t(std::numeric_limits<int>::max())) {
        error = "PLM XML file too large";
        return false;
    }
    ParserContext parser;
    if (parser.context == nullptr) {
        error = "Fail to create the XML parser";
        return false;
    }
    // No network, no entity substitution, no DTD loading; libxml2's depth and size limits stay.
    XmlDocument xml(xmlCtxtReadMemory(parser.context, data, int(size), "plmxml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (xml.doc == nullptr) {
        const xmlError* last = xmlCtxtGetLastError(parser.context);
        error = std::string("Fail to parse PLM XML : ") + (last != nullptr && last->message != nullptr
                                                               ? std::string(last->message)
                                                               : std::string("not well-formed"));
        // Parser messages end in a line feed, which is cut off so that the error stays on one
        // line.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
            error.pop_back();
        }
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(xml.doc);
    if (root == nullptr || !is(root, "PLMXML")) {
        error = "Not a PLM XML document";
        return false;
    }
    // An explicit stack in place of recursion. Children are pushed from last to first, so they are
    // popped in document order, which decides the order of rootRefs and which of two equal ids
    // comes last.
    std::vector<const xmlNode*> pending{root};
    while (!pending.empty()) {
        const xmlNode* element = pending.back();
        pending.pop_back();
        readElement(element, document);
        for (const xmlNode* child = element->last; child != nullptr; child = child->prev) {
            if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            }
        }
    }
    return true;
}

// Returns false only from the measuring part, before root is assigned, so a failed call leaves the
// caller's root as it was. References that lead nowhere are warnings, and the rest of the
// structure is still built.
bool buildScene(const Document& document, const std::string& name, const std::string& folder,
                const LoadMeshOptions& options, kxPointer<kxNode>& root, std::vector<std::string>& warnings,
                std::string& error) {
    std::vector<std::string> roots = document.rootRefs;
    if (roots.empty()) {
        // The views no instance uses.
        std::map<std::string, bool> used;
        // With views A and B and one instance that places B, only A is unused and becomes the
        // root.
        for (const auto& instance : document.instances) {
            used[instance.second.partRef] = true;
        }
        for (const auto& view : document.views) {
            if (!used[view.first]) {
                roots.push_back(view.first);
            }
        }
    }
    std::map<std::string, Expansion> measured;
    // Starts at 1 for the scene's root node. A root listed twice is expanded twice and is also
    // added twice here.
    uint64_t total = 1;
    for (const std::string& id : roots) {
        if (!measure(document, id, measured, error)) {
            return false;
        }
        // An undefined root has no measure; it is left for the expansion below, which warns about
        // it.
        auto found = measured.find(id);
        if (found == measured.end()) {
            continue;
        }
        // The extra level is the scene's root node, which stands above the view.
        if (found->second.depth + 1 > kMaxSceneDepth) {
            error = "PLM XML product structure deeper than " + std::to_string(kMaxSceneDepth) + " levels";
            return false;
        }
        total += found->second.nodes;
        // Tested before a single node is made: thirty views that each place the next one twice are
        // a small file, yet expand to 2^30 - 1 nodes.
        if (total > kMaxSceneNodes) {
            error = "PLM XML product structure larger than " + std::to_string(kMaxSceneNodes) + " nodes";
            return false;
        }
    }
    root = new kxNode();
    root->SetName(name);
    std::map<std::string, kxPointer<kxInstanceDefId>> definitions;
    // One definition per view, made at first use and shared by the instances that place the view;
    // the definitions map holds it until buildScene returns.
    auto definitionOf = [&](const PartView& view) {
        kxPointer<kxInstanceDefId>& definition = definitions[view.id];
        if (!definition) {
            definition = new kxInstanceDefId();
            definition->kind =
                view.instanceRefs.empty() ? kxInstanceDefId::KindPart : kxInstanceDefId::KindAssembly;
            if (options.loadMetadata) {
                definition->metadata = view.metadata;
            }
            // Written after the user data, so the view's name wins over a user value titled
            // "Name". It is set even when metadata is not loaded.
            if (!view.name.empty()) {
                definition->metadata["Name"] = view.name;
            }
        }
        return definition.get();
    };
    // A node already attached to the scene whose representations and instances are still to be
    // added. The view points into document, which does not change during the build.
    struct Pending {
        const PartView* view;
        kxNode* node;
    };
    std::vector<Pending> pending;
    for (auto id = roots.rbegin(); id != roots.rend(); ++id) {
        auto view = document.views.find(*id);
        if (view == document.views.end()) {
            warnings.push_back("Root part " + *id + " is not defined");
            continue;
        }
        kxPointer<kxNode> node(new kxNode());
        node->SetName(view->second.name);
        root->AttachChild(node);
        pending.push_back({&view->second, node.get()});
    }
    // Depth and size were checked above: the expansion is bounded.
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        // Nodes made for instances get their metadata below, before they are pushed, so only the
        // nodes of root views come here without any.
        if (current.node->getMetadata<kxInstanceMetaData>() == nullptr) {
            meshdrivers::attachInstance(*current.node, definitionOf(*current.view));  // a root view
        }
        for (const Representation& representation : current.view->representations) {
            kxPointer<kxXRefNode> xref(new kxXRefNode());
            xref->SetName(current.view->name);
            xref->setXRef(representation.location);
            // A representation without a location still gets its node, but no data on a format or
            // path.
            if (!representation.location.empty()) {
                kxPointer<kxXRefData> data(new kxXRefData());
                data->format = representation.format;
                data->resolvedPath = kxDirUtils::GetAbsolutePathUtf8(representation.location, folder);
                xref->setXRefData(data);
            }
            current.node->AttachChild(xref);
        }
        std::vector<Pending> children;
        for (const std::string& ref : current.view->instanceRefs) {
            // Both lookups skip the same dangling references that measure left out of its count,
            // so the size checked above matches what is built.
            auto instance = document.instances.find(ref);
            if (instance == document.instances.end()) {
                warnings.push_back("Instance " + ref + " of part " + current.view->id + " is not defined");
                continue;
            }
            auto view = document.views.find(instance->second.partRef);
            if (view == document.views.end()) {
                warnings.push_back("Instance " + ref + " refers to the undefined part " +
                                   instance->second.partRef);
                continue;
            }
            kxPointer<kxNode> child(new kxNode());
            // The instance's own name comes first; an unnamed one shows the name of the part it
            // places.
            child->SetName(instance->second.name.empty() ? view->second.name : instance->second.name);
            if (instance->second.hasTransform) {
                Wm4::Matrix4<float> h;
                for (int i = 0; i < 16; ++i) {
                    // Fills the matrix row by row: number 7 goes to row 7 / 4 = 1, column 7 % 4 =
                    // 3.
                    h(i / 4, i % 4) = float(instance->second.transform[i]);
                }
                child->Local.FromHomogeneousMatrix(h, true);
            }
            current.node->AttachChild(child);
            kxInstanceMetaData* metadata = new kxInstanceMetaData();
            metadata->setDefinition(definitionOf(view->second));
            if (options.loadMetadata) {
                metadata->metadata = instance->second.metadata;
            }
            child->setMetadata(metadata);
            children.push_back({&view->second, child.get()});
        }
        // Pushed in reverse so that the first child is popped next; the walk, and with it the
        // order of the warnings, follows the order of the references.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            pending.push_back(*child);
        }
    }
    return true;
}

}  // namespace plmxml

kxPlmXmlMeshDriver::kxPlmXmlMeshDriver() { mLoadExtensions = {"plmxml", "xml"}; }

// The plain "xml" extension is shared with many other formats and gets the lower value. Only the
// extension is looked at; whether an XML file is PLM XML shows in parseDocument, by its root
// element.
int kxPlmXmlMeshDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                                const LoadMeshOptions& /*options*/) const {
    if (deviceAndExtension.second == "plmxml") {
        return 2;
    }
    return deviceAndExtension.second == "xml" ? 1 : 0;
}

bool kxPlmXmlMeshDriver::loadMeshes(std::vector<kxPointer<kxObject>>& objects, const std::string& path,
                                    kxIoDevice* device, const LoadMeshOptions& options) {
    clearMessages();
    if (device != nullptr) {
        addMessage("Loading from a device is not supported");
        return false;
    }
    std::string content;
    std::string error;
    if (!kxDirUtils::ReadFileUtf8(path, content, error)) {
        addMessage("Fail to read PLM XML file '" + path + "' : " + error);
        return false;
    }
    plmxml::Document document;
    if (!plmxml::parseDocument(content.data(), content.size(), document, error)) {
        addMessage(error);
        return false;
    }
    kxPointer<kxNode> root;
    std::vector<std::string> warnings;
    const bool built = plmxml::buildScene(document, meshdrivers::baseName(path),
                                          kxDirUtils::ExtractFolder(path), options, root, warnings, error);
    // Warnings are passed on whatever the result, so a load that succeeds can still leave messages
    // about undefined parts.
    for (const std::string& warning : warnings) {
        addMessage(warning);
    }
    if (!built) {
        addMessage(error);
        return false;
    }
    // The scene is added only after the last step that can fail, so objects is left alone by a
    // failed load.
    objects.emplace_back(root.get());
    return true;
}

}  // namespace kx
