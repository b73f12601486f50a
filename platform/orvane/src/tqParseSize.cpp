#include "orvane/tqParseSize.h"

namespace tq {

bool ParseSize(const std::vector<std::string>* values, uint64_t& size, std::string& error) {
    if (values == nullptr || values->empty()) {
        error = "missing size";
        return false;
    }
    if (values->size() > 1) {
        error = "several sizes";
        return false;
    }
    const std::string& text = values->front();
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos || end - begin + 1 > 19) {
        error = "invalid size '" + text.substr(0, 64) + "'";
        return false;
    }
    uint64_t value = 0;
    for (size_t i = begin; i <= end; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            error = "invalid size '" + text.substr(0, 64) + "'";
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    size = value;
    return true;
}

}  // namespace tq
