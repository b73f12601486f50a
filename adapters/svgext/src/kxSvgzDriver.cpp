/*
 * Reads and writes gzip-compressed SVG by putting a gzip filter between the caller's device and
 * the plain SVG code of the base class. Both directions begin the filter on the device, run the
 * base class against the filter, then end the filter. Success is reported only after that end.
 */
#include "kxSvgzDriver.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "kxCompress/kxIoDeviceCompressFactory.h"

namespace kx {
namespace svg {

namespace {
constexpr size_t kFilterBufferSize = 3145728;
constexpr int kCompressionLevel = 5;

std::string filterMessage(const kxIoDeviceDelegable* filter) {
    return filter != nullptr ? filter->getDeviceErrorMsg() : std::string("gzip filter is not available");
}
}  // namespace

int kxSvgzDriver::canLoad(const std::pair<kxIoDevice*, std::string>& deviceAndExtension,
                          const LoadOptions&) const {
    // The match is exact, so "SVGZ" and ".svgz" give 0, and the device pointer is not looked at.
    return deviceAndExtension.second == "svgz" ? 2 : 0;
}

int kxSvgzDriver::canSave(const std::string& extension, const SaveOptions&) const {
    return extension == "svgz" ? 2 : 0;
}

bool kxSvgzDriver::loadSvg(ItemInterfacePointer& item, kxIoDevice& device, const std::string& extension,
                           kxProgressNotifierInterface* progress, const LoadOptions& options) {
    clearErrorMessages();
    // Bounded one byte past the text limit, so that the svg reader names the limit.
    std::unique_ptr<kxIoDeviceDelegable> filter = kxIoDeviceCompressFactory::CreateDeCompressor(
        kxIoDeviceDelegable::Gzip, kFilterBufferSize,
        std::min<uint64_t>(options.maxTextBytes, INT32_MAX) + 1);
    // Capping at INT32_MAX before adding 1 keeps the bound from wrapping: a limit of 1000 gives
    // 1001, and the largest uint64_t gives 2147483648.
    if (!filter || !filter->beginDelegation(&device, kxIoDevice::Read)) {
        addErrorMessage("Fail to init decompressor " + filterMessage(filter.get()));
        return false;
    }
    // Parsing into a local keeps the caller's item unchanged on each failure path, even when only
    // endDelegation fails.
    ItemInterfacePointer tree;
    if (!kxSvgDriver::loadSvg(tree, *filter, extension, progress, options)) {
        return false;
    }
    if (!filter->endDelegation()) {
        addErrorMessage("Fail to finalize decompressor " + filter->getDeviceErrorMsg());
        return false;
    }
    item = tree;
    return true;
}

bool kxSvgzDriver::saveSvg(const ItemInterface& item, kxIoDevice& device, const std::string& extension,
                           kxProgressNotifierInterface* progress, const SaveOptions& options) {
    clearErrorMessages();
    std::unique_ptr<kxIoDeviceDelegable> filter = kxIoDeviceCompressFactory::CreateCompressor(
        kxIoDeviceDelegable::Gzip, kCompressionLevel, kFilterBufferSize);
    if (!filter || !filter->beginDelegation(&device, kxIoDevice::Write)) {
        addErrorMessage("Fail to init compressor " + filterMessage(filter.get()));
        return false;
    }
    if (!kxSvgDriver::saveSvg(item, *filter, extension, progress, options)) {
        return false;
    }
    // A gzip stream closes with a checksum and length that depend on all the text, so the output
    // is complete only after this call.
    if (!filter->endDelegation()) {
        addErrorMessage("Fail to finalize compressor " + filter->getDeviceErrorMsg());
        return false;
    }
    return true;
}

}  // namespace svg
}  // namespace kx
