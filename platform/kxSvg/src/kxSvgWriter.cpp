// The item model to SVG text, and the plain driver's load and save.

#include <cstdio>
#include <vector>

#include "kxSvg/kxSvgDriver.h"
#include "kxSvgNumbers.h"

namespace kx {
namespace svg {

namespace {

// Character data and attribute values: the five markup characters as references, and the control
// characters XML 1.0 cannot hold dropped (tab, line feed and carriage return are kept, as references
// inside attributes so that they survive attribute normalisation).
void appendEscaped(std::string& out, const std::string& text, bool inAttribute) {
    // Bytes of 0x80 and above fall through to the default case and are copied unchanged, so
    // multi-byte UTF-8 sequences pass through whole.
    for (const char c : text) {
        // The unsigned copy matters where char is signed: a UTF-8 byte such as 0xC3 would
        // otherwise be negative and be dropped by the test against 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += inAttribute ? "&quot;" : "\"";
                break;
            case '\'':
                out += inAttribute ? "&apos;" : "'";
                break;
            case '\t':
                out += inAttribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += inAttribute ? "&#10;" : "\n";
                break;
            case '\r':
                // Written as a reference in text as well, because an XML parser turns a literal
                // carriage return into a line feed before the application sees it.
                out += "&#13;";
                break;
            default:
                if (u < 0x20) break;
                out += c;
        }
    }
}

// Appends to a string owned by the caller, which must outlive the writer. document() writes the
// XML declaration and leaves the root element open, item() adds one subtree per call, and the
// caller appends the closing svg tag. After a failed item() the string holds a partial document.
class Writer {
public:
    Writer(std::string& out, const kxCancelInterfaceReadOnly* cancel) : mOut(out), mCancel(cancel) {}

    bool item(const ItemInterface& item, int depth, std::string& message);
    void document(const Document& doc);

private:
    // The name goes out as it is, so it must already be a valid attribute name; the value is
    // escaped here, so callers pass it raw. Escaping it beforehand would turn an ampersand into a
    // doubly escaped one.
    void attr(const char* name, const std::string& value) {
        mOut += ' ';
        mOut += name;
        mOut += "=\"";
        appendEscaped(mOut, value, true);
        mOut += '"';
    }
    void attr(const char* name, float value) { attr(name, impl::formatNumber(value)); }
    void common(const ItemInterface& item);
    // Two spaces per level. The depth must not be negative, since the cast to size_t would turn it
    // into a huge count.
    void indent(int depth) { mOut.append(static_cast<size_t>(depth) * 2, ' '); }

