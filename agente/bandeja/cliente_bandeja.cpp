// clienteBandeja: the tray's own HTTP client for the panel's status address, on libcurl's easy
// interface. Plain HTTP to the loopback panel only, never through a proxy, with one overall limit.
#include <algorithm>
#include <memory>
#include <string>

#include "bandeja.h"
#include "curl_posse.h"

namespace tessora {

namespace {

// The status answer is a few hundred bytes; a body beyond this is cut here and decoded as far as
// it goes, so a misbehaving listener on the panel's port cannot fill the tray's memory.
constexpr size_t limiteCorpo = size_t{64} * 1024;

size_t aoCorpo(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* corpo = static_cast<std::string*>(usuario);
  const size_t total = tamanho * n;
  if (corpo->size() < limiteCorpo)
    corpo->append(dados, std::min(total, limiteCorpo - corpo->size()));
  return total;
}

class ClienteBandejaCurl final : public ClienteStatusBandeja {
 public:
  ClienteBandejaCurl(std::string url, std::chrono::milliseconds limite)
      : url_(std::move(url)), limite_(limite) {
    iniciarCurlGlobal();
  }

  std::optional<std::string> obterStatus() override {
    // A new handle per poll: nothing is kept between polls 20 seconds apart.
    const Easy e(curl_easy_init());
    if (!e) return std::nullopt;
    std::string corpo;
    CURL* h = e.get();
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limite_.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, aoCorpo);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
    if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
    return corpo;
  }

 private:
  std::string url_;
  std::chrono::milliseconds limite_;
};

}  // namespace

std::unique_ptr<ClienteStatusBandeja> novoClienteBandeja(std::string url,
                                                         std::chrono::milliseconds limite) {
  return std::make_unique<ClienteBandejaCurl>(std::move(url), limite);
}

}  // namespace tessora
