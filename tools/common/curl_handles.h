// One owner per kind of libcurl handle, for the tools and their tests.
#ifndef LX_TOOLS_CURL_HANDLES_H
#define LX_TOOLS_CURL_HANDLES_H

#include <curl/curl.h>

#include <memory>

namespace lx_tools {

struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlSlistFree>;

// Appends `line` to `headers`; false when out of memory (the list is kept).
inline bool AppendCurlHeader(CurlHeaders& headers, const char* line) {
  curl_slist* grown = curl_slist_append(headers.get(), line);
  if (grown == nullptr) return false;
  (void)headers.release();
  headers.reset(grown);
  return true;
}

}  // namespace lx_tools

#endif
