#pragma once
// Request handlers: one per server worker, each with its route handlers and routing tree, and the
// static file index they share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "httpserver/HttpRequest.h"
#include "httpserver/RouteHandler.h"

namespace tq {

// Files of indexed folders, by namespace (the folder's last name) and relative path. Loading happens
// before serving; once setLoadCompleted was called the index is read by any number of threads.
class StaticFileIndex {
public:
    class FileInfo {
    public:
        // Reads the file into content; false with errorText when it cannot be read.
        bool getContent(std::vector<char>& content, std::string& errorText) const;
        const std::string& getPath() const { return mPath; }
        const std::string& getMimeType() const { return mMime; }
        const std::string& getETag() const { return mETag; }

    private:
        friend class StaticFileIndex;
        std::string mPath;  // file on disk
        std::string mMime;  // Content-Type of the answer
        std::string mETag;  // size and modification time
    };

    // Indexes every regular file under folder (recursively); false when the folder cannot be read.
    bool loadIndexedFolder(const std::string& folder);
    void setLoadCompleted() { mCompleted = true; }
    bool isLoadCompleted() const { return mCompleted; }
    // Null when the namespace does not hold the file.
    const FileInfo* getFileInfo(const std::string& nameSpace, const std::vector<std::string>& segments) const;

private:
    std::map<std::string, std::map<std::string, FileInfo>> mFiles;  // namespace -> relative path -> file
    bool mCompleted = false;                                        // loading finished
};

// Answers request with the file that producer gives: status 200, type mimeType, ETag etag; 304 when
// the client holds that ETag; request error 14 when producer fails.
void ServeFileContent(HttpRequest& request,
                      const std::function<bool(std::vector<char>&, std::string&)>& producer,
                      const std::string& mimeType, const std::string& etag);

class RequestHandlerInterface {
public:
    RequestHandlerInterface(const std::string& name, const kx::kxCancelInterfaceReadOnly& cancel);
    virtual ~RequestHandlerInterface();
    RequestHandlerInterface(const RequestHandlerInterface&) = delete;
    RequestHandlerInterface& operator=(const RequestHandlerInterface&) = delete;

    // Loads the static files; true when the handler can serve.
    bool loadConfiguration();
    bool isConfigured() const { return mConfigured; }

    // Takes ownership and gives the route handler this request handler.
    void addRouteHandler(RouteHandlerInterface* handler);
    // Builds the routing tree of every registered route; false on two routes with one pattern and
    // method.
    bool buildRoutingTree();

    // Runs the route that matches the request's path (method mismatches are the route's to refuse);
    // false when no route matches.
    bool dispatch(HttpRequest& request);

    // Replaces the error page placeholders ("%error%", ...) by the values of map (absent: empty).
    static void CustomizeHtmlErrorPageTpl(std::string& page,
                                          const std::map<std::string, std::string>& values);

    const std::string& getName() const { return mName; }
    const kx::kxCancelInterfaceReadOnly& getCancelInterface() const { return mCancel; }
    HttpRequest::ReusableContext& getReusableContext() { return mContext; }
    const std::shared_ptr<StaticFileIndex>& getStaticFileIndexShared() const { return mStaticFiles; }

    virtual bool isThreadIdLogged() const = 0;
    virtual bool setupRouteHandlers() = 0;
    virtual std::string getNotFoundPage() = 0;
    virtual std::string getServiceName() = 0;
    virtual std::string getErrorPage(int kind, const std::map<std::string, std::string>& values) = 0;
    virtual bool loadStaticFiles() = 0;
    // Whether the handler serves HTML pages, wants CORS headers, and accepts requests while stopping.
    virtual bool servesHtml() const = 0;
    virtual bool allowsCors() const = 0;
    virtual bool servesWhileStopping() const = 0;

protected:
    std::string mName;                              // version name of the API
    const kx::kxCancelInterfaceReadOnly& mCancel;   // the run's stop interface
    std::shared_ptr<StaticFileIndex> mStaticFiles;  // shared by the copies of a handler
    bool mConfigured = false;                       // loadConfiguration succeeded

private:
    struct Node;
    std::vector<std::unique_ptr<RouteHandlerInterface>> mRouteHandlers;  // owned route handlers
    std::unique_ptr<Node> mTree;                                         // routing tree, null until built
    HttpRequest::ReusableContext mContext;                               // reused by this worker's requests
};

}  // namespace tq
