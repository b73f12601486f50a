#include "kxSystem/kxLibraryVersion.h"

#include <mutex>

#include "kxSystem/kxSoftwareVersion.h"

namespace kx {
namespace impl {

LibraryVersionTexts::LibraryVersionTexts(int major, int minor, int release, int revisionNumber,
                                         const char* commitId, int year, int month) {
    majorMinor = std::to_string(major) + "." + std::to_string(minor);
    majorMinorRelease = majorMinor + "." + std::to_string(release);
    revision = majorMinorRelease + "." + std::to_string(revisionNumber);
    revisionWithCommit = revision + " #" + (commitId != nullptr ? commitId : "");
    revisionDate = revisionWithCommit + " " + std::to_string(year) + "-" + std::to_string(month);
}

}  // namespace impl

std::string SoftwareVersionInfoForStream::toString() const {
    std::string text = description;
    if (debug) text += " (debug)";
    if (dev) text += " (dev)";
    if (beta) text += " (beta)";
    return text;
}

namespace {
std::mutex& softwareVersionMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
SoftwareVersionInfoForStream& softwareVersion() {
    static SoftwareVersionInfoForStream* info = new SoftwareVersionInfoForStream;
    return *info;
}
}  // namespace

void RegisterSoftwareVersionInfoForStream(const SoftwareVersionInfoForStream& info) {
    std::lock_guard<std::mutex> lock(softwareVersionMutex());
    softwareVersion() = info;
}

SoftwareVersionInfoForStream GetSoftwareVersionForStream() {
    std::lock_guard<std::mutex> lock(softwareVersionMutex());
    return softwareVersion();
}

}  // namespace kx
