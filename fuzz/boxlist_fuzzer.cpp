// Drives tq::server::readBoxList (the box-list file reader of post-processing) over arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "generator/postprocess/BoxList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<Wm4::Box3<float>> boxes;
    tq::server::readBoxList(stream, size, boxes);
    return 0;
}
