#include "standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessora::teste {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using Relogio = std::chrono::steady_clock;

constexpr auto limitePronto = std::chrono::seconds(20);
constexpr auto limiteParar = std::chrono::seconds(5);

std::string pastaStandIn() {
  return std::string(TESSORA_BINARIOS) + "/standin";
}
std::string fonteStandIn() {
  return std::string(TESSORA_FONTE) + "/tools/standin";
}

[[noreturn]] void falhar(const std::string& msg) {
  throw std::runtime_error("standin: " + msg);
}

std::string erroSistema(const char* oque) {
  return std::string(oque) + ": " + std::strerror(errno);
}

std::string lerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class AcoesSpawn {
 public:
  AcoesSpawn() { posix_spawn_file_actions_init(&a_); }
  ~AcoesSpawn() { posix_spawn_file_actions_destroy(&a_); }
  AcoesSpawn(const AcoesSpawn&) = delete;
  AcoesSpawn& operator=(const AcoesSpawn&) = delete;
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

pid_t iniciar(const std::vector<std::string>& argumentos, AcoesSpawn& acoes) {
  std::vector<char*> argv;
  for (const auto& a : argumentos)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], acoes.get(), nullptr, argv.data(), environ);
  if (r != 0) falhar("não consegui executar " + argumentos[0] + ": " + std::strerror(r));
  return pid;
}

/// Waits for the process to end; true when it did within the limit.
bool esperarFim(pid_t pid, Relogio::duration limite, int* situacao = nullptr) {
  const auto fim = Relogio::now() + limite;
  for (;;) {
    int s = 0;
    const pid_t r = waitpid(pid, &s, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (situacao) *situacao = s;
      return true;
    }
    if (Relogio::now() >= fim) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void fecharFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string base64(std::string_view bytes) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16 |
                                         static_cast<uint8_t>(bytes[i + 1]) << 8 |
                                         static_cast<uint8_t>(bytes[i + 2]));
    for (int k = 18; k >= 0; k -= 6)
      s += abc[(n >> k) & 63];
  }
  if (const size_t resto = bytes.size() - i; resto > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) << 16);
    if (resto == 2) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1]) << 8);
    s += abc[(n >> 18) & 63];
    s += abc[(n >> 12) & 63];
    s += resto == 2 ? abc[(n >> 6) & 63] : '=';
    s += '=';
  }
  return s;
}

std::string deBase64(std::string_view texto) {
  std::string s;
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : texto) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (v < 0) continue;  // '=' and anything else carries no bits
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      s += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return s;
}

std::string codificarURL(std::string_view texto) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string s;
  for (const char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      s += c;
    } else {
      s += '%';
      s += hex[b >> 4];
      s += hex[b & 15];
    }
  }
  return s;
}

Json cabecalhosJSON(const Cabecalhos& cabecalhos) {
  Json lista = Json::array();
  for (const auto& [nome, valor] : cabecalhos)
    lista.push_back({nome, valor});
  return lista;
}

int contador(const Json& j, const char* nome) {
  return j.value(nome, 0);
}

}  // namespace

const std::string* PedidoGravado::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (n == nome) return &v;
  }
  return nullptr;
}

const std::string& pastaCertificados() {
  static std::once_flag feito;
  static const std::string pasta = pastaStandIn() + "/ca";
  std::call_once(feito, [] {
    AcoesSpawn acoes;
    const pid_t pid = iniciar({"bash", fonteStandIn() + "/ca.sh", pasta}, acoes);
    int situacao = 0;
    if (!esperarFim(pid, std::chrono::seconds(120), &situacao)) {
      kill(pid, SIGKILL);
      esperarFim(pid, limiteParar);
      falhar("ca.sh não terminou");
    }
    if (!WIFEXITED(situacao) || WEXITSTATUS(situacao) != 0) falhar("ca.sh falhou em " + pasta);
  });
  return pasta;
}

