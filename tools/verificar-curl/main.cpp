// verificar-curl: one HTTPS GET through the cross-built libcurl, reporting what was negotiated, so
// a build that lost Schannel, HTTP/2 or gzip shows at once.
//
//   verificar-curl [--ca FILE] [--resolve HOST:PORT:ADDRESS]... [--corpo FILE] [--verbose] URL
//
// Prints "biblioteca:", "http:", "status:", "content-encoding:" and "corpo:" lines; exits 0 when
// the exchange completed (whatever its status), 1 when it failed, 2 on a bad command line.
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Opcoes {
  std::string url;
  std::string ca;
  std::vector<std::string> resolver;
  std::string corpo;
  bool detalhes = false;
};

struct FecharCurl {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct FecharLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Curl = std::unique_ptr<CURL, FecharCurl>;
using Lista = std::unique_ptr<curl_slist, FecharLista>;

// Global initialisation paired with its cleanup for the program's lifetime.
class CurlGlobal {
 public:
  CurlGlobal() : codigo_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  ~CurlGlobal() {
    if (codigo_ == CURLE_OK) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  CURLcode codigo() const { return codigo_; }

 private:
  CURLcode codigo_;
};

bool lerOpcoes(int argc, char** argv, Opcoes& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool temValor = i + 1 < argc;
    if (a == "--ca" && temValor) {
      o.ca = argv[++i];
    } else if (a == "--resolve" && temValor) {
      o.resolver.emplace_back(argv[++i]);
    } else if (a == "--corpo" && temValor) {
      o.corpo = argv[++i];
    } else if (a == "--verbose") {
      o.detalhes = true;
    } else if (!a.starts_with("--") && o.url.empty()) {
      o.url = a;
    } else {
      return false;
    }
  }
  return !o.url.empty();
}

size_t guardar(char* dados, size_t tamanho, size_t n, void* destino) {
  static_cast<std::string*>(destino)->append(dados, tamanho * n);
  return tamanho * n;
}

const char* nomeVersao(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0:
      return "1.0";
    case CURL_HTTP_VERSION_1_1:
      return "1.1";
    case CURL_HTTP_VERSION_2_0:
      return "2";
    case CURL_HTTP_VERSION_3:
      return "3";
    default:
      return "?";
  }
}

void imprimirBiblioteca() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  std::printf("biblioteca: libcurl %s, %s, nghttp2 %s, zlib %s, http2 %s\n", v->version,
              v->ssl_version ? v->ssl_version : "-", v->nghttp2_version ? v->nghttp2_version : "-",
              v->libz_version ? v->libz_version : "-",
              (v->features & CURL_VERSION_HTTP2) ? "sim" : "nao");
}

// Sets one option; a refused option is reported by name.
template <class T>
bool definir(CURL* h, CURLoption opcao, const char* nome, T valor) {
  CURLcode c = curl_easy_setopt(h, opcao, valor);
  if (c != CURLE_OK) std::fprintf(stderr, "%s: %s\n", nome, curl_easy_strerror(c));
  return c == CURLE_OK;
}

int buscar(const Opcoes& o) {
  CurlGlobal global;
  if (global.codigo() != CURLE_OK) {
    std::fprintf(stderr, "curl_global_init: %s\n", curl_easy_strerror(global.codigo()));
    return 1;
  }
  imprimirBiblioteca();

  Curl h(curl_easy_init());
  if (!h) {
    std::fprintf(stderr, "curl_easy_init failed\n");
    return 1;
  }
  Lista resolver;
  for (const std::string& r : o.resolver) {
    curl_slist* nova = curl_slist_append(resolver.get(), r.c_str());
    if (nova == nullptr) {
      std::fprintf(stderr, "curl_slist_append failed\n");
      return 1;
    }
    static_cast<void>(resolver.release());
    resolver.reset(nova);
  }

  std::string corpo;
  char erro[CURL_ERROR_SIZE] = "";
  CURL* e = h.get();
  bool ok = definir(e, CURLOPT_URL, "CURLOPT_URL", o.url.c_str()) &&
            definir(e, CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", erro) &&
            definir(e, CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION",
                    static_cast<long>(CURL_HTTP_VERSION_2TLS)) &&
            definir(e, CURLOPT_ACCEPT_ENCODING, "CURLOPT_ACCEPT_ENCODING", "gzip") &&
            // The environment's proxy settings would otherwise apply.
            definir(e, CURLOPT_PROXY, "CURLOPT_PROXY", "") &&
            definir(e, CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", 20000L) &&
            definir(e, CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", guardar) &&
            definir(e, CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", static_cast<void*>(&corpo)) &&
            (o.ca.empty() || definir(e, CURLOPT_CAINFO, "CURLOPT_CAINFO", o.ca.c_str())) &&
            (!resolver || definir(e, CURLOPT_RESOLVE, "CURLOPT_RESOLVE", resolver.get())) &&
            definir(e, CURLOPT_VERBOSE, "CURLOPT_VERBOSE", o.detalhes ? 1L : 0L);
  if (!ok) return 1;

  CURLcode c = curl_easy_perform(e);
  if (c != CURLE_OK) {
    std::fprintf(stderr, "falhou: %s%s%s\n", curl_easy_strerror(c), erro[0] ? ": " : "", erro);
    return 1;
  }

  long versao = 0;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &versao);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_header* codificacao = nullptr;
  bool temCodificacao =
      curl_easy_header(e, "Content-Encoding", 0, CURLH_HEADER, -1, &codificacao) == CURLHE_OK;
  std::printf("http: %s\nstatus: %ld\ncontent-encoding: %s\ncorpo: %zu bytes\n", nomeVersao(versao),
              status, temCodificacao ? codificacao->value : "-", corpo.size());

  if (!o.corpo.empty()) {
    std::ofstream f(o.corpo, std::ios::binary | std::ios::trunc);
    f.write(corpo.data(), static_cast<std::streamsize>(corpo.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "could not write %s\n", o.corpo.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Opcoes o;
    if (!lerOpcoes(argc, argv, o)) {
      std::fprintf(stderr,
                   "usage: verificar-curl [--ca FILE] [--resolve HOST:PORT:ADDRESS]... "
                   "[--corpo FILE] [--verbose] URL\n");
      return 2;
    }
    return buscar(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "verificar-curl: %s\n", e.what());
    return 1;
  }
}
