// One owner type per kind of libcurl handle, each an lx::CPtr.
#ifndef LX_CURL_PTR_H
#define LX_CURL_PTR_H

#include "CPtr.h"

#include <curl/curl.h>

#include <string>

namespace lx {

using CurlEasy = CPtr<CURL, curl_easy_cleanup>;
using CurlShare = CPtr<CURLSH, curl_share_cleanup>;
using CurlHeaders = CPtr<curl_slist, curl_slist_free_all>;

// Appends `line` to `headers`; false when out of memory (the list is kept).
inline bool appendCurlHeader(CurlHeaders& headers, const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    // curl_slist_append answers the list it was given, grown in place.
    (void)headers.release();
    headers.reset(grown);
    return true;
}

}  // namespace lx

#endif  // LX_CURL_PTR_H