StandIn::StandIn(OpcoesStandIn opcoes) : opcoes_(std::move(opcoes)) {
  const std::string& ca = pastaCertificados();
  const char* nome = opcoes_.certificado == Certificado::bom ? "servidor" : "errado";
  static std::atomic<int> sequencia{0};
  arquivoRegistro_ = pastaStandIn() + "/standin-" + std::to_string(getpid()) + "-" +
                     std::to_string(++sequencia) + ".log";

  int entrada[2];
  int saida[2];
  if (pipe2(entrada, O_CLOEXEC) != 0) falhar(erroSistema("pipe"));
  if (pipe2(saida, O_CLOEXEC) != 0) {
    ::close(entrada[0]);
    ::close(entrada[1]);
    falhar(erroSistema("pipe"));
  }
  entrada_ = entrada[1];
  saida_ = saida[0];
  {
    AcoesSpawn acoes;
    posix_spawn_file_actions_adddup2(acoes.get(), entrada[0], 0);
    posix_spawn_file_actions_adddup2(acoes.get(), saida[1], 1);
    posix_spawn_file_actions_addopen(acoes.get(), 2, arquivoRegistro_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    try {
      pid_ = iniciar({"node", fonteStandIn() + "/standin.js", "--cert", ca + "/" + nome + ".pem",
                      "--chave", ca + "/" + nome + ".key", "--endereco", opcoes_.endereco,
                      "--porta", "0", "--controle", "0", "--vigiar-entrada"},
                     acoes);
    } catch (...) {
      ::close(entrada[0]);
      ::close(saida[1]);
      parar();
      throw;
    }
  }
  ::close(entrada[0]);
  ::close(saida[1]);

  try {
    esperarPronto();
  } catch (...) {
    parar();
    std::error_code ignorado;
    std::filesystem::remove(arquivoRegistro_, ignorado);
    throw;
  }
}

void StandIn::esperarPronto() {
  // The ready line is the only thing the process ever writes to its standard output.
  std::string linha;
  const auto fim = Relogio::now() + limitePronto;
  while (linha.find('\n') == std::string::npos) {
    const auto resta = std::chrono::duration_cast<milliseconds>(fim - Relogio::now()).count();
    pollfd p{saida_, POLLIN, 0};
    const int r = resta > 0 ? ::poll(&p, 1, static_cast<int>(resta)) : 0;
    if (r < 0 && errno == EINTR) continue;
    std::array<char, 256> buf{};
    const ssize_t n = r > 0 ? ::read(saida_, buf.data(), buf.size()) : 0;
    if (n <= 0) {
      falhar((r == 0 ? "não ficou pronto a tempo:\n" : "terminou antes de ficar pronto:\n") +
             lerArquivo(arquivoRegistro_));
    }
    linha.append(buf.data(), static_cast<size_t>(n));
  }
  const Json pronto = Json::parse(linha, nullptr, false);
  if (!pronto.is_object() || !pronto.contains("https") || !pronto.contains("controle")) {
    falhar("linha de pronto inesperada: " + linha);
  }
  portaHTTPS_ = pronto["https"].get<int>();
  portaControle_ = pronto["controle"].get<int>();
}

StandIn::~StandIn() {
  parar();
  std::error_code ignorado;
  std::filesystem::remove(arquivoRegistro_, ignorado);
}

void StandIn::parar() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!esperarFim(pid_, limiteParar)) {
      kill(pid_, SIGKILL);
      esperarFim(pid_, limiteParar);
    }
    pid_ = -1;
  }
  fecharFd(entrada_);
  fecharFd(saida_);
}

std::string StandIn::arquivoCA() const {
  return pastaCertificados() + "/ca.pem";
}

std::string StandIn::url(std::string_view host, std::string_view caminho) const {
  return "https://" + std::string(host) + ":" + std::to_string(portaHTTPS_) + std::string(caminho);
}

std::string StandIn::registro() const {
  return lerArquivo(arquivoRegistro_);
}