    std::string& mOut;
    const kxCancelInterfaceReadOnly* mCancel;
};

// Maps a primitive kind to its SVG command letter by position: 0 gives M, 3 gives l, 14 gives Z
// and 18 gives a. The order of the string must therefore match the numbering of the kinds. Kinds
// from 19 up give nullptr, as the terminating zero is left out of the range.
const char* pathLetter(uint8_t kind) {
    static const char kLetters[] = "MmLlCcHhVvSsQqZTtAa";
    return kind < sizeof(kLetters) - 1 ? &kLetters[kind] : nullptr;
}

// Attributes shared by the item kinds and the root element. It has to run while the start tag is
// still open, that is before the closing bracket is appended.
void Writer::common(const ItemInterface& item) {
    if (!item.id.empty()) attr("id", item.id);
    if (!item.classList.empty()) attr("class", item.classList);
    if (item.hasTransform()) {
        const Matrix3f& m = item.getTransform();
        // SVG lists the matrix column by column, so the indices go down each column of the top two
        // rows. A shift by (5, 7) has m(0, 2) = 5 and m(1, 2) = 7 and comes out as matrix(1 0 0 1
        // 5 7).
        attr("transform", "matrix(" + impl::formatNumber(m(0, 0)) + " " + impl::formatNumber(m(1, 0)) + " " +
                              impl::formatNumber(m(0, 1)) + " " + impl::formatNumber(m(1, 1)) + " " +
                              impl::formatNumber(m(0, 2)) + " " + impl::formatNumber(m(1, 2)) + ")");
    }
    for (const auto& [name, value] : item.getRenderingProperties().toSvgAttributes()) {
        attr(name.c_str(), value);
    }
}

// Writes one item and, for a group, its subtree by recursion. The leaf shapes break out of the
// switch with their start tag open, and the shared tail adds the common attributes and closes it;
// groups and text have content, so they finish their element themselves and return. On false,
// message holds the reason.
bool Writer::item(const ItemInterface& item, int depth, std::string& message) {
    // Asked once per item, children included, so a long save stops at the next item rather than at
    // the end of the tree.
    if (mCancel != nullptr && mCancel->shouldCancel()) {
        message = "Saving was cancelled";
        return false;
    }
    indent(depth);
    switch (item.getKind()) {
        // A document met inside the tree becomes a plain group: its children and common attributes
        // are kept, but its size, view box, title, description and style are not written.
        case KindDocument:
        case KindGroup: {
            mOut += "<g";
            common(item);
            mOut += ">\n";
            for (const ItemInterfacePointer& child : static_cast<const Node&>(item).getChildren()) {
                // The parameter hides the method of the same name, hence the explicit this. A
                // failure in a child ends the whole walk at once.
                if (!this->item(*child, depth + 1, message)) return false;
            }
            indent(depth);
            mOut += "</g>\n";
            return true;
        }
        case KindLine: {
            const Line& l = static_cast<const Line&>(item);
            mOut += "<line";
            attr("x1", l.x1);
            attr("y1", l.y1);
            attr("x2", l.x2);
            attr("y2", l.y2);
            break;
        }
        case KindRect: {
            const Rect& r = static_cast<const Rect&>(item);
            mOut += "<rect";
            attr("x", r.x);
            attr("y", r.y);
            attr("width", r.width);
            attr("height", r.height);
            break;
        }
        case KindCircle: {
            const Circle& c = static_cast<const Circle&>(item);
            mOut += "<circle";
            attr("cx", c.cx);
            attr("cy", c.cy);
            attr("r", c.r);
            break;
        }
        case KindPath: {
            const Path& p = static_cast<const Path&>(item);
            // The path data is built apart from the output, so an unknown kind is found before the
            // path tag is begun. A move to (0, 0) and a line to (10, 10) give "M 0 0 L 10 10".
            std::string d;
            for (const PathPrimitive& primitive : p.primitives) {
                const char* letter = pathLetter(primitive.kind);
                if (letter == nullptr) {
                    message = "Unsupported svg path primitive " + std::to_string(primitive.kind);
                    return false;
                }
                if (!d.empty()) d += ' ';
                d += *letter;
                for (float v : primitive.values) {
                    d += ' ';
                    d += impl::formatNumber(v);
                }
            }
            mOut += "<path";
            attr("d", d);
            break;
        }
        case KindText: {
            const Text& t = static_cast<const Text&>(item);
            mOut += "<text";
            attr("x", t.x);
            attr("y", t.y);
            if (t.fontFamily) attr("font-family", *t.fontFamily);
            if (t.fontSize) attr("font-size", *t.fontSize);
            if (t.textLength) attr("textLength", *t.textLength);
            if (t.decoration != 0) attr("text-decoration", "underline");
            if (t.spacePreserve) attr("xml:space", *t.spacePreserve ? "preserve" : "default");
            common(item);
            mOut += '>';
            // The text follows the start tag directly, with no line break or indent, because white
            // space added here would become part of the content.
            appendEscaped(mOut, t.text, false);
            mOut += "</text>\n";
            return true;
        }
        case KindImage: {
            const Image& i = static_cast<const Image&>(item);
            mOut += "<image";
            attr("x", i.x);
            attr("y", i.y);
            attr("width", i.width);
            attr("height", i.height);
            // The xlink prefix is bound on the root element by document(); without that
            // declaration this attribute would make the file ill-formed for namespace-aware
            // parsers.
            attr("xlink:href", i.href);
            if (i.alignment) attr("preserveAspectRatio", AspectRatioAlignmentText(*i.alignment));
            break;
        }
        default:
            message = "Unsupported svg item " + std::to_string(item.getKind());
            return false;
    }
    common(item);
    mOut += "/>\n";
    return true;
}

void Writer::document(const Document& doc) {
    mOut += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    mOut +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
        "version=\"1.1\"";
    if (!doc.width.empty()) attr("width", doc.width);
    if (!doc.height.empty()) attr("height", doc.height);
    BoundingBox box;
    // The view box is stored as corners but written as origin and size: corners (10, 20) and (40,
    // 60) give "10 20 30 40". Without a view box the attribute is left out.
    if (doc.getViewbox(box)) {
        attr("viewBox", impl::formatNumber(box.getMinPoint().x) + " " +
                            impl::formatNumber(box.getMinPoint().y) + " " +
                            impl::formatNumber(box.getWidth()) + " " + impl::formatNumber(box.getHeight()));
    }
    common(doc);
    mOut += ">\n";
    if (!doc.title.empty()) {
        mOut += "  <title>";
        appendEscaped(mOut, doc.title, false);
        mOut += "</title>\n";
    }
    if (!doc.description.empty()) {
        mOut += "  <desc>";
        appendEscaped(mOut, doc.description, false);
        mOut += "</desc>\n";
    }
    if (doc.getStyle()) {
        mOut += "  <style type=\"text/css\">";
        appendEscaped(mOut, *doc.getStyle(), false);
        mOut += "</style>\n";
    }
}

}  // namespace

// Clears text first, so earlier content is lost even when the call fails. A document supplies its
// own root element and its children start at depth 1; another kind of item is itself written at
// depth 1.
bool WriteSvgText(const ItemInterface& item, const SaveOptions&, const kxCancelInterfaceReadOnly* cancel,
                  std::string& text, std::string& message) {
    text.clear();
    Writer writer(text, cancel);
    if (item.getKind() != KindDocument) {
        // A bare item or group is wrapped in a document laid out on its estimated box.
        Document wrapper;
        BoundingBox box;
        ComputeEstimatedBoundingBox(item, box, nullptr, nullptr);
        // An item without extent leaves the box invalid, and the wrapper then goes out with no
        // viewBox.
        if (box.isValid()) wrapper.setViewbox(box);
        writer.document(wrapper);
        if (!writer.item(item, 1, message)) return false;
        text += "</svg>\n";
        return true;
    }
    const Document& doc = static_cast<const Document&>(item);
    writer.document(doc);
    for (const ItemInterfacePointer& child : doc.getChildren()) {
        if (!writer.item(*child, 1, message)) return false;
    }
    text += "</svg>\n";
    return true;
}

int kxSvgDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                         const LoadOptions&) const {
    // An exact comparison: "SVG" or ".svg" gives 0.
    return deviceAndExtension.second == "svg" ? 2 : 0;
}

