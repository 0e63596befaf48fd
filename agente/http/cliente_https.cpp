// The HTTPS client: two libcurl multi handles per client, each driven by an engine thread of its
// own, so that many requests share a few HTTP/2 connections and no request costs a thread.
#include "cliente_https.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "cliente_https_plataforma.h"
#include "config.h"
#include "curl_posse.h"
#include "endereco.h"
#include "log.h"
#include "texto.h"

namespace tessora {
namespace {

// ---- Settings ------------------------------------------------------------------------------

// Engine threads of one client (each a multi handle with its own connections). The limits on
// connections below are the client's, shared out between its engines.
constexpr size_t motoresPorCliente = 2;
constexpr long maxConexoesOciosas = 16 / motoresPorCliente;
constexpr long idadeMaxOciosaSegundos = 90;
constexpr long keepAliveTCPSegundos = 30;
// h2 streams per connection on our side; the server's own limit still applies. More than a
// server allows before its settings arrive would be refused, and curl drops a connection that
// refuses a stream.
constexpr long maxFluxosPorConexao = 100;
// Past the streams of the open connections curl dials a new connection for every request, not
// one shared dial: a burst of 300 DoH queries made 200 TLS handshakes. Requests beyond the
// streams of 8 connections per host wait in curl's queue for a free stream instead.
constexpr long maxConexoesPorHost = 8 / motoresPorCliente;
// Easy handles kept for reuse after a burst, per engine; the rest are freed. Making one and
// freeing it costs about as much as a third of a request.
constexpr size_t maxEasyLivres = 64;
// What curl reads an answer into at a time, and the most it sends from at a time: DNS messages and
// the agent API's JSON are small, and a larger answer body only takes more rounds. The upload
// buffer is at curl's minimum.
constexpr long bufferRecepcao = 4096;
constexpr long bufferEnvio = 16384;
// The longest an idle engine sleeps: it wakes for a request, a ready socket or curl's own next
// timer, whichever comes first, so this is only a bound, not a period.
constexpr int esperaMaximaMs = 60 * 60 * 1000;
// An engine idle this long after a burst gives back what the burst left behind: the easy handles
// kept beyond a few, and the allocator's free memory. Once per burst, so it costs one wake-up.
constexpr auto esperaAntesDeAparar = std::chrono::seconds(2);
constexpr size_t easyLivresEmRepouso = 4;

// ---- curl's lists ---------------------------------------------------------------------------

void anexar(ListaCurl& lista, const std::string& item) {
  curl_slist* nova = curl_slist_append(lista.get(), item.c_str());
  if (nova == nullptr) throw std::bad_alloc();
  (void)lista.release();
  lista.reset(nova);
}

// ---- Status text ---------------------------------------------------------------------------

// HTTP/2 carries no reason phrase; the standard one stands in for it.
std::string_view fraseStatus(long codigo) {
  switch (codigo) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string_view semFimDeLinha(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool comecaSemCaixa(std::string_view s, std::string_view prefixo) {
  if (s.size() < prefixo.size()) return false;
  for (size_t i = 0; i < prefixo.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefixo[i]) return false;
  }
  return true;
}

bool cabecalhoValido(const std::string& nome, const std::string& valor) {
  if (nome.empty()) return false;
  for (char c : nome) {
    if (c <= ' ' || c == ':' || c == 0x7F) return false;
  }
  // A line break in a value would let it add headers of its own.
  return valor.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// ---- One request in flight -----------------------------------------------------------------

// The header list curl sends for a request's headers, shared by the requests that carry the same
// ones.
struct ListaCabecalhos {
  std::vector<std::pair<std::string, std::string>> origem;
  ListaCurl lista;
  bool codificacaoPropria = false;  // the caller named its own Accept-Encoding
};

// Pins that no transfer has yet carried into curl, as the list CURLOPT_RESOLVE takes.
struct ListaResolucoes {
  std::vector<std::string> entradas;
  ListaCurl lista;
};

class MotorCurl;

struct Transferencia {
  MotorCurl* motor = nullptr;
  PedidoHTTP pedido;
  ClienteHTTP::Concluir concluir;
  Easy easy;
  std::shared_ptr<const ListaCabecalhos> cabecalhos;
  std::shared_ptr<const ListaResolucoes> resolucoes;  // null when every pin is already in curl
  // The count of requests its engine holds; the request leaves it once answered and destroyed.
  std::atomic<size_t>* emCurso = nullptr;
  RespostaHTTP resposta;
  char erro[CURL_ERROR_SIZE] = {};
  // The status of the response whose headers are arriving, and whether it names a Location.
  long statusAtual = 0;
  bool temLocation = false;
  // The final response's headers are complete: a failure from here on is a failed body read.
  bool respostaRecebida = false;
  // Reading stopped on purpose (the body limit, or a body that is not read at all).
  bool leituraInterrompida = false;
  // A status line arrived: curl got past loading the pins into its name cache and connected.
  bool servidorRespondeu = false;
  // The connection curl put the request on (its ports, from CURLOPT_PREREQFUNCTION); 0 until the
  // request was put on one.
  int portaLocal = 0;
  int portaRemota = 0;
  int tentativas = 1;

  Transferencia() = default;
  Transferencia(const Transferencia&) = delete;
  Transferencia& operator=(const Transferencia&) = delete;
  ~Transferencia() {
    if (emCurso != nullptr) emCurso->fetch_sub(1, std::memory_order_relaxed);
  }
};

size_t aoCabecalhoSemFalha(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  const size_t total = tamanho * n;
  const std::string_view linha(dados, total);
  if (linha.starts_with("HTTP/")) {
    t->servidorRespondeu = true;
    t->statusAtual = 0;
    t->temLocation = false;
    t->respostaRecebida = false;
    std::string_view resto = semFimDeLinha(linha);
    const size_t espaco = resto.find(' ');
    resto = espaco == std::string_view::npos ? std::string_view() : resto.substr(espaco + 1);
    while (!resto.empty() && resto.front() == ' ')
      resto.remove_prefix(1);
    long codigo = 0;
    std::from_chars(resto.data(), resto.data() + resto.size(), codigo);
    t->statusAtual = codigo;
    std::string_view frase = resto.size() > 3 ? resto.substr(3) : std::string_view();
    while (!frase.empty() && frase.front() == ' ')
      frase.remove_prefix(1);
    while (!frase.empty() && frase.back() == ' ')
      frase.remove_suffix(1);
    if (frase.empty()) frase = fraseStatus(codigo);
    t->resposta.textoStatus = std::to_string(codigo);
    if (!frase.empty()) {
      t->resposta.textoStatus += ' ';
      t->resposta.textoStatus += frase;
    }
  } else if (semFimDeLinha(linha).empty()) {
    t->respostaRecebida = t->statusAtual >= 200;
  } else if (comecaSemCaixa(linha, "location:")) {
    t->temLocation = true;
  }
  return total;
}

// No exception may unwind through curl's C frames: it would leave the transfer half done inside
// curl. A failure here (out of memory) fails this transfer only.
size_t aoCabecalho(char* dados, size_t tamanho, size_t n, void* usuario) {
  try {
    return aoCabecalhoSemFalha(dados, tamanho, n, usuario);
  } catch (const std::exception&) {
    return 0;
  }
}

size_t aoCorpoSemFalha(char* dados, size_t tamanho, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  const size_t total = tamanho * n;
  std::string& corpo = t->resposta.corpo;
  if (t->pedido.corpoSo200 && t->statusAtual != 200) {
    t->leituraInterrompida = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const size_t limite = t->pedido.limiteCorpo;
  if (limite == 0 || total <= limite - corpo.size()) {
    corpo.append(dados, total);
    return total;
  }
  // Whatever lies past the limit is left unread: the stream is reset (h2) or the connection
  // dropped (HTTP/1.1), as closing an unread body does.
  corpo.append(dados, limite - corpo.size());
  t->leituraInterrompida = true;
  return CURL_WRITEFUNC_ERROR;
}

size_t aoCorpo(char* dados, size_t tamanho, size_t n, void* usuario) {
  try {
    return aoCorpoSemFalha(dados, tamanho, n, usuario);
  } catch (const std::exception&) {
    return CURL_WRITEFUNC_ERROR;
  }
}

// ---- The client ----------------------------------------------------------------------------

// One libcurl multi handle and the thread that drives it.
class MotorCurl {
 public:
  using Concluir = ClienteHTTP::Concluir;

  explicit MotorCurl(ConfigCliente config)
      : config_(std::move(config)),
        limiteEmCurso_(std::max<size_t>(1, config_.maxEmCurso / motoresPorCliente)) {
    iniciarCurlGlobal();
    multi_ = novoMulti();
    if (!multi_) throw std::bad_alloc();
    motor_ = std::thread([this] { rodarMotor(); });
  }

  ~MotorCurl() {
    {
      std::lock_guard trava(mu_);
      parar_ = true;
      // Under the lock: an engine that recovers from a fault replaces its multi handle.
      curl_multi_wakeup(multi_.get());
    }
    motor_.join();
    // Its connections close through fecharSoqueteCurl, which needs the engine's members.
    multi_.reset();
  }

  MotorCurl(const MotorCurl&) = delete;
  MotorCurl& operator=(const MotorCurl&) = delete;

  void enviar(PedidoHTTP pedido, Concluir concluir) {
    auto t = std::make_unique<Transferencia>();
    t->pedido = std::move(pedido);
    t->concluir = std::move(concluir);
    bool acordar = false;
    const char* recusa = nullptr;
    {
      std::lock_guard trava(mu_);
      // A request past the limit fails at once: it could only wait behind others for a silent
      // upstream, or in a queue that grows faster than it drains, while memory grows with it
      // and its client has long given up. Failing it now gives the DNS client its SERVFAIL.
      if (encerrado_) {
        recusa = "o cliente HTTP foi encerrado";
      } else if (emCurso_.load(std::memory_order_relaxed) >= limiteEmCurso_) {
        recusa = "o cliente HTTP está sobrecarregado";
      } else {
        t->emCurso = &emCurso_;
        emCurso_.fetch_add(1, std::memory_order_relaxed);
        // The engine empties the whole queue each time it wakes, so only the first request of
        // a batch needs to wake it; and the engine itself looks at the queue before it sleeps.
        acordar = fila_.empty() && std::this_thread::get_id() != motor_.get_id();
        fila_.push_back(std::move(t));
        if (acordar) curl_multi_wakeup(multi_.get());
      }
    }
    // t was moved only when the request was queued, and then recusa is null.
    if (recusa != nullptr) entregar(*t, Erro(recusa));  // NOLINT(bugprone-use-after-move)
  }

  // The engine shuts its connections down before it starts any request handed over after this.
  void descartarConexoes() {
    std::lock_guard trava(mu_);
    descartar_ = true;
    if (std::this_thread::get_id() != motor_.get_id()) curl_multi_wakeup(multi_.get());
  }

 private:
  // The engine thread: start queued requests, drive the transfers, hand finished ones back.
  // A multi handle with the client's settings, or null when curl cannot make one.
  static Multi novoMulti() {
    Multi m(curl_multi_init());
    if (!m) return m;
    curl_multi_setopt(m.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(m.get(), CURLMOPT_MAXCONNECTS, maxConexoesOciosas);
    curl_multi_setopt(m.get(), CURLMOPT_MAX_HOST_CONNECTIONS, maxConexoesPorHost);
    curl_multi_setopt(m.get(), CURLMOPT_MAX_CONCURRENT_STREAMS, maxFluxosPorConexao);
    return m;
  }

  void rodarMotor() {
    std::vector<std::unique_ptr<Transferencia>> novas;
    // A fault inside the loop must not retire the engine: half of all requests are dealt to it.
    while (true) {
      try {
        rodarLaco(novas);
        break;
      } catch (const std::exception& e) {
        recuperar(novas, e.what());
      }
    }
    encerrar(std::move(novas));
  }

  // Returns when the engine is asked to stop.
  void rodarLaco(std::vector<std::unique_ptr<Transferencia>>& novas) {
    while (true) {
      bool descartar = false;
      {
        std::lock_guard trava(mu_);
        novas.swap(fila_);
        descartar = std::exchange(descartar_, false);
        if (parar_) return;
      }
      if (descartar) {
        // One turn of curl first: the transfers on those connections read the end and fail (and
        // are sent again when they may be), and the connections leave curl's pool before the new
        // requests look for one. An idle connection is found dead when curl next considers it.
        for (const auto& [portas, s] : conexoes_) {
          if (soqueteComPortas(s, portas.first, portas.second)) desligarSoquete(s);
        }
        int rodando = 0;
        curl_multi_perform(multi_.get(), &rodando);
        colherConcluidas();
      }
      for (auto& t : novas)
        iniciar(std::move(t));
      novas.clear();
      int rodando = 0;
      curl_multi_perform(multi_.get(), &rodando);
      colherConcluidas();
      if (config_.aoGirarMotor) config_.aoGirarMotor();
      bool maisNaFila = false;
      {
        std::lock_guard trava(mu_);
        maisNaFila = !fila_.empty() || descartar_;
      }
      if (maisNaFila) continue;
      // Asleep until a request is handed over (curl_multi_wakeup), a socket is ready, or curl's
      // own next timer is due, which curl_multi_poll takes when it is sooner than this.
      curl_multi_poll(multi_.get(), nullptr, 0, esperaAteAparar(), nullptr);
    }
  }

  // Milliseconds to sleep at most: until it is time to give memory back after a burst, or long.
  int esperaAteAparar() {
    const auto agora = std::chrono::steady_clock::now();
    if (!ativas_.empty()) {
      ociosoDesde_.reset();
      aparado_ = false;
      return esperaMaximaMs;
    }
    if (aparado_) return esperaMaximaMs;
    if (!ociosoDesde_) ociosoDesde_ = agora;
    const auto falta = *ociosoDesde_ + esperaAntesDeAparar - agora;
    if (falta > std::chrono::steady_clock::duration::zero()) {
      return static_cast<int>(
                 std::chrono::duration_cast<std::chrono::milliseconds>(falta).count()) +
             1;
    }
    if (livres_.size() > easyLivresEmRepouso) livres_.resize(easyLivresEmRepouso);
    devolverMemoriaLivre();
    aparado_ = true;
    return esperaMaximaMs;
  }

  // After a fault in the loop: the requests in curl's hands fail, the engine starts over with a
  // new multi handle (its connections and name cache made anew, the pins given again), and the
  // requests not yet started go on there.
  void recuperar(std::vector<std::unique_ptr<Transferencia>>& novas, const char* motivo) noexcept {
    try {
      logar(std::string("cliente HTTP: motor reiniciado após uma falha: ") + motivo);
    } catch (const std::exception&) {
      // The log is no reason to stop recovering.
    }
    try {
      {
        std::lock_guard trava(mu_);
        for (auto& t : fila_)
          if (t) novas.push_back(std::move(t));
        fila_.clear();
        fila_.swap(novas);
      }
      const Erro falhou("falha interna do cliente HTTP");
      for (auto& [easy, t] : ativas_) {
        curl_multi_remove_handle(multi_.get(), easy);
        entregar(*t, falhou);
      }
      ativas_.clear();
      livres_.clear();
      ultimosCabecalhos_.reset();
      resolucoesConfirmadas_.clear();
      resolucoesPendentes_.clear();
      listaPendentes_.reset();
      ultimaURL_.clear();
      if (auto novo = novoMulti()) {
        std::lock_guard trava(mu_);
        multi_.swap(novo);
        // The old handle (now in `novo`) closes its connections as it goes.
      }
    } catch (const std::exception&) {
      // Out of memory again: the next turn tries once more.
    }
    // A fault that repeats on every turn must not spin a core.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void encerrar(std::vector<std::unique_ptr<Transferencia>> pendentes) {
    {
      std::lock_guard trava(mu_);
      encerrado_ = true;
      for (auto& t : fila_)
        pendentes.push_back(std::move(t));
      fila_.clear();
    }
    const Erro encerrado("o cliente HTTP foi encerrado");
    for (auto& [easy, t] : ativas_) {
      curl_multi_remove_handle(multi_.get(), easy);
      entregar(*t, encerrado);
    }
    ativas_.clear();
    for (auto& t : pendentes) {
      if (t) entregar(*t, encerrado);
    }
  }

  static void entregar(Transferencia& t, Resultado<RespostaHTTP> resultado) {
    try {
      t.concluir(std::move(resultado));
    } catch (const std::exception&) {
      // One caller's failure must not take the other requests down with the engine.
    }
  }

  void iniciar(std::unique_ptr<Transferencia> t) {
    try {
      if (Erro e = prepararResolucoes(*t); !e.ok()) {
        entregar(*t, e);
        return;
      }
      if (Erro e = prepararCabecalhos(*t); !e.ok()) {
        entregar(*t, e);
        return;
      }
      t->easy = pegarEasy();
      if (!t->easy) {
        entregar(*t, Erro("curl_easy_init falhou"));
        return;
      }
      configurar(*t);
      CURL* easy = t->easy.get();
      if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
        entregar(*t, Erro("curl_multi_add_handle falhou"));
        return;
      }
      ativas_.emplace(easy, std::move(t));
    } catch (const std::exception& e) {
      if (t) entregar(*t, Erro(std::string("falha ao preparar o pedido: ") + e.what()));
    }
  }

  // DNS queries all carry the same headers: the list made for the last request is used again when
  // the next one carries the same, instead of being checked, formatted and copied anew.
  Erro prepararCabecalhos(Transferencia& t) {
    if (ultimosCabecalhos_ && ultimosCabecalhos_->origem == t.pedido.cabecalhos) {
      t.cabecalhos = ultimosCabecalhos_;
      return Erro();
    }
    auto c = std::make_shared<ListaCabecalhos>();
    bool temAccept = false;
    bool temTipo = false;
    for (const auto& [nome, valor] : t.pedido.cabecalhos) {
      if (!cabecalhoValido(nome, valor)) return Erro("cabeçalho HTTP inválido: " + nome);
      temAccept |= iguaisSemCaixa(nome, "Accept");
      temTipo |= iguaisSemCaixa(nome, "Content-Type");
      c->codificacaoPropria |= iguaisSemCaixa(nome, "Accept-Encoding");
      // "Name;" is curl's way of sending a header with an empty value.
      std::string linha = nome;
      linha += valor.empty() ? ";" : ": ";
      linha += valor;
      anexar(c->lista, linha);
    }
    // Only what the caller asked for: none of curl's own defaults for these.
    if (!temAccept) anexar(c->lista, "Accept:");
    if (!temTipo) anexar(c->lista, "Content-Type:");
    anexar(c->lista, "Expect:");
    c->origem = t.pedido.cabecalhos;
    t.cabecalhos = c;
    ultimosCabecalhos_ = std::move(c);
    return Erro();
  }

  // Pins go into the multi handle's name cache, where curl keeps entries given this way for
  // good. Both names at the usual ports and at this URL's port are there before the first
  // request, so a redirect between them is pinned as well. A pin counts as given only once a
  // transfer that carried it has reached a server: until then every request carries it, since a
  // request can fail before curl loads it (a refused header, an allocation), and an engine whose
  // pins were lost would look the service's names up through the system resolver, that is through
  // the DNS proxy that forwards through this very client.
  Erro prepararResolucoes(Transferencia& t) {
    const std::string& url = t.pedido.url;
    if (url != ultimaURL_) {
      if (Erro e = calcularResolucoes(url); !e.ok()) return e;
    }
    if (!resolucoesPendentes_.empty() && !listaPendentes_) {
      auto l = std::make_shared<ListaResolucoes>();
      for (const std::string& entrada : resolucoesPendentes_)
        anexar(l->lista, entrada);
      l->entradas = resolucoesPendentes_;
      listaPendentes_ = std::move(l);
    }
    t.resolucoes = listaPendentes_;
    return Erro();
  }

  Erro calcularResolucoes(const std::string& url) {
    URLCurl u(curl_url());
    if (!u) throw std::bad_alloc();
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
      return Erro("URL inválida");
    }
    char* h = nullptr;
    char* p = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &h, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) != CURLUE_OK) {
      curl_free(h);
      return Erro("URL inválida");
    }
    TextoCurl host(h);
    TextoCurl porta(p);
    auto discagem = discarServico(std::string(host.get()) + ":" + porta.get(), config_);
    if (!discagem.ok()) return discagem.erro();

    std::vector<std::string> nomes = config_.hostsFixados;
    if (discagem->fixado) nomes.emplace_back(host.get());
    for (const std::string& nome : nomes) {
      for (std::string_view pt :
           {std::string_view(porta.get()), std::string_view("443"), std::string_view("80")}) {
        std::string entrada = nome + ":" + std::string(pt) + ":" + config_.ipFixo;
        if (resolucoesConfirmadas_.contains(entrada)) continue;
        if (std::find(resolucoesPendentes_.begin(), resolucoesPendentes_.end(), entrada) !=
            resolucoesPendentes_.end())
          continue;
        resolucoesPendentes_.push_back(std::move(entrada));
        listaPendentes_.reset();
      }
    }
    ultimaURL_ = url;
    return Erro();
  }

  // A transfer that got a status line had its pins loaded by curl before it connected.
  void confirmarResolucoes(const Transferencia& t) {
    if (!t.resolucoes || !t.servidorRespondeu) return;
    for (const std::string& entrada : t.resolucoes->entradas) {
      auto it = std::find(resolucoesPendentes_.begin(), resolucoesPendentes_.end(), entrada);
      if (it == resolucoesPendentes_.end()) continue;
      resolucoesConfirmadas_.insert(entrada);
      resolucoesPendentes_.erase(it);
      listaPendentes_.reset();
    }
  }

  Easy pegarEasy() {
    if (!livres_.empty()) {
      Easy e = std::move(livres_.back());
      livres_.pop_back();
      return e;
    }
    Easy e(curl_easy_init());
    if (e) configurarFixo(e.get());
    return e;
  }

  void devolverEasy(Easy e) {
    if (livres_.size() < maxEasyLivres) livres_.push_back(std::move(e));
  }

  // What every request shares, set once per easy handle.
  void configurarFixo(CURL* e) {
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Never a proxy, whatever the environment names.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // TLS or nothing: a DNS query or a PIN never travels in the clear.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, config_.soHTTPS ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
    // curl has one limit for TCP and TLS together: the TLS handshake's 6 s, the longer of the
    // two, so that no handshake the TLS limit admits fails (a dead address fails at 6 s, not 5).
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(config_.limiteConexao.count()));
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, abrirSoqueteCurl);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, fecharSoqueteCurl);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, aoPedirCurl);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, keepAliveTCPSegundos);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, keepAliveTCPSegundos);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, idadeMaxOciosaSegundos);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Wait for the h2 connection being set up rather than opening one per request.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    // Redirects are not followed: the online service never sends one, and following one would
    // carry the request, the PIN or the bearer token with it, to wherever it points.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config_.arquivoCA.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, config_.arquivoCA.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, opcoesTLSPlataforma());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, aoCabecalho);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, aoCorpo);
    // Every request in flight holds both buffers, and an idle handle keeps them: curl's defaults
    // (16 kB in, 64 kB out) made 256 DNS queries in flight cost 25 MB.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, bufferRecepcao);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, bufferEnvio);
  }

  // What each request sets anew (a reused handle still holds the previous request's values).
  void configurar(Transferencia& t) {
    CURL* e = t.easy.get();
    t.motor = this;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, t.pedido.url.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t.pedido.corpo.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.pedido.corpo.data());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.cabecalhos->lista.get());
    curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolucoes ? t.resolucoes->lista.get() : nullptr);
    // A caller that names its own encodings reads the body as it came.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING,
                     t.cabecalhos->codificacaoPropria ? nullptr : "gzip");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.erro);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    const auto limite = t.pedido.limite.count() > 0 ? t.pedido.limite : config_.limiteTotal;
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 0L);
  }

  // ---- Connections ----
  //
  // libcurl 7.88 keeps an HTTP/2 connection on which a transfer timed out in its pool, and goes on
  // putting new transfers on it; it offers no way to close one connection. So the engine makes
  // curl's sockets itself, learns from CURLOPT_PREREQFUNCTION the ports of the connection each
  // transfer is put on, and retires a connection by shutting its socket down: curl then fails
  // the transfers on it at once and drops it, and an idle one is found dead before reuse.

  static curl_socket_t abrirSoqueteCurl(void* usuario, curlsocktype, curl_sockaddr* e) {
    auto* m = static_cast<MotorCurl*>(usuario);
    const curl_socket_t s = abrirSoquete(e->family, e->socktype, e->protocol);
    if (s == CURL_SOCKET_BAD) return s;
    try {
      m->soquetes_.insert(s);
    } catch (const std::exception&) {
      fecharSoquete(s);
      return CURL_SOCKET_BAD;
    }
    return s;
  }

  // curl closes a socket that never connected without telling: soquetes_ may hold such a stale
  // handle until the number comes back. conexoes_ holds only sockets seen connected, and each is
  // checked by its ports before it is shut down.
  static int fecharSoqueteCurl(void* usuario, curl_socket_t s) {
    auto* m = static_cast<MotorCurl*>(usuario);
    m->soquetes_.erase(s);
    std::erase_if(m->conexoes_, [s](const auto& c) { return c.second == s; });
    return fecharSoquete(s);
  }

  // The socket of the connection a transfer was put on, or CURL_SOCKET_BAD.
  curl_socket_t soqueteDe(const Transferencia& t) {
    if (t.portaLocal == 0) return CURL_SOCKET_BAD;
    const std::pair portas{t.portaLocal, t.portaRemota};
    if (auto it = conexoes_.find(portas); it != conexoes_.end()) {
      if (soqueteComPortas(it->second, t.portaLocal, t.portaRemota)) return it->second;
      conexoes_.erase(it);
    }
    for (curl_socket_t s : soquetes_) {
      if (soqueteComPortas(s, t.portaLocal, t.portaRemota)) {
        conexoes_[portas] = s;
        return s;
      }
    }
    return CURL_SOCKET_BAD;
  }

  // Called by curl as it puts a transfer on a connection (a new one or one in the pool): the
  // connection is learned, with system calls only the first time.
  static int aoPedirCurl(void* usuario, char*, char*, int portaRemota, int portaLocal) {
    auto* t = static_cast<Transferencia*>(usuario);
    t->portaLocal = portaLocal;
    t->portaRemota = portaRemota;
    try {
      std::ignore = t->motor->soqueteDe(*t);
    } catch (const std::exception&) {
      // Learned when it is needed, then.
    }
    return CURL_PREREQFUNC_OK;
  }

  void retirarConexao(const Transferencia& t) {
    const curl_socket_t s = soqueteDe(t);
    if (s != CURL_SOCKET_BAD) desligarSoquete(s);
  }

  // A failure that another attempt may mend: no answer in time (a new connection), or the
  // connection broke under the request (curl dropped it, so any other will do).
  static bool podeRepetir(const Transferencia& t, CURLcode codigo) {
    if (!t.pedido.repetirUmaVez || t.tentativas > 1) return false;
    switch (codigo) {
      case CURLE_OPERATION_TIMEDOUT:
        return true;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return t.portaLocal != 0;
      default:
        return false;
    }
  }

  // Sends a request once more with the same easy handle; false when curl refuses it.
  bool repetir(std::unique_ptr<Transferencia>& t, CURLcode codigo) {
    CURL* easy = t->easy.get();
    t->tentativas = 2;
    t->resposta = RespostaHTTP();
    t->erro[0] = '\0';
    t->statusAtual = 0;
    t->temLocation = false;
    t->respostaRecebida = false;
    t->leituraInterrompida = false;
    t->portaLocal = 0;
    t->portaRemota = 0;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, codigo == CURLE_OPERATION_TIMEDOUT ? 1L : 0L);
    if (t->pedido.limiteRepeticao.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(t->pedido.limiteRepeticao.count()));
    }
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) return false;
    ativas_.emplace(easy, std::move(t));
    return true;
  }

  void colherConcluidas() {
    int restantes = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &restantes)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode codigo = msg->data.result;
      auto it = ativas_.find(easy);
      if (it == ativas_.end()) continue;
      std::unique_ptr<Transferencia> t = std::move(it->second);
      ativas_.erase(it);
      curl_multi_remove_handle(multi_.get(), easy);
      // Out of the map, the request is answered here whatever fails on the way.
      Resultado<RespostaHTTP> resultado = Erro("falha interna do cliente HTTP");
      try {
        if (codigo == CURLE_OPERATION_TIMEDOUT) retirarConexao(*t);
        if (podeRepetir(*t, codigo)) {
          confirmarResolucoes(*t);
          if (repetir(t, codigo)) continue;
        }
        resultado = resultadoDe(*t, codigo);
        confirmarResolucoes(*t);
        // The handle goes back to the pool before the caller runs, which may send again.
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
        devolverEasy(std::move(t->easy));
      } catch (const std::exception&) {
        // The caller still gets its answer or the error above.
      }
      entregar(*t, std::move(resultado));
    }
  }

  static Resultado<RespostaHTTP> resultadoDe(Transferencia& t, CURLcode codigo) {
    CURL* e = t.easy.get();
    const bool completa =
        codigo == CURLE_OK || (codigo == CURLE_WRITE_ERROR && t.leituraInterrompida);
    const bool comResposta = completa || (t.respostaRecebida && codigo != CURLE_TOO_MANY_REDIRECTS);
    if (!comResposta) return Erro(textoErro(t, codigo));
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400 && t.temLocation) {
      return Erro("redirecionamento recusado: " + t.resposta.textoStatus);
    }
    RespostaHTTP r = std::move(t.resposta);
    r.status = static_cast<int>(status);
    long versao = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &versao);
    r.versaoHTTP = versao == CURL_HTTP_VERSION_2_0 ? 2 : versao == CURL_HTTP_VERSION_1_0 ? 10 : 11;
    r.tentativas = t.tentativas;
    if (!completa) r.erroLeitura = Erro(textoErro(t, codigo));
    return r;
  }

  static std::string textoErro(const Transferencia& t, CURLcode codigo) {
    return t.erro[0] != '\0' ? std::string(t.erro) : std::string(curl_easy_strerror(codigo));
  }

  const ConfigCliente config_;
  // Engine thread only (and the destructor, after it): curl's sockets, declared before multi_ so
  // that they outlive it. soquetes_ holds every socket curl had us make and has not closed through
  // us; conexoes_ the connected ones learned so far, by their local and remote ports.
  std::set<curl_socket_t> soquetes_;
  std::map<std::pair<int, int>, curl_socket_t> conexoes_;
  Multi multi_;

  const size_t limiteEmCurso_;
  std::atomic<size_t> emCurso_{0};  // requests queued or in curl's hands

  std::mutex mu_;  // guards fila_, parar_, encerrado_, and multi_ against its replacement
  std::vector<std::unique_ptr<Transferencia>> fila_;
  bool parar_ = false;
  bool encerrado_ = false;
  bool descartar_ = false;  // descartarConexoes was called: the next turn shuts them down

  // Engine thread only.
  std::unordered_map<CURL*, std::unique_ptr<Transferencia>> ativas_;
  std::vector<Easy> livres_;
  std::set<std::string> resolucoesConfirmadas_;   // pins curl holds for good
  std::vector<std::string> resolucoesPendentes_;  // pins no transfer has yet carried to a server
  std::shared_ptr<const ListaResolucoes> listaPendentes_;  // made from resolucoesPendentes_
  std::string ultimaURL_;  // the URL whose pins are among the two above
  std::optional<std::chrono::steady_clock::time_point> ociosoDesde_;  // no transfer since then
  bool aparado_ = true;  // memory given back since the last transfer
  std::shared_ptr<const ListaCabecalhos> ultimosCabecalhos_;

  std::thread motor_;
};

