// The static checks' reads: the NRPT keys of the registry, the hosts file and the TCP table.
#include <winsock2.h>

#include "win32.h"

// iphlpapi.h needs the socket headers above it.
#include <iphlpapi.h>
#include <windns.h>

#include <vector>

#include "sistema.h"
#include "verificacoes.h"

namespace tessora {

namespace {

using win32::estreito;
using win32::Handle;
using win32::HandleChave;
using win32::largo;

// The group policy's rules and the ones written by the local configuration (netsh, PowerShell, a
// VPN client): the DNS client obeys both.
constexpr const wchar_t* locaisNRPT[] = {
    L"SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient\\DnsPolicyConfig",
    L"SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DnsPolicyConfig",
};

std::vector<std::string> textosDe(const std::vector<wchar_t>& dados, DWORD tipo) {
  std::vector<std::string> saida;
  if (tipo != REG_SZ && tipo != REG_EXPAND_SZ && tipo != REG_MULTI_SZ) return saida;
  size_t inicio = 0;
  for (size_t i = 0; i <= dados.size(); ++i) {
    if (i == dados.size() || dados[i] == L'\0') {
      if (i > inicio) saida.push_back(estreito(std::wstring_view(&dados[inicio], i - inicio)));
      inicio = i + 1;
      if (tipo != REG_MULTI_SZ) break;
    }
  }
  return saida;
}

// Every text of a value; a list of servers in one REG_SZ is split at ';', ',' and spaces.
std::vector<std::string> lerTextos(HKEY chave, const wchar_t* nome) {
  DWORD tipo = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(chave, nome, nullptr, &tipo, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes == 0) {
    return {};
  }
  std::vector<wchar_t> dados(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(chave, nome, nullptr, &tipo, reinterpret_cast<BYTE*>(dados.data()),
                       &bytes) != ERROR_SUCCESS) {
    return {};
  }
  dados.resize(bytes / sizeof(wchar_t));
  return textosDe(dados, tipo);
}

std::vector<std::string> separarServidores(const std::vector<std::string>& textos) {
  std::vector<std::string> saida;
  for (const auto& t : textos) {
    std::string atual;
    for (const char c : t + ";") {
      if (c == ';' || c == ',' || c == ' ') {
        if (!atual.empty()) saida.push_back(atual);
        atual.clear();
      } else {
        atual += c;
      }
    }
  }
  return saida;
}

// Whether a value names where the rule's names go: the plain DNS servers, DirectAccess's, or an
// encrypted resolver's (the DoH values).
bool valorDeServidor(std::wstring_view nome) {
  std::wstring minusculo(nome);
  for (auto& c : minusculo)
    c = static_cast<wchar_t>(towlower(c));
  return minusculo == L"genericdnsservers" || minusculo == L"directaccessdnsservers" ||
         minusculo.find(L"doh") != std::wstring::npos;
}

void lerRegras(const wchar_t* caminho, std::vector<RegraNRPT>& regras) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, caminho, 0, KEY_READ, &h) != ERROR_SUCCESS) return;
  const HandleChave base(h);
  for (DWORD i = 0;; ++i) {
    wchar_t nomeRegra[256];
    DWORD tamanho = static_cast<DWORD>(std::size(nomeRegra));
    const LSTATUS r =
        RegEnumKeyExW(base.get(), i, nomeRegra, &tamanho, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    HKEY hr = nullptr;
    if (RegOpenKeyExW(base.get(), nomeRegra, 0, KEY_READ, &hr) != ERROR_SUCCESS) continue;
    const HandleChave chave(hr);
    RegraNRPT regra;
    regra.espacos = lerTextos(chave.get(), L"Name");
    for (DWORD k = 0;; ++k) {
      wchar_t nomeValor[256];
      DWORD tamanhoValor = static_cast<DWORD>(std::size(nomeValor));
      const LSTATUS rv = RegEnumValueW(chave.get(), k, nomeValor, &tamanhoValor, nullptr, nullptr,
                                       nullptr, nullptr);
      if (rv == ERROR_NO_MORE_ITEMS) break;
      if (rv != ERROR_SUCCESS || !valorDeServidor({nomeValor, tamanhoValor})) continue;
      for (auto& s : separarServidores(lerTextos(chave.get(), nomeValor)))
        regra.servidores.push_back(std::move(s));
    }
    regras.push_back(std::move(regra));
  }
}

std::string imagemDe(DWORD pid) {
  const Handle processo(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!processo.valido()) return "";
  wchar_t caminho[MAX_PATH * 2];
  DWORD tamanho = static_cast<DWORD>(std::size(caminho));
  if (!QueryFullProcessImageNameW(processo.get(), 0, caminho, &tamanho)) return "";
  std::wstring_view v(caminho, tamanho);
  if (const size_t barra = v.find_last_of(L"\\/"); barra != std::wstring_view::npos) {
    v.remove_prefix(barra + 1);
  }
  return estreito(v);
}

class VerificacoesWindows final : public FonteVerificacoes {
 public:
  std::vector<RegraNRPT> regrasNRPT() override {
    std::vector<RegraNRPT> regras;
    for (const wchar_t* caminho : locaisNRPT)
      lerRegras(caminho, regras);
    return regras;
  }

  std::optional<std::string> arquivoHosts() override {
    std::string raiz = variavelAmbiente("SystemRoot");
    if (raiz.empty()) raiz = "C:\\Windows";
    auto texto = lerArquivo(raiz + "\\System32\\drivers\\etc\\hosts");
    if (!texto.ok()) return std::nullopt;
    return std::move(texto.valor());
  }

  std::optional<DonoPorta> donoPorta(uint16_t porta) override {
    ULONG tamanho = 0;
    std::vector<unsigned char> tabela;
    DWORD r = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the call that sizes it and the one that fills it.
    for (int tentativa = 0; tentativa < 3 && r == ERROR_INSUFFICIENT_BUFFER; ++tentativa) {
      tabela.resize(tamanho == 0 ? sizeof(MIB_TCPTABLE_OWNER_PID) : tamanho);
      tamanho = static_cast<ULONG>(tabela.size());
      r = GetExtendedTcpTable(tabela.data(), &tamanho, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER,
                              0);
    }
    if (r != NO_ERROR) return std::nullopt;
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(tabela.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& linha = t->table[i];
      if (ntohs(static_cast<u_short>(linha.dwLocalPort)) != porta) continue;
      const uint32_t endereco = ntohl(linha.dwLocalAddr);
      if (endereco != 0x7F000001u && endereco != 0) continue;
      return DonoPorta{linha.dwOwningPid, imagemDe(linha.dwOwningPid)};
    }
    return std::nullopt;
  }

  uint32_t pidProprio() override { return GetCurrentProcessId(); }
};

class ResolvedorWindows final : public ResolvedorSistema {
 public:
  void consultar(const std::string& nome) override {
    PDNS_RECORD registros = nullptr;
    // Past the DNS client's cache (and the hosts file): each probe must reach a server.
    const DNS_STATUS r =
        DnsQuery_W(largo(nome).c_str(), DNS_TYPE_A,
                   DNS_QUERY_BYPASS_CACHE | DNS_QUERY_NO_HOSTS_FILE, nullptr, &registros, nullptr);
    if (r == ERROR_SUCCESS && registros != nullptr) DnsRecordListFree(registros, DnsFreeRecordList);
  }
};

}  // namespace

ResolvedorSistema& resolvedorSistema() {
  static ResolvedorWindows resolvedor;
  return resolvedor;
}

FonteVerificacoes& verificacoesSistema() {
  static VerificacoesWindows fonte;
  return fonte;
}

}  // namespace tessora
