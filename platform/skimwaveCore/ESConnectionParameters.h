#pragma once
// Where a build reads its input documents: an Elasticsearch-compatible search index (a real search
// cluster, or the tool's own document index on one machine), given by the URL of the index; its
// "_search" route is the URL with one more path segment.

#include "wendrel/HttpConnectionParameters.h"
#include "wendrel/HttpHeaders.h"
#include "wendrel/HttpUrl.h"

namespace kx {
namespace elasticsearch {

struct ESConnectionParameters {
    ESConnectionParameters() = default;
    explicit ESConnectionParameters(const http::HttpUrl& url) : indexUrl(url) {}

    http::HttpUrl indexUrl;  // the index; may carry credentials and authenticators
    http::HttpConnectionParameters connectionParameters;  // time-outs of every request to it
};

// Headers of every "_search" request: "Content-Type: application/json" without parameters (some
// servers compare the type as a whole).
const http::HttpHeaders& SearchRequestHeaders();

}  // namespace elasticsearch
}  // namespace kx
