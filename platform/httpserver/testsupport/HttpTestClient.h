/*
 * Runs one blocking request per call on its own libcurl handle and gathers the outcome in one
 * struct. httpCall gives libcurl the addresses of the answer's body and header map, and the two
 * callbacks fill them while curl_easy_perform runs. Transfer failures come back as text, not as
 * exceptions.
 */
#pragma once
// Minimal blocking HTTP client over libcurl for the tests.

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace kxtest {

// After a failed transfer status stays 0, while body and headers may hold what arrived before the
// failure.
struct HttpAnswer {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string error;                           // libcurl error, empty on success
};

// libcurl may deliver a body in several pieces, hence the append; returning any other count would
// abort the transfer.
inline size_t collectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Receives one header line per call: "Content-Type: text/html\r\n" is stored as "content-type"
// with "text/html". Lines without a colon are skipped, and a repeated name keeps its last value,
// also across followed redirects.
inline size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * count;
}

// Sends method to url with body (sent when not empty or when sendEmptyBody) and extra headers
// ("Name: value"; "Name:" removes a default header).
inline HttpAnswer httpCall(const std::string& method, const std::string& url,
                           const std::string& body = std::string(),
                           const std::vector<std::string>& headers = {}, bool follow = false,
                           bool acceptGzip = false) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        answer.error = "curl_easy_init";
        return answer;
    }
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
        // libcurl keeps only the pointer, so body must live through the transfer; the explicit
        // size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // libcurl also unpacks the reply, so the body arrives decoded.
    if (acceptGzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        answer.error = curl_easy_strerror(rc);
    } else {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    }
    if (follow) {
        // The string belongs to the handle, so it is copied before the cleanup.
        char* last = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &last);
        if (last != nullptr) answer.headers["x-effective-url"] = last;
    }
    // The handle refers to this list during the transfer, so it is freed only afterwards.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

}  // namespace kxtest
