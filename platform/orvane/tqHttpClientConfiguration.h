#pragma once
// The "http_client_configuration" maps of the configuration files, as HTTP client policies.
//
// Keys (all optional; other keys are ignored):
//   "verify_ssl_peer"     boolean: false switches TLS peer and host verification off
//   "http_proxy"          text: proxy URL of the requests ("none": no proxy; empty: the default)
//   "client_certificate"  false, or {"p12": path, "password": text}: a PKCS#12 client certificate
// A key left out leaves the policy unset, so that it takes the process default's value.

#include <memory>
#include <string>

#include "kxSystem/kxVariant.h"
#include "wendrel/HttpPolicies.h"

namespace tq {
namespace http {

// Fills policies from map; false with error naming the offending key ("verify_ssl_peer must be a
// boolean"), policies then unspecified.
bool ParseHttpClientConfiguration(const kx::kxVariant::kxVariantMapImpl& map,
                                  kx::http::HttpPolicies& policies, std::string& error);

// The policies of one server (a directory nickname's entry) over the tool's base policies: a new
// shared policy object in policies, or false with error.
bool LoadOverrideHttpPolicies(const kx::kxVariant::kxVariantMapImpl& map,
                              std::shared_ptr<kx::http::HttpPolicies>& policies, std::string& error);

}  // namespace http
}  // namespace tq
