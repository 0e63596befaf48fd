// The owners of libcurl's handles and its one-time global set-up, shared by the agent's two
// clients: the pinned HTTPS client and the tray's status client.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tessora {

struct ApagarEasy {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
/// Owns an easy handle.
using Easy = std::unique_ptr<CURL, ApagarEasy>;

struct ApagarMulti {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
/// Owns a multi handle.
using Multi = std::unique_ptr<CURLM, ApagarMulti>;

struct ApagarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
/// Owns a list of texts (headers, name pins).
using ListaCurl = std::unique_ptr<curl_slist, ApagarLista>;

struct ApagarURL {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
/// Owns a parsed URL.
using URLCurl = std::unique_ptr<CURLU, ApagarURL>;

struct ApagarTextoCurl {
  void operator()(char* p) const { curl_free(p); }
};
/// Owns a text that curl allocated.
using TextoCurl = std::unique_ptr<char, ApagarTextoCurl>;

/// curl_global_init, once per process, before the first handle is made.
inline void iniciarCurlGlobal() {
  static std::once_flag feito;
  std::call_once(feito, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tessora
