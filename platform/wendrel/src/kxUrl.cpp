#include "wendrel/kxUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxStringUtils.h"

namespace kx {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::strchr("!$&'()*+,;=", c) != nullptr && c != '\0'; }

std::string toLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool parseQuery(const char* text, size_t size, std::vector<Url::QueryItem>& items) {
    size_t pos = 0;
    while (pos <= size) {
        const char* end = static_cast<const char*>(std::memchr(text + pos, '&', size - pos));
        const size_t itemEnd = end != nullptr ? static_cast<size_t>(end - text) : size;
        if (itemEnd > pos) {
            const char* eq = static_cast<const char*>(std::memchr(text + pos, '=', itemEnd - pos));
            Url::QueryItem item;
            if (eq != nullptr) {
                const size_t eqPos = static_cast<size_t>(eq - text);
                if (!Url::PercentDecode(text + pos, eqPos - pos, item.key) ||
                    !Url::PercentDecode(text + eqPos + 1, itemEnd - eqPos - 1, item.value)) {
                    return false;
                }
            } else {
                item.hasValue = false;
                if (!Url::PercentDecode(text + pos, itemEnd - pos, item.key)) return false;
            }
            items.push_back(std::move(item));
        }
        if (end == nullptr) break;
        pos = itemEnd + 1;
    }
    return true;
}

}  // namespace

Url::Url(const std::string& encodedText) { fromEncodedUtf8String(encodedText, nullptr, false, 4096); }

Url::~Url() { kx::kxStringUtils::wipe(mPassword); }

std::string Url::PercentEncode(const std::string& text, bool pathSegment) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c) || (pathSegment && (isSubDelim(c) || c == ':' || c == '@'))) {
            out += c;
        } else {
            out += '%';
            kx::hex::append(&c, 1, out, true);
        }
    }
    return out;
}

bool Url::PercentDecode(const char* text, size_t size, std::string& out) {
    out.clear();
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= size) {
            return false;
        }
        const int high = kx::hex::digitValue(text[i + 1]);
        const int low = kx::hex::digitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool Url::fromEncodedUtf8String(const std::string& text, std::string* error, bool allowRelative,
                                size_t maxLength) {
    *this = Url();
    auto fail = [&](const std::string& reason) {
        *this = Url();
        if (error != nullptr) *error = reason;
        return false;
    };
    if (text.size() > maxLength) {
        return fail("URL is longer than " + std::to_string(maxLength) + " bytes");
    }
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return fail("URL holds a space or a control character");
        }
    }
    size_t pos = 0;
    // Scheme.
    size_t schemeEnd = 0;
    while (
        schemeEnd < text.size() &&
        (isAlpha(text[schemeEnd]) || (schemeEnd > 0 && (isDigit(text[schemeEnd]) || text[schemeEnd] == '+' ||
                                                        text[schemeEnd] == '-' || text[schemeEnd] == '.')))) {
        ++schemeEnd;
    }
    const bool absolute = schemeEnd > 0 && text.compare(schemeEnd, 3, "://") == 0;
    if (absolute) {
        mScheme = toLower(text.substr(0, schemeEnd));
        pos = schemeEnd + 3;
        const size_t authorityEnd = std::min(text.find_first_of("/?#", pos), text.size());
        std::string authority = text.substr(pos, authorityEnd - pos);
        pos = authorityEnd;
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            const std::string userInfo = authority.substr(0, at);
            const size_t colon = userInfo.find(':');
            const std::string user = userInfo.substr(0, colon);
            const std::string password =
                colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
            if (!PercentDecode(user.data(), user.size(), mUser) ||
                !PercentDecode(password.data(), password.size(), mPassword)) {
                return fail("URL holds a malformed percent escape in its user information");
            }
            authority.erase(0, at + 1);
        }
        std::string hostText = authority;
        std::string portText;
        if (!authority.empty() && authority[0] == '[') {
            const size_t close = authority.find(']');
            if (close == std::string::npos) {
                return fail("URL holds an unterminated IPv6 address");
            }
            hostText = authority.substr(0, close + 1);
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':') return fail("URL holds a malformed authority");
                portText = authority.substr(close + 2);
            }
        } else {
            const size_t colon = authority.rfind(':');
            if (colon != std::string::npos) {
                hostText = authority.substr(0, colon);
                portText = authority.substr(colon + 1);
            }
        }
        if (!PercentDecode(hostText.data(), hostText.size(), mHost)) {
            return fail("URL holds a malformed percent escape in its host");
        }
        if (mHost.empty()) {
            return fail("URL has no host");
        }
        if (!portText.empty()) {
            if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), isDigit)) {
                return fail("URL holds a malformed port");
            }
            mPort = std::stoi(portText);
            if (mPort < 1 || mPort > 65535) {
                return fail("URL holds a port outside 1 to 65535");
            }
        }
    } else if (!allowRelative) {
        return fail("URL has no scheme");
    }
    const size_t queryStart = std::min(text.find('?', pos), text.size());
    const size_t fragmentStart = std::min(text.find('#', pos), text.size());
    const size_t pathEnd = std::min(queryStart, fragmentStart);
    if (pathEnd > pos && !FromEncodedPath(text.substr(pos, pathEnd - pos), mPath)) {
        return fail("URL holds a malformed percent escape in its path");
    }
    if (queryStart < fragmentStart) {
        if (!parseQuery(text.data() + queryStart + 1, fragmentStart - queryStart - 1, mQuery)) {
            return fail("URL holds a malformed percent escape in its query");
        }
    }
    if (fragmentStart < text.size()) {
        mHasFragment = true;
        if (!PercentDecode(text.data() + fragmentStart + 1, text.size() - fragmentStart - 1, mFragment)) {
            return fail("URL holds a malformed percent escape in its fragment");
        }
    }
    return true;
}

