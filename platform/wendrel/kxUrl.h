#pragma once
// URLs: parsing of encoded UTF-8 text, path and query building, encoded and displayable forms.
//
// A Url keeps its components decoded: scheme (lower case), user and password, host, port, path
// segments, query items in order and fragment. The encoded forms percent-encode what needs it: a path
// segment keeps RFC 3986 "pchar" characters, a query key or value keeps only the unreserved ones
// (so "+" always travels as %2B). The path is the list of segments, each written after a "/": no
// segment gives an empty path, one empty segment gives "/", and an empty last segment is a trailing
// "/".
//
// The displayable form (toDisplayableUrl) is the one for logs and messages: it never shows the user
// information, and shows "***" instead of the value of every query item whose key names a secret
// (see IsSecretQueryKey).
//
// A Url is a value; copies are independent. One thread at a time per object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kx {

class Url {
public:
    struct QueryItem {
        std::string key;       // decoded
        std::string value;     // decoded
        bool hasValue = true;  // false for an item written without "=" ("?flag")
        bool operator==(const QueryItem& other) const {
            return key == other.key && value == other.value && hasValue == other.hasValue;
        }
    };

    Url() = default;
    // Parses text as fromEncodedUtf8String(text, nullptr, false, 4096) does; check isValid.
    explicit Url(const std::string& encodedText);
    virtual ~Url();
    Url(const Url&) = default;
    Url& operator=(const Url&) = default;
    Url(Url&&) = default;
    Url& operator=(Url&&) = default;

    // Replaces every component by those of text: "scheme://[user[:password]@]host[:port][/path]
    // [?query][#fragment]", percent-encoded UTF-8. allowRelative also accepts a text without scheme
    // and authority (path, query and fragment only). A text longer than maxLength bytes, a control
    // character or space, a bad percent escape, a bad port or a missing host fail; the Url is then
    // empty and error (when not null) receives the reason.
    bool fromEncodedUtf8String(const std::string& text, std::string* error, bool allowRelative,
                               size_t maxLength);

    // scheme://[user:password@]host[:port]/path?query#fragment; the user information only with
    // withCredentials.
    std::string toEncodedUrl(bool withCredentials) const;
    // For logs and messages: no user information, secret query values as "***".
    std::string toDisplayableUrl() const;

    bool isEmpty() const;
    // An absolute URL: a scheme and a host.
    virtual bool isValid() const;

    const std::string& getScheme() const { return mScheme; }
    void setScheme(const std::string& scheme);
    const std::string& getHost() const { return mHost; }
    void setHost(const std::string& host) { mHost = host; }
    // The port given in the URL, -1 when none.
    int getPort() const { return mPort; }
    // The given port, else 80 for http and 443 for https, else -1.
    int getEffectivePort() const;
    void setPort(int port) { mPort = port; }

    bool hasCredentials() const { return !mUser.empty() || !mPassword.empty(); }
    void setCredentials(const std::string& user, const std::string& password);
    // Overwrites the password's storage before releasing it.
    void clearCredentials();
    const std::string& getUser() const { return mUser; }
    const std::string& getPassword() const { return mPassword; }

    // Appends already encoded path text ("/api/backend", "docs", "a/b/"): split at "/", each piece
    // decoded; a leading "/" adds no empty segment. An empty last segment of the current path (a
    // trailing "/") is replaced. False (path unchanged) on a bad percent escape.
    bool pushEncodedPath(const std::string& encodedPath);
    // Appends one raw segment, encoded on output ("a/b" becomes "a%2Fb"); an empty segment gives a
    // trailing "/". An empty last segment of the current path is replaced.
    void pushNonEncodedPath(const std::string& segment);
    const std::vector<std::string>& getPathSegments() const { return mPath; }
    std::vector<std::string>& editPathSegments() { return mPath; }
    // "/" + each encoded segment; "" when there is no segment.
    std::string getEncodedPath() const;

