#pragma once
// HTTP client policies: TLS checks, client certificate, CA bundle and proxy of the requests made
// through a URL, over the process-wide default policies.
//
// A URL's policies override the process default field by field: an unset field (policy 0, empty
// text) takes the process default's value. Peer and host verification are on unless a policy says
// SSLValidateNone; a request made with verification off logs a WARNING (HttpConnection).
//
// Policies are shared read-only between URL copies; change them through HttpUrl::editPolicies (copy
// on write). The process default is set at start-up, before requests run; reading it is
// thread-safe.

#include <cstdint>
#include <memory>
#include <string>

namespace kx {
namespace http {

class HttpPolicies {
public:
    enum SSLValidatePolicy : int32_t {
        SSLValidateUnset = 0,        // take the process default (peer and host checked when unset there)
        SSLValidatePeerAndHost = 1,  // the peer's certificate chain and the host name are checked
        SSLValidateNone = 2,         // no check: only an explicit switch of a command sets this
    };

    int32_t sslValidatePolicy = SSLValidateUnset;
    // PKCS#12 client certificate and its password (a secret: never logged); empty when none.
    std::string clientCertificateP12Path;
    std::string clientCertificatePassword;
    // CA bundle file replacing the system's; empty for the system's.
    std::string caBundlePath;
    // Proxy URL for the requests ("http://host:port"); empty for the process default, which by default
    // is libcurl's (the http_proxy/https_proxy/no_proxy environment). "none" asks for no proxy.
    std::string proxyUrl;

    bool operator==(const HttpPolicies& other) const;

    // The process default policies; never null (all fields unset until set).
    static std::shared_ptr<const HttpPolicies> GetProcessDefault();
    // Null restores the unset default.
    static void SetProcessDefault(std::shared_ptr<const HttpPolicies> policies);

    // The policy in force for requests through a URL with these policies (null: the process default):
    // SSLValidatePeerAndHost or SSLValidateNone.
    static int ResolveSSLValidatePolicy(const HttpPolicies* policies);
    // Every field resolved over the process default.
    static HttpPolicies Resolve(const HttpPolicies* policies);
};

}  // namespace http
}  // namespace kx