std::string Url::authorityText(bool withCredentials) const {
    std::string out;
    if (withCredentials && hasCredentials()) {
        out += PercentEncode(mUser, false);
        if (!mPassword.empty()) {
            out += ':';
            out += PercentEncode(mPassword, false);
        }
        out += '@';
    }
    const bool ipLiteral = mHost.size() > 2 && mHost.front() == '[' && mHost.back() == ']' &&
                           mHost.find_first_not_of("0123456789abcdefABCDEF:.", 1) == mHost.size() - 1;
    if (ipLiteral) {
        out += mHost;
    } else {
        // A registered name keeps sub-delimiters; ':' and '@' would end it.
        for (const char c : PercentEncode(mHost, true)) {
            if (c == ':') {
                out += "%3A";
            } else if (c == '@') {
                out += "%40";
            } else {
                out += c;
            }
        }
    }
    if (mPort >= 0) {
        out += ':';
        out += std::to_string(mPort);
    }
    return out;
}

std::string Url::toEncodedUrl(bool withCredentials) const {
    std::string out;
    if (!mScheme.empty()) {
        out = mScheme + "://" + authorityText(withCredentials);
    }
    out += getEncodedPath();
    if (!mQuery.empty()) {
        out += '?';
        out += getEncodedQuery();
    }
    if (mHasFragment || !mFragment.empty()) {
        out += '#';
        out += PercentEncode(mFragment, true);
    }
    return out;
}

std::string Url::toDisplayableUrl() const {
    std::string out;
    if (!mScheme.empty()) {
        out = mScheme + "://" + authorityText(false);
    }
    out += getEncodedPath();
    for (size_t i = 0; i < mQuery.size(); ++i) {
        out += i == 0 ? '?' : '&';
        out += PercentEncode(mQuery[i].key, false);
        if (mQuery[i].hasValue) {
            out += '=';
            out +=
                IsSecretQueryKey(mQuery[i].key) ? std::string("***") : PercentEncode(mQuery[i].value, false);
        }
    }
    return out;
}

bool Url::isEmpty() const {
    return mScheme.empty() && mHost.empty() && mPath.empty() && mQuery.empty() && mFragment.empty() &&
           !hasCredentials() && mPort < 0;
}

bool Url::IsLoopbackAddress(const std::string& address) {
    // A decoded host may hold a NUL that inet_pton would stop at ("127.0.0.1%00.example.com").
    if (address.find('\0') != std::string::npos) {
        return false;
    }
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
        return false;
    }
    // A dual-stack socket reaches ::ffff:127.x.y.z on the IPv4 loopback interface.
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

bool Url::IsLoopbackHost(const std::string& host) {
    if (toLower(host) == "localhost") {
        return true;
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string literal = host.substr(1, host.size() - 2);
        return literal.find(':') != std::string::npos && IsLoopbackAddress(literal);
    }
    return IsLoopbackAddress(host);
}

bool Url::mayCarryCredentials() const {
    if (mScheme == "https") {
        return !mHost.empty();
    }
    return mScheme == "http" && IsLoopbackHost(mHost);
}

bool Url::isValid() const { return !mScheme.empty() && !mHost.empty(); }

void Url::setScheme(const std::string& scheme) { mScheme = toLower(scheme); }