std::pair<int, std::string> StandIn::controle(std::string_view metodo, std::string_view caminho,
                                              std::string_view corpo) const {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) falhar(erroSistema("socket"));
  struct Fechar {
    int fd;
    ~Fechar() { ::close(fd); }
  } fechar{s};
  const timeval limite{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(portaControle_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    falhar(erroSistema("conexão ao porto de controle"));
  }
  std::string pedido = std::string(metodo) + " " + std::string(caminho) +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: " +
                       std::to_string(corpo.size()) + "\r\n\r\n" + std::string(corpo);
  for (size_t enviado = 0; enviado < pedido.size();) {
    const ssize_t n = ::send(s, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
    if (n <= 0) falhar(erroSistema("envio ao porto de controle"));
    enviado += static_cast<size_t>(n);
  }
  std::string resposta;
  std::array<char, 16384> buf{};
  for (;;) {
    const ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) falhar(erroSistema("leitura do porto de controle"));
    if (n == 0) break;
    resposta.append(buf.data(), static_cast<size_t>(n));
  }
  // "HTTP/1.1 204 No Content\r\n...\r\n\r\nbody"; the server closes after the body.
  const size_t espaco = resposta.find(' ');
  const size_t fimCabecalho = resposta.find("\r\n\r\n");
  if (espaco == std::string::npos || fimCabecalho == std::string::npos) {
    falhar("resposta inválida do porto de controle: " + resposta);
  }
  return {std::atoi(resposta.c_str() + espaco + 1), resposta.substr(fimCabecalho + 4)};
}

void StandIn::exigir(int esperado, const std::pair<int, std::string>& resposta,
                     std::string_view oque) const {
  if (resposta.first != esperado) {
    falhar(std::string(oque) + ": status " + std::to_string(resposta.first) + " " +
           resposta.second);
  }
}

std::vector<PedidoGravado> StandIn::pedidos(std::string_view prefixo) const {
  const auto r = controle("GET", "/pedidos?prefixo=" + codificarURL(prefixo));
  exigir(200, r, "GET /pedidos");
  const Json lista = Json::parse(r.second, nullptr, false);
  if (!lista.is_array()) falhar("GET /pedidos: " + r.second);
  std::vector<PedidoGravado> saida;
  for (const auto& j : lista) {
    PedidoGravado p;
    p.metodo = j.at("metodo").get<std::string>();
    p.caminho = j.at("caminho").get<std::string>();
    p.url = j.at("url").get<std::string>();
    p.versao = j.at("versao").get<std::string>();
    p.sni = j.at("sni").get<std::string>();
    p.autoridade = j.at("autoridade").get<std::string>();
    p.conexao = j.at("conexao").get<int>();
    for (const auto& par : j.at("cabecalhos")) {
      p.cabecalhos.emplace_back(par.at(0).get<std::string>(), par.at(1).get<std::string>());
    }
    p.corpo = deBase64(j.at("corpo").get<std::string>());
    saida.push_back(std::move(p));
  }
  return saida;
}

void StandIn::limpar() {
  exigir(204, controle("POST", "/reiniciar"), "POST /reiniciar");
}

void StandIn::roteiro(std::string_view caminho, const RespostaRoteiro& resposta) {
  const Json j = {
      {"caminho", caminho},
      {"status", resposta.status},
      {"cabecalhos", cabecalhosJSON(resposta.cabecalhos)},
      {"corpoBase64", base64(resposta.corpo)},
      {"atrasoMs", resposta.atrasoMs},
      {"atrasoCorpoMs", resposta.atrasoCorpoMs},
      {"gzip", resposta.gzip},
      {"derrubar", resposta.derrubar},
  };
  exigir(204, controle("POST", "/roteiro", j.dump()), "POST /roteiro");
}

void StandIn::falhaDoH(const FalhaDoH& falha) {
  const Json j = {
      {"status", falha.status},     {"corpo", falha.corpo},       {"tamanho", falha.tamanho},
      {"atrasoMs", falha.atrasoMs}, {"derrubar", falha.derrubar}, {"gzip", falha.gzip},
      {"vezes", falha.vezes},
  };
  exigir(204, controle("PUT", "/doh", j.dump()), "PUT /doh");
}

void StandIn::semFalhaDoH() {
  exigir(204, controle("DELETE", "/doh"), "DELETE /doh");
}

Contadores StandIn::contadores() const {
  const auto r = controle("GET", "/contadores");
  exigir(200, r, "GET /contadores");
  const Json j = Json::parse(r.second, nullptr, false);
  if (!j.is_object()) falhar("GET /contadores: " + r.second);
  return {contador(j, "tcp"),    contador(j, "conexoes"),  contador(j, "h2"),
          contador(j, "http1"),  contador(j, "falhasTLS"), contador(j, "pedidos"),
          contador(j, "abertas")};
}

void StandIn::fecharConexoes() {
  exigir(204, controle("POST", "/conexoes/fechar"), "POST /conexoes/fechar");
}

}  // namespace tessora::teste
