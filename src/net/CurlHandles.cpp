/*
 * Starts libcurl once per process behind a once flag and frees each owned handle with libcurl's
 * matching call.
 */
#include "net/CurlHandles.h"

#include <curl/curl.h>

#include <mutex>

namespace kova {

void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlEasyDeleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }

void CurlSlistDeleter::operator()(curl_slist* list) const { curl_slist_free_all(list); }

}  // namespace kova