int kxSvgDriver::canSave(const std::string& extension, const SaveOptions&) const {
    return extension == "svg" ? 2 : 0;
}

// Reads the device to its end in blocks of 64 KiB, then parses the whole text in one go. The
// caller's item is assigned after the parse has succeeded, so a failed or cancelled load leaves it
// as it was.
bool kxSvgDriver::loadSvg(ItemInterfacePointer& item, kxIoDevice& device, const std::string&,
                          kxProgressNotifierInterface* progress, const LoadOptions& options) {
    clearErrorMessages();
    std::vector<char> data;
    std::vector<char> block(1 << 16);
    while (!device.atEnd() && device.good()) {
        if (progress != nullptr && progress->shouldCancel()) {
            addErrorMessage("Loading was cancelled");
            return false;
        }
        const size_t got = device.readBytes(block.data(), block.size());
        // Tested before the block is added, so data never grows past the smaller of the two
        // limits. With a limit of 100000, a first block of 65536 is accepted and a second full one
        // is refused.
        if (data.size() + got > options.maxTextBytes || data.size() + got > size_t(INT32_MAX)) {
            addErrorMessage("Fail to read svg data : svg text larger than " +
                            std::to_string(std::min<uint64_t>(options.maxTextBytes, INT32_MAX)) + " bytes");
            return false;
        }
        data.insert(data.end(), block.data(), block.data() + got);
        // An empty read short of the end would otherwise loop forever. Marking the device as
        // failed makes the check after the loop report it instead of parsing a truncated text.
        if (got == 0) {
            if (!device.atEnd() && device.good())
                device.setDeviceError("Source device read returned no data");
            break;
        }
    }
    if (!device.good()) {
        addErrorMessage("Fail to read svg data : " + device.getDeviceErrorMsg());
        return false;
    }
    ItemInterfacePointer tree;
    std::string message;
    if (!ReadSvgText(data.data(), data.size(), tree, message)) {
        addErrorMessage(message);
        return false;
    }
    item = tree;
    return true;
}

// The full text is built in memory before the device is touched, so a cancelled save or an
// unsupported item writes nothing to it.
bool kxSvgDriver::saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string&,
                          kxProgressNotifierInterface* progress, const SaveOptions& options) {
    clearErrorMessages();
    std::string text, message;
    if (!WriteSvgText(item, options, progress, text, message)) {
        addErrorMessage(message);
        return false;
    }
    // A short write counts as a failure even if the device still reports itself good.
    if (device.writeBytes(text.data(), text.size()) != text.size() || !device.good()) {
        addErrorMessage("Fail to write svg data : " + device.getDeviceErrorMsg());
        return false;
    }
    return true;
}

}  // namespace svg
}  // namespace kx
