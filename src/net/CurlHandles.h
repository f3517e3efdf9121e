// Owning handles for libcurl, shared by the network clients: the easy handle
// and the string list, each freed by its destructor, and the one-time global
// start-up. Declared without libcurl's header, which stays in the .cpp files.
// Thread-safe: CurlGlobalInit may be called from any thread, any number of
// times.
#pragma once

#include <memory>

// libcurl's own declarations of these names (curl/curl.h).
typedef void CURL;
struct curl_slist;

namespace kova {

// curl_global_init, once per process.
void CurlGlobalInit();

struct CurlEasyDeleter {
  void operator()(CURL* handle) const;
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const;
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

}  // namespace kova
