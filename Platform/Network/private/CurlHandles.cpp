#include "Platform/Network/private/CurlHandles.h"

#include <curl/curl.h>

namespace platform::detail {

void CurlEasyCleanup::operator()(void* easy) const noexcept { curl_easy_cleanup(static_cast<CURL*>(easy)); }

void CurlMultiCleanup::operator()(void* multi) const noexcept { curl_multi_cleanup(static_cast<CURLM*>(multi)); }

void CurlSlistFree::operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }

void CurlURLCleanup::operator()(Curl_URL* url) const noexcept { curl_url_cleanup(url); }

void CurlFree::operator()(char* text) const noexcept { curl_free(text); }

void appendHeaderLine(CurlHeaderList& list, const char* line) {
    // libcurl returns the head of the grown list, or null leaving the old list as it was.
    if (curl_slist* grown = curl_slist_append(list.get(), line)) {
        (void)list.release();
        list.reset(grown);
    }
}

}  // namespace platform::detail
