#include "wendrel/HttpHeaders.h"

#include <algorithm>

namespace kx {
namespace http {

namespace {

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

std::string unquote(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return text;
    }
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

bool HttpHeaders::NamesEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    }
    return true;
}

HttpHeaders::Entry* HttpHeaders::find(const std::string& name) {
    for (Entry& entry : mEntries) {
        if (NamesEqual(entry.name, name)) return &entry;
    }
    return nullptr;
}

const HttpHeaders::Entry* HttpHeaders::find(const std::string& name) const {
    for (const Entry& entry : mEntries) {
        if (NamesEqual(entry.name, name)) return &entry;
    }
    return nullptr;
}

void HttpHeaders::addHeaderValue(const std::string& name, const std::string& value) {
    if (Entry* entry = find(name)) {
        entry->values.push_back(value);
    } else {
        mEntries.push_back({name, {value}});
    }
}

void HttpHeaders::setHeaderValue(const std::string& name, const std::string& value) {
    if (Entry* entry = find(name)) {
        entry->values.assign(1, value);
    } else {
        mEntries.push_back({name, {value}});
    }
}

void HttpHeaders::removeHeader(const std::string& name) {
    mEntries.erase(std::remove_if(mEntries.begin(), mEntries.end(),
                                  [&](const Entry& entry) { return NamesEqual(entry.name, name); }),
                   mEntries.end());
}

const std::vector<std::string>* HttpHeaders::getHeaderValues(const std::string& name) const {
    const Entry* entry = find(name);
    return entry != nullptr ? &entry->values : nullptr;
}

bool HttpHeaders::getHeaderValue(const std::string& name, std::string& value) const {
    const Entry* entry = find(name);
    if (entry == nullptr || entry->values.empty()) return false;
    value = entry->values.front();
    return true;
}

bool HttpHeaders::addHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = trim(line.substr(0, colon));
    if (name.empty()) return false;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    addHeaderValue(name, trim(value));
    return true;
}

bool HttpHeaders::ExtractHeaderKeyPairValues(const std::vector<std::string>* values,
                                             std::map<std::string, std::string>& pairs) {
    if (values == nullptr) return true;
    bool ok = true;
    for (const std::string& value : *values) {
        size_t pos = 0;
        while (pos <= value.size()) {
            size_t end = value.find(',', pos);
            if (end == std::string::npos) end = value.size();
            const std::string item = trim(value.substr(pos, end - pos));
            if (!item.empty()) {
                const size_t eq = item.find('=');
                std::string key = eq == std::string::npos ? std::string() : trim(item.substr(0, eq));
                if (key.empty()) {
                    ok = false;
                } else {
                    for (char& c : key) c = lowerChar(c);
                    pairs[key] = unquote(trim(item.substr(eq + 1)));
                }
            }
            if (end == value.size()) break;
            pos = end + 1;
        }
    }
    return ok;
}

bool HttpHeaders::ExtractHeaderValueParameter(const std::string& headerValue, const std::string& parameter,
                                              std::string& value) {
    // Walks "type; a=b; c=\"d;e\"" honouring quoted strings.
    size_t pos = headerValue.find(';');
    while (pos != std::string::npos && pos < headerValue.size()) {
        ++pos;
        size_t eq = headerValue.find('=', pos);
        const size_t nextSemi = headerValue.find(';', pos);
        if (eq == std::string::npos || (nextSemi != std::string::npos && nextSemi < eq)) {
            pos = nextSemi;
            continue;
        }
        const std::string name = trim(headerValue.substr(pos, eq - pos));
        size_t valueStart = eq + 1;
        while (valueStart < headerValue.size() &&
               (headerValue[valueStart] == ' ' || headerValue[valueStart] == '\t')) {
            ++valueStart;
        }
        std::string raw;
        size_t end = valueStart;
        if (valueStart < headerValue.size() && headerValue[valueStart] == '"') {
            end = valueStart + 1;
            while (end < headerValue.size() && headerValue[end] != '"') {
                if (headerValue[end] == '\\' && end + 1 < headerValue.size()) ++end;
                ++end;
            }
            raw = unquote(headerValue.substr(valueStart, std::min(end + 1, headerValue.size()) - valueStart));
            end = headerValue.find(';', end);
        } else {
            end = headerValue.find(';', valueStart);
            raw = trim(headerValue.substr(valueStart,
                                          end == std::string::npos ? std::string::npos : end - valueStart));
        }
        if (NamesEqual(name, parameter)) {
            value = raw;
            return true;
        }
        pos = end;
    }
    return false;
}

}  // namespace http
}  // namespace kx