    // One raw segment encoded for a path: "a/b" gives "a%2Fb", so it stays one segment; "." and ".."
    // stay as they are (unreserved characters).
    static std::string EncodePathSegment(const std::string& segment);
    // True when a raw segment from outside data stays one segment of its own once encoded: its encoded
    // form is a safe name (kx::kxDirUtils::IsSafeName). Only "", "." and ".." fail: the encoding turns
    // every separator and control byte into an escape, but a dot segment would move the request.
    static bool IsSafePathSegment(const std::string& segment);
    // Segments [begin, end) encoded and joined by "/" (no leading "/"); the range is clamped.
    static std::string ToEncodedPath(const std::vector<std::string>& segments, size_t begin, size_t end);
    // Replaces segments by the decoded segments of an encoded path (a leading "/" is skipped). False on
    // a bad percent escape (segments then holds what was decoded before it).
    static bool FromEncodedPath(const std::string& encodedPath, std::vector<std::string>& segments);

    const std::vector<QueryItem>& getQueryItems() const { return mQuery; }
    // Appends an item; items keep their order.
    void addQueryItem(const std::string& key, const std::string& value);
    // Replaces the value of the first item with key and removes the others; appends when missing.
    void setQueryItem(const std::string& key, const std::string& value);
    void removeQueryItem(const std::string& key);
    // Value of the first item with key; false when missing.
    bool getQueryItemValue(const std::string& key, std::string& value) const;
    void clearQuery() { mQuery.clear(); }
    // "k1=v1&k2=v2" encoded, without "?".
    std::string getEncodedQuery() const;

    const std::string& getFragment() const { return mFragment; }
    void setFragment(const std::string& fragment) { mFragment = fragment; }

    bool operator==(const Url& other) const;
    bool operator!=(const Url& other) const { return !(*this == other); }

    // True for query keys whose values are not shown: keys containing (case-insensitively) "key",
    // "token", "secret", "passw", "pwd", "credential" or "signature", and the keys "sig", "auth",
    // "authorization" and "code".
    static bool IsSecretQueryKey(const std::string& key);

    // True for an IPv4 literal in 127.0.0.0/8, the IPv6 literal ::1 and an IPv4-mapped IPv6 literal
    // of 127.0.0.0/8 ("::ffff:127.0.0.1"), all without brackets.
    static bool IsLoopbackAddress(const std::string& address);
    // True for a host that names this machine: "localhost" (any case), a loopback address or a
    // bracketed IPv6 loopback literal ("[::1]"). Host names such as "127.example.com" are not.
    static bool IsLoopbackHost(const std::string& host);

    // The one rule for every URL that carries a secret (user information, an authenticator, a token):
    // true for "https" with a host, or plain "http" to a loopback host (IsLoopbackHost); false for every
    // other scheme and for a relative URL. The scheme and host are read as parsed (lower-case scheme,
    // bracketed IPv6 literal, percent escapes decoded).
    bool mayCarryCredentials() const;

    // Percent-encoding of text keeping the unreserved characters (and, with pathSegment, the other
    // RFC 3986 pchar characters).
    static std::string PercentEncode(const std::string& text, bool pathSegment);
    // Decodes %XX escapes; false on a malformed escape.
    static bool PercentDecode(const char* text, size_t size, std::string& out);

private:
    std::string authorityText(bool withCredentials) const;

    std::string mScheme;             // lower case, empty for a relative URL
    std::string mUser;               // decoded user name
    std::string mPassword;           // decoded password
    std::string mHost;               // host name or address; IPv6 literals keep their brackets
    int mPort = -1;                  // -1: the scheme's default
    std::vector<std::string> mPath;  // decoded path segments
    std::vector<QueryItem> mQuery;   // query items in order
    std::string mFragment;           // decoded fragment, empty when none
    bool mHasFragment = false;       // the text had a "#"
};

}  // namespace kx
