#include "httpserver/RequestHandler.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tq {

struct RequestHandlerInterface::Node {
    std::map<std::string, std::unique_ptr<Node>> children;  // literal segments
    std::unique_ptr<Node> any;                              // "?"
    std::vector<const RouteHandlerInterface::Route*> here;  // routes ending at this node
    std::vector<const RouteHandlerInterface::Route*> rest;  // routes ending with "*" here
};

RequestHandlerInterface::RequestHandlerInterface(const std::string& name,
                                                 const kx::kxCancelInterfaceReadOnly& cancel)
    : mName(name), mCancel(cancel) {}

RequestHandlerInterface::~RequestHandlerInterface() = default;

bool RequestHandlerInterface::loadConfiguration() {
    mConfigured = loadStaticFiles();
    return mConfigured;
}

void RequestHandlerInterface::addRouteHandler(RouteHandlerInterface* handler) {
    if (handler == nullptr) return;
    mRouteHandlers.emplace_back(handler);
    handler->setRequestHandler(this);
}

bool RequestHandlerInterface::buildRoutingTree() {
    std::unique_ptr<Node> root(new Node());
    for (const auto& handler : mRouteHandlers) {
        for (const auto& route : handler->getRoutes()) {
            Node* node = root.get();
            bool wildcard = false;
            for (size_t i = 0; i < route.patternSegments.size(); ++i) {
                const std::string& segment = route.patternSegments[i];
                if (segment == "*" && i + 1 == route.patternSegments.size()) {
                    wildcard = true;
                    break;
                }
                std::unique_ptr<Node>& next = segment == "?" ? node->any : node->children[segment];
                if (!next) next.reset(new Node());
                node = next.get();
            }
            auto& list = wildcard ? node->rest : node->here;
            for (const auto* other : list) {
                for (auto m : other->methods) {
                    for (auto n : route.methods) {
                        if (m == n) return false;
                    }
                }
            }
            list.push_back(&route);
        }
    }
    mTree = std::move(root);
    return true;
}

namespace {
using RouteList = std::vector<const RouteHandlerInterface::Route*>;

const RouteHandlerInterface::Route* pick(const RouteList& list, kx::HttpBaseRequest::RequestType method) {
    for (const auto* route : list) {
        for (auto m : route->methods) {
            if (m == method) return route;
        }
    }
    return list.empty() ? nullptr : list.front();
}
}  // namespace

bool RequestHandlerInterface::dispatch(HttpRequest& request) {
    if (!mTree) return false;
    const std::vector<std::string> segments = RouteHandlerInterface::SplitPath(request.getPath());
    // Literal segments win over "?", exact routes over "*"; the deepest "*" seen is the fallback.
    const RouteHandlerInterface::Route* found = nullptr;
    const RouteHandlerInterface::Route* wildcard = nullptr;
    std::function<bool(const Node*, size_t)> walk = [&](const Node* node, size_t index) -> bool {
        if (!node->rest.empty()) wildcard = pick(node->rest, request.getRequestType());
        if (index == segments.size()) {
            if (!node->here.empty()) {
                found = pick(node->here, request.getRequestType());
                return true;
            }
            return false;
        }
        auto it = node->children.find(segments[index]);
        if (it != node->children.end() && walk(it->second.get(), index + 1)) return true;
        if (node->any && walk(node->any.get(), index + 1)) return true;
        return false;
    };
    walk(mTree.get(), 0);
    const RouteHandlerInterface::Route* route = found != nullptr ? found : wildcard;
    if (route == nullptr) return false;
    request.setRouteText(route->pattern);
    auto* routeHandler = static_cast<RouteHandlerInterface*>(route->context);
    if (!routeHandler->applySecurityHeaders(request)) {
        if (!request.hasReportedError()) {
            request.returnError(HttpRequestError::Forbidden, "Request refused");
        }
        return true;
    }
    route->entry(request, route->context, segments);
    return true;
}