// Requests are dealt to the engines in turn. An engine thread runs on one core at a time, and
// curl's work per request (about 40 us) is most of what a forwarded DNS query costs; with two, a
// burst of misses spreads over both cores of a small machine. Each engine keeps its own
// connections.
class ClienteCurl final : public ClienteHTTP {
 public:
  explicit ClienteCurl(const ConfigCliente& config) : soHTTPS_(config.soHTTPS) {
    for (auto& m : motores_)
      m = std::make_unique<MotorCurl>(config);
  }

  void enviar(PedidoHTTP pedido, Concluir concluir) override {
    if (soHTTPS_ && !comecaSemCaixa(pedido.url, "https://")) {
      concluir(Erro("só https: " + pedido.url.substr(0, pedido.url.find(':'))));
      return;
    }
    const size_t i = proximo_.fetch_add(1, std::memory_order_relaxed) % motores_.size();
    motores_[i]->enviar(std::move(pedido), std::move(concluir));
  }

  void descartarConexoes() override {
    for (auto& m : motores_)
      m->descartarConexoes();
  }

 private:
  const bool soHTTPS_;
  std::array<std::unique_ptr<MotorCurl>, motoresPorCliente> motores_;
  std::atomic<size_t> proximo_{0};
};

}  // namespace

Resultado<Discagem> discarServico(std::string_view endereco, const ConfigCliente& config) {
  Resultado<HostPorta> partes = separarHostPorta(endereco);
  if (!partes.ok()) return partes.erro();
  for (const std::string& fixado : config.hostsFixados) {
    if (iguaisSemCaixa(partes->host, fixado)) {
      return Discagem{juntarHostPorta(config.ipFixo, partes->porta), true};
    }
  }
  return Discagem{std::string(endereco), false};
}

Resultado<RespostaHTTP> ClienteHTTP::enviarEEsperar(PedidoHTTP pedido) {
  auto promessa = std::make_shared<std::promise<Resultado<RespostaHTTP>>>();
  auto futuro = promessa->get_future();
  enviar(std::move(pedido),
         [promessa](Resultado<RespostaHTTP> r) { promessa->set_value(std::move(r)); });
  return futuro.get();
}

std::unique_ptr<ClienteHTTP> novoClienteHTTP(const ConfigCliente& config) {
  return std::make_unique<ClienteCurl>(config);
}

ClienteHTTP& clienteAPI() {
  // Lives as long as the process: requests may still be in flight while it exits.
  static ClienteHTTP* const cliente =
      novoClienteHTTP(ConfigCliente{{std::string(hostDNS), std::string(hostAPI)},
                                    std::string(ipServico),
                                    {},
                                    std::chrono::milliseconds(6000),
                                    std::chrono::milliseconds(8000)})
          .release();
  return *cliente;
}

}  // namespace tessora
