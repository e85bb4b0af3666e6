#pragma once
// Private: owners of libcurl's handles, each freed by its own call on every path. The header
// keeps curl's headers out of the files that include it: an easy or multi handle is a void* in
// libcurl's C interface, a URL handle is its struct Curl_URL.
#include <memory>

struct curl_slist;
struct Curl_URL;

namespace platform::detail {

struct CurlEasyCleanup {
    void operator()(void* easy) const noexcept;  // curl_easy_cleanup (leaves a multi it is in)
};
struct CurlMultiCleanup {
    void operator()(void* multi) const noexcept;  // curl_multi_cleanup
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const noexcept;  // curl_slist_free_all
};
struct CurlURLCleanup {
    void operator()(Curl_URL* url) const noexcept;  // curl_url_cleanup
};
struct CurlFree {
    void operator()(char* text) const noexcept;  // curl_free
};

using CurlEasyHandle = std::unique_ptr<void, CurlEasyCleanup>;
using CurlMultiHandle = std::unique_ptr<void, CurlMultiCleanup>;
using CurlHeaderList = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlURLHandle = std::unique_ptr<Curl_URL, CurlURLCleanup>;
using CurlText = std::unique_ptr<char, CurlFree>;

// Appends one line; the list is unchanged when libcurl cannot add it (its own list is kept).
void appendHeaderLine(CurlHeaderList& list, const char* line);

}  // namespace platform::detail