int Url::getEffectivePort() const {
    if (mPort >= 0) return mPort;
    if (mScheme == "http") return 80;
    if (mScheme == "https") return 443;
    return -1;
}

void Url::setCredentials(const std::string& user, const std::string& password) {
    kx::kxStringUtils::wipe(mPassword);
    mUser = user;
    mPassword = password;
}

void Url::clearCredentials() {
    kx::kxStringUtils::wipe(mPassword);
    mUser.clear();
}

bool Url::pushEncodedPath(const std::string& encodedPath) {
    if (encodedPath.empty()) {
        return true;
    }
    std::vector<std::string> segments;
    if (!FromEncodedPath(encodedPath, segments)) {
        return false;
    }
    if (segments.empty()) {
        return true;
    }
    if (!mPath.empty() && mPath.back().empty()) {
        mPath.pop_back();
    }
    mPath.insert(mPath.end(), segments.begin(), segments.end());
    return true;
}

void Url::pushNonEncodedPath(const std::string& segment) {
    if (!mPath.empty() && mPath.back().empty()) {
        mPath.pop_back();
    }
    mPath.push_back(segment);
}

std::string Url::EncodePathSegment(const std::string& segment) { return PercentEncode(segment, true); }

bool Url::IsSafePathSegment(const std::string& segment) {
    return kx::kxDirUtils::IsSafeName(EncodePathSegment(segment));
}

std::string Url::getEncodedPath() const {
    std::string out;
    for (const std::string& segment : mPath) {
        out += '/';
        out += EncodePathSegment(segment);
    }
    return out;
}

std::string Url::ToEncodedPath(const std::vector<std::string>& segments, size_t begin, size_t end) {
    end = std::min(end, segments.size());
    std::string out;
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) out += '/';
        out += EncodePathSegment(segments[i]);
    }
    return out;
}

bool Url::FromEncodedPath(const std::string& encodedPath, std::vector<std::string>& segments) {
    segments.clear();
    size_t pos = 0;
    if (!encodedPath.empty() && encodedPath[0] == '/') {
        pos = 1;
    }
    if (pos >= encodedPath.size() && pos == 1) {
        // "/" alone: the root path.
        segments.emplace_back();
        return true;
    }
    while (pos <= encodedPath.size()) {
        size_t end = encodedPath.find('/', pos);
        if (end == std::string::npos) end = encodedPath.size();
        std::string segment;
        if (!PercentDecode(encodedPath.data() + pos, end - pos, segment)) {
            return false;
        }
        segments.push_back(std::move(segment));
        if (end == encodedPath.size()) break;
        pos = end + 1;
    }
    return true;
}

void Url::addQueryItem(const std::string& key, const std::string& value) {
    mQuery.push_back({key, value, true});
}

void Url::setQueryItem(const std::string& key, const std::string& value) {
    bool found = false;
    for (auto it = mQuery.begin(); it != mQuery.end();) {
        if (it->key != key) {
            ++it;
        } else if (!found) {
            it->value = value;
            it->hasValue = true;
            found = true;
            ++it;
        } else {
            it = mQuery.erase(it);
        }
    }
    if (!found) {
        addQueryItem(key, value);
    }
}

void Url::removeQueryItem(const std::string& key) {
    mQuery.erase(
        std::remove_if(mQuery.begin(), mQuery.end(), [&](const QueryItem& item) { return item.key == key; }),
        mQuery.end());
}

bool Url::getQueryItemValue(const std::string& key, std::string& value) const {
    for (const QueryItem& item : mQuery) {
        if (item.key == key) {
            value = item.value;
            return true;
        }
    }
    return false;
}

std::string Url::getEncodedQuery() const {
    std::string out;
    for (size_t i = 0; i < mQuery.size(); ++i) {
        if (i > 0) out += '&';
        out += PercentEncode(mQuery[i].key, false);
        if (mQuery[i].hasValue) {
            out += '=';
            out += PercentEncode(mQuery[i].value, false);
        }
    }
    return out;
}

bool Url::operator==(const Url& other) const {
    return mScheme == other.mScheme && mUser == other.mUser && mPassword == other.mPassword &&
           mHost == other.mHost && mPort == other.mPort && mPath == other.mPath && mQuery == other.mQuery &&
           mFragment == other.mFragment;
}

bool Url::IsSecretQueryKey(const std::string& key) {
    const std::string lower = toLower(key);
    static const char* const kContained[] = {"key", "token",      "secret",   "passw",
                                             "pwd", "credential", "signature"};
    for (const char* word : kContained) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return lower == "sig" || lower == "auth" || lower == "authorization" || lower == "code";
}

}  // namespace kx
