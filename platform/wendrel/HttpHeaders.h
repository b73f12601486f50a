#pragma once
// An HTTP header set: names in the order they were first added, each with its list of values.
// Names compare case-insensitively and keep the spelling they were first added with. A header with
// several values travels as several lines.
//
// A header set is a value; one thread at a time per object.

#include <map>
#include <string>
#include <vector>

namespace kx {
namespace http {

class HttpHeaders {
public:
    struct Entry {
        std::string name;
        std::vector<std::string> values;
    };

    // Appends value to the values of name.
    void addHeaderValue(const std::string& name, const std::string& value);
    // Replaces every value of name by value.
    void setHeaderValue(const std::string& name, const std::string& value);
    void removeHeader(const std::string& name);
    void clear() { mEntries.clear(); }

    bool hasHeader(const std::string& name) const { return getHeaderValues(name) != nullptr; }
    // The values of name, null when the set has no such header. The pointer stays valid until the set
    // changes.
    const std::vector<std::string>* getHeaderValues(const std::string& name) const;
    // First value of name; false (value untouched) when missing.
    bool getHeaderValue(const std::string& name, std::string& value) const;

    const std::vector<Entry>& getEntries() const { return mEntries; }
    bool isEmpty() const { return mEntries.empty(); }

    // Parses one header line ("Name: value", surrounding blanks trimmed) and adds it. False, and nothing
    // added, for a line without a name or without ":".
    bool addHeaderLine(const std::string& line);

    // Key/value pairs of a list-valued header ("md5=abc==,sha256=def=" in one or several values): items
    // separated by ",", each split at its first "="; keys lower-cased, blanks and surrounding double
    // quotes trimmed. A later key replaces an earlier one. values may be null (no pair). False when an
    // item has no "=" or an empty key; the other items are still extracted.
    static bool ExtractHeaderKeyPairValues(const std::vector<std::string>* values,
                                           std::map<std::string, std::string>& pairs);

    // The value of parameter (case-insensitive) of a header value with parameters, as in
    // "multipart/form-data; boundary=\"abc\"": quoted values are unquoted (backslash escapes
    // resolved). False when missing.
    static bool ExtractHeaderValueParameter(const std::string& headerValue, const std::string& parameter,
                                            std::string& value);

    // True when two names are equal but for letter case.
    static bool NamesEqual(const std::string& a, const std::string& b);

private:
    Entry* find(const std::string& name);
    const Entry* find(const std::string& name) const;

    std::vector<Entry> mEntries;  // one entry per distinct name, in first-added order
};

}  // namespace http
}  // namespace kx