void RequestHandlerInterface::CustomizeHtmlErrorPageTpl(std::string& page,
                                                        const std::map<std::string, std::string>& values) {
    static const char* const kKeys[] = {"%forbiddenclass%", "%source%",         "%error%",    "%uuid%",
                                        "%datetime%",       "%errorinfoclass%", "%errorinfo%"};
    for (const char* key : kKeys) {
        auto it = values.find(key);
        const std::string value = it != values.end() ? it->second : std::string();
        const std::string k(key);
        size_t pos = 0;
        while ((pos = page.find(k, pos)) != std::string::npos) {
            page.replace(pos, k.size(), value);
            pos += value.size();
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {
std::string mimeTypeOf(const std::string& path) {
    static const std::map<std::string, std::string> kTypes = {{".css", "text/css; charset=utf-8"},
                                                              {".js", "text/javascript; charset=utf-8"},
                                                              {".html", "text/html; charset=utf-8"},
                                                              {".htm", "text/html; charset=utf-8"},
                                                              {".json", "application/json; charset=utf-8"},
                                                              {".svg", "image/svg+xml"},
                                                              {".png", "image/png"},
                                                              {".jpg", "image/jpeg"},
                                                              {".jpeg", "image/jpeg"},
                                                              {".gif", "image/gif"},
                                                              {".ico", "image/x-icon"},
                                                              {".txt", "text/plain; charset=utf-8"},
                                                              {".woff", "font/woff"},
                                                              {".woff2", "font/woff2"}};
    const std::string ext = std::filesystem::path(path).extension().string();
    auto it = kTypes.find(ext);
    return it != kTypes.end() ? it->second : std::string("application/octet-stream");
}
}  // namespace

bool StaticFileIndex::FileInfo::getContent(std::vector<char>& content, std::string& errorText) const {
    std::ifstream in(mPath, std::ios::binary);
    if (!in) {
        errorText = "Fail to open file " + mPath;
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        errorText = "Fail to read file " + mPath;
        return false;
    }
    return true;
}

bool StaticFileIndex::loadIndexedFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path root(folder);
    if (!std::filesystem::is_directory(root, ec)) return false;
    std::string nameSpace = root.filename().string();
    if (nameSpace.empty()) nameSpace = root.parent_path().filename().string();
    auto& files = mFiles[nameSpace];
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        FileInfo info;
        info.mPath = it->path().string();
        info.mMime = mimeTypeOf(info.mPath);
        struct stat st;
        if (::stat(info.mPath.c_str(), &st) == 0) {
            info.mETag = "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_mtime) + "\"";
        }
        files[std::filesystem::relative(it->path(), root, ec).generic_string()] = std::move(info);
    }
    return !ec;
}

const StaticFileIndex::FileInfo* StaticFileIndex::getFileInfo(
    const std::string& nameSpace, const std::vector<std::string>& segments) const {
    auto ns = mFiles.find(nameSpace);
    if (ns == mFiles.end()) return nullptr;
    std::string key;
    for (const std::string& segment : segments) {
        if (segment.empty()) continue;
        if (!key.empty()) key += '/';
        key += segment;
    }
    auto it = ns->second.find(key);
    return it != ns->second.end() ? &it->second : nullptr;
}

void ServeFileContent(HttpRequest& request,
                      const std::function<bool(std::vector<char>&, std::string&)>& producer,
                      const std::string& mimeType, const std::string& etag) {
    HttpResponse& response = request.getResponse();
    const std::string* match = request.getRequestHeader("if-none-match");
    if (!etag.empty() && match != nullptr && *match == etag) {
        response.setStatusCode(HttpStatusCode::NotModified);
        response.setHeader("ETag", etag);
        return;
    }
    std::vector<char> content;
    std::string error;
    if (!producer(content, error)) {
        request.returnError(HttpRequestError::NotFound, error);
        return;
    }
    response.setStatusCode(HttpStatusCode::Ok);
    response.setHeader("Content-Type", mimeType);
    if (!etag.empty()) response.setHeader("ETag", etag);
    response.setHeader("Cache-Control", "public, max-age=3600");
    response.writeResponse(content.data(), content.size());
}

}  // namespace tq
