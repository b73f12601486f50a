#pragma once
// An in-memory libxml2 text writer whose output is moved to a device in chunks.
//
//     kx::xml::XmlSaveContext context(false);
//     xmlTextWriterStartDocument(context.writer, "1.0", "utf-8", nullptr);
//     ...  after each large item: context.flushBufferToDevice(device, 4096);
//     xmlTextWriterEndDocument(context.writer);
//     bool ok = context.flushBufferToDevice(device, 0);
//
// The caller drives libxml2's xmlTextWriter* functions on `writer` directly. One thread at a time.

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cstdint>

#include "base/kxIoDevice.h"

namespace kx {
namespace xml {

class XmlSaveContext {
public:
    enum ErrorState : int32_t {
        Ready = 0,
        NotReady = 1,      // the buffer or the writer could not be created
        DeviceOverrun = 7  // a device reported more bytes written than it was offered
    };

    // indent: nested elements indented by one tab per level.
    explicit XmlSaveContext(bool indent);
    ~XmlSaveContext();
    XmlSaveContext(const XmlSaveContext&) = delete;
    XmlSaveContext& operator=(const XmlSaveContext&) = delete;

    // Moves the buffered text to destination once at least threshold bytes are buffered (0: always).
    // Bytes the device does not take stay at the front of the buffer for the next flush. Returns true
    // when nothing had to be written or every byte was taken; false when the context is not ready,
    // the device took fewer bytes than offered, claimed more (errorState becomes DeviceOverrun and
    // the buffered text is dropped) or is in error.
    bool flushBufferToDevice(kxIoDevice& destination, uint64_t threshold);

    // Bytes currently buffered (after the writer's own pending output was handed to the buffer).
    uint64_t bufferedSize();

    xmlTextWriterPtr writer = nullptr;  // owned; null when its creation failed
    xmlBufferPtr buffer = nullptr;      // owned; receives the writer's output; null when not created
    int32_t errorState = NotReady;
};

}  // namespace xml
}  // namespace kx
