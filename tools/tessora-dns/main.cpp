// tessora-dns: the agent's DNS proxy, with its real cache and HTTPS client, run natively on this
// machine until SIGINT or SIGTERM, for measurements and manual tests.
//
//   tessora-dns --listen ADDR:PORT [--listen ADDR:PORT ...] --doh-url URL [--pin IPV4] [--ca FILE]
//               [--rede-dns HOST:PORT ...] [--sufixo-rede NAME ...] [--porta-sonda-portal PORT]
//
// --pin dials the URL's host at that IPv4 address without a name lookup, as the service dials its
// own hosts at ipServico; --ca trusts one more CA (PEM) besides the system's. --rede-dns and
// --sufixo-rede stand for what the service finds on the adapters: the home network's DNS servers,
// in order, and the adapters' DNS suffixes. --porta-sonda-portal moves the captive-portal probe's
// HTTP fetch off port 80 (tests). Log lines (the captive portal's) go to standard error.
#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cliente_https.h"
#include "dnsproxy.h"
#include "endereco.h"
#include "rede_casa.h"
#include "sistema.h"
#include "texto.h"

namespace {

constexpr const char* uso =
    "uso: tessora-dns --listen ENDERECO:PORTA [--listen ...] --doh-url URL [--pin IPV4] "
    "[--ca ARQUIVO] [--rede-dns HOST:PORTA ...] [--sufixo-rede NOME ...] "
    "[--porta-sonda-portal PORTA]\n";

struct Opcoes {
  std::vector<std::string> enderecos;
  std::string url;
  std::string pin;
  std::string ca;
  tessora::RedeLocal rede;
  std::optional<uint16_t> portaSondaPortal;
};

// The host of an "https://host[:port]/..." URL, brackets of an IPv6 literal removed.
std::optional<std::string> hostDaURL(const std::string& url) {
  const std::string esquema = "https://";
  if (url.compare(0, esquema.size(), esquema) != 0) return std::nullopt;
  const std::string autoridade =
      url.substr(esquema.size(), url.find_first_of("/?#", esquema.size()) - esquema.size());
  if (autoridade.empty() || autoridade.find('@') != std::string::npos) return std::nullopt;
  if (autoridade.front() == '[') {
    const size_t fecha = autoridade.find(']');
    if (fecha == std::string::npos || fecha == 1) return std::nullopt;
    return autoridade.substr(1, fecha - 1);
  }
  std::string host = autoridade.substr(0, autoridade.find(':'));
  if (host.empty()) return std::nullopt;
  return host;
}

// The options, or the message that explains what is wrong with them.
std::variant<Opcoes, std::string> lerOpcoes(int argc, char** argv) {
  Opcoes o;
  for (int i = 1; i < argc; ++i) {
    const std::string nome = argv[i];
    if (nome == "-h" || nome == "--help") return std::string();
    if (nome != "--listen" && nome != "--doh-url" && nome != "--pin" && nome != "--ca" &&
        nome != "--rede-dns" && nome != "--sufixo-rede" && nome != "--porta-sonda-portal") {
      return "opção desconhecida: " + nome;
    }
    if (i + 1 >= argc) return "falta o valor de " + nome;
    const std::string valor = argv[++i];
    if (nome == "--listen") {
      o.enderecos.push_back(valor);
    } else if (nome == "--rede-dns") {
      auto hp = tessora::separarHostPorta(valor);
      in_addr ip4{};
      in6_addr ip6{};
      if (!hp.ok() || (inet_pton(AF_INET, hp->host.c_str(), &ip4) != 1 &&
                       inet_pton(AF_INET6, hp->host.c_str(), &ip6) != 1)) {
        return "--rede-dns não é um endereço IP com porta: " + valor;
      }
      o.rede.servidores.push_back(valor);
    } else if (nome == "--porta-sonda-portal") {
      if (o.portaSondaPortal) return nome + " repetida";
      auto hp = tessora::separarHostPorta("h:" + valor);
      if (!hp.ok() || hp->porta == 0) return "--porta-sonda-portal não é uma porta: " + valor;
      o.portaSondaPortal = hp->porta;
    } else if (nome == "--sufixo-rede") {
      o.rede.sufixos.push_back(tessora::nomeNormalizado(valor));
    } else if ((nome == "--doh-url" ? o.url : nome == "--pin" ? o.pin : o.ca).empty()) {
      (nome == "--doh-url" ? o.url : nome == "--pin" ? o.pin : o.ca) = valor;
    } else {
      return nome + " repetida";
    }
  }
  if (o.enderecos.empty()) return std::string("falta --listen");
  if (o.url.empty()) return std::string("falta --doh-url");
  if (!hostDaURL(o.url)) return "URL inválida (esperava https://host[:porta]/caminho): " + o.url;
  in_addr ip{};
  if (!o.pin.empty() && inet_pton(AF_INET, o.pin.c_str(), &ip) != 1) {
    return "--pin não é um endereço IPv4: " + o.pin;
  }
  if (!o.ca.empty() && !tessora::arquivoExiste(o.ca))
    return "arquivo de CA não encontrado: " + o.ca;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto lidas = lerOpcoes(argc, argv);
  if (auto* erro = std::get_if<std::string>(&lidas)) {
    if (!erro->empty()) std::cerr << "tessora-dns: " << *erro << "\n";
    std::cerr << uso;
    return erro->empty() ? 0 : 2;
  }
  const Opcoes& o = std::get<Opcoes>(lidas);

  // The threads made below inherit this mask, so the two signals reach only sigwait.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  tessora::ConfigCliente config;
  if (!o.pin.empty()) {
    config.hostsFixados = {*hostDaURL(o.url)};
    config.ipFixo = o.pin;
  }
  config.arquivoCA = o.ca;
  auto cliente = tessora::novoClienteHTTP(config);
  auto proxy = tessora::NovoProxy([url = o.url] { return url; }, *cliente);
  proxy->definirRedeLocal(o.rede);
  if (o.portaSondaPortal) proxy->definirPortaSondaPortal(*o.portaSondaPortal);

  const tessora::Erro e = proxy->Ouvir(o.enderecos);
  const std::vector<std::string> abertos = proxy->enderecos();
  if (!e.ok()) std::cerr << "tessora-dns: " << e.texto() << "\n";
  if (abertos.empty()) return 1;
  for (const std::string& a : abertos)
    std::cout << "ouvindo em " << a << "\n";
  std::cout.flush();

  int sinal = 0;
  sigwait(&sinais, &sinal);
  proxy->Fechar();
  std::cout << "encerrando (" << (proxy->Saudavel() ? "saudável" : "não saudável") << ")\n";
  proxy.reset();
  cliente.reset();
  return 0;
}
