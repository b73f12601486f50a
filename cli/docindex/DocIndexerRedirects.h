#pragma once
// Redirects of the document index: "/", "/docindexer/api" and "/docindexer/api/" lead to the
// version route.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/docindex/DocIndexerRouteHandlerBase.h"
#include "cli/docindex/DocIndexerValidators.h"
#include "kxRegExp/kxRegExp.h"

namespace tq {

class DocIndexerRedirectsImpl_Base : public DocIndexerApiRouteHandlerBase {
public:
    DocIndexerRedirectsImpl_Base();
    ~DocIndexerRedirectsImpl_Base() override;

    void redirectRoot(HttpRequest& request);
    void redirectApi(HttpRequest& request);
    void redirectApiSlash(HttpRequest& request);

    // The location check of redirect answers; null while no instance lives.
    static const StringPattern* GetLocationPattern() { return sLocationPattern.load(); }
    static int64_t GetInstanceCount() { return sInstanceCount.load(); }

private:
    void redirect(HttpRequest& request, const char* location);

    static void entryRoot(HttpRequest& request, void* context, const std::vector<std::string>& segments);
    static void entryApi(HttpRequest& request, void* context, const std::vector<std::string>& segments);
    static void entryApiSlash(HttpRequest& request, void* context, const std::vector<std::string>& segments);

    static std::atomic<int64_t> sInstanceCount;                 // live instances
    static std::atomic<const StringPattern*> sLocationPattern;  // owned; made by the first instance
};

class DocIndexerRedirectsImpl : public DocIndexerRedirectsImpl_Base {
public:
    DocIndexerRedirectsImpl() = default;
    ~DocIndexerRedirectsImpl() override = default;
};

// A compiled regular expression as a whole-text pattern.
class RegExpPattern : public StringPattern {
public:
    explicit RegExpPattern(const std::string& expression) : mRegExp(expression) {}
    bool exactMatch(const std::string& text) const override { return mRegExp.matchWhole(text); }
    bool isValid() const { return mRegExp.isValid(); }

private:
    kx::kxRegExp mRegExp;  // compiled once, shared by every request
};

// The location check of redirect answers: "./", "../", "http://" or "https://" first.
constexpr const char* kLocationPatternText = "^(\\.{1,2}|https?:\\/)\\/.*$";

}  // namespace tq
