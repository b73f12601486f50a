#pragma once
// The error list every I/O driver keeps: at most 1024 texts, the oldest dropped first; a text longer
// than 1024 characters is stored as its first 1020 characters followed by " ...".

#include <deque>
#include <string>
#include <vector>

namespace kx {

class kxDriverErrorList {
public:
    static constexpr size_t sMaxEntries = 1024;
    static constexpr size_t sMaxLength = 1024;

    void addErrorMessage(const std::string& message) {
        if (mEntries.size() >= sMaxEntries) {
            mEntries.pop_front();
        }
        if (message.size() > sMaxLength) {
            mEntries.push_back(message.substr(0, sMaxLength - 4) + " ...");
        } else {
            mEntries.push_back(message);
        }
    }
    void clear() { mEntries.clear(); }
    bool empty() const { return mEntries.empty(); }
    size_t size() const { return mEntries.size(); }
    std::vector<std::string> getErrorMessages() const { return {mEntries.begin(), mEntries.end()}; }
    // The texts joined by newlines.
    std::string toString() const {
        std::string text;
        for (const std::string& entry : mEntries) {
            if (!text.empty()) text += '\n';
            text += entry;
        }
        return text;
    }

private:
    std::deque<std::string> mEntries;  // oldest first
};

}  // namespace kx
