/*
 * Collects the output of a libxml2 text writer in memory and hands it to a device piece by piece.
 * The writer fills the buffer, bufferedSize pushes the writer's pending bytes into it, and
 * flushBufferToDevice drains it from the front and keeps what the device refused. Flushing needs
 * both the buffer and the writer to have been created; until then errorState stays NotReady.
 */
#include "kxXmlSaveContext.h"

namespace kx {
namespace xml {

XmlSaveContext::XmlSaveContext(bool indent) {
    buffer = xmlBufferCreate();
    if (buffer == nullptr) {
        return;
    }
    writer = xmlNewTextWriterMemory(buffer, 0);
    if (writer == nullptr) {
        return;
    }
    if (indent) {
        xmlTextWriterSetIndentString(writer, reinterpret_cast<const xmlChar*>("\t"));
        xmlTextWriterSetIndent(writer, 1);
    }
    errorState = Ready;
}

XmlSaveContext::~XmlSaveContext() {
    if (writer != nullptr) {
        // The writer goes first, because freeing it still flushes pending output into the buffer.
        xmlFreeTextWriter(writer);
    }
    if (buffer != nullptr) {
        xmlBufferFree(buffer);
    }
}

uint64_t XmlSaveContext::bufferedSize() {
    if (buffer == nullptr) {
        return 0;
    }
    if (writer != nullptr) {
        // The writer keeps up to a few kilobytes in its own output buffer.
        xmlTextWriterFlush(writer);
    }
    return static_cast<uint64_t>(xmlBufferLength(buffer));
}

bool XmlSaveContext::flushBufferToDevice(kxIoDevice& destination, uint64_t threshold) {
    if (buffer == nullptr || errorState == NotReady) {
        return false;
    }
    const uint64_t used = bufferedSize();
    if (used < threshold) {
        return true;
    }
    if (used == 0) {
        return destination.good();
    }
    const char* data = reinterpret_cast<const char*>(xmlBufferContent(buffer));
    uint64_t taken = 0;
    while (taken < used) {
        const size_t n = destination.writeBytes(data + taken, static_cast<size_t>(used - taken));
        if (n == 0) {
            break;
        }
        taken += n;
    }
    if (taken > used) {
        errorState = DeviceOverrun;
        xmlBufferEmpty(buffer);
        return false;
    }
    if (taken == used) {
        xmlBufferEmpty(buffer);
        return destination.good();
    }
    // If 100 bytes were offered and the device stopped after 60, the first 60 are cut off here and
    // the other 40 open the next flush.
    xmlBufferShrink(buffer, static_cast<unsigned int>(taken));
    return false;
}

}  // namespace xml
}  // namespace kx
