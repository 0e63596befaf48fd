// The Win32 side of the adapter list: GetAdaptersAddresses, and the walk of the buffer it fills
// into plain records. The Windows structures are read here and nowhere else.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32.h"

// iphlpapi.h needs the socket headers above it.
#include <iphlpapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adaptadores.h"

namespace tessora {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

template <class Cadeia>
std::vector<EnderecoSocketBruto> cadeia(const Cadeia* primeiro) {
  std::vector<EnderecoSocketBruto> lista;
  for (const Cadeia* c = primeiro; c != nullptr; c = c->Next) {
    lista.push_back({reinterpret_cast<const uint8_t*>(c->Address.lpSockaddr),
                     static_cast<int32_t>(c->Address.iSockaddrLength)});
  }
  return lista;
}

// A wide string of Windows' buffer, or nothing for a null pointer.
std::optional<std::u16string> texto16(const wchar_t* w) {
  if (w == nullptr) return std::nullopt;
  std::u16string t;
  for (const wchar_t* c = w; *c != L'\0'; ++c) {
    t.push_back(static_cast<char16_t>(*c));
  }
  return t;
}

class FonteWindows final : public FonteAdaptadores {
 public:
  uint32_t chamar(uint32_t& tamanho) override {
    // Words of 8 bytes keep the entries aligned as Windows expects; the buffer starts zeroed.
    buffer_.assign((static_cast<size_t>(tamanho) + 7) / 8, 0);
    ULONG t = tamanho;
    const ULONG codigo =
        GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer_.data()), &t);
    tamanho = t;
    return codigo;
  }

  std::vector<AdaptadorBruto> entradas() override {
    std::vector<AdaptadorBruto> lista;
    if (buffer_.empty()) return lista;
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer_.data()); a != nullptr;
         a = a->Next) {
      AdaptadorBruto b;
      if (a->AdapterName != nullptr) b.AdapterName = std::string(a->AdapterName);
      b.FriendlyName = texto16(a->FriendlyName);
      b.DnsSuffix = texto16(a->DnsSuffix);
      b.IfType = a->IfType;
      b.OperStatus = static_cast<uint32_t>(a->OperStatus);
      b.unicast = cadeia(a->FirstUnicastAddress);
      b.dnsServer = cadeia(a->FirstDnsServerAddress);
      lista.push_back(std::move(b));
    }
    return lista;
  }

  Erro erro(uint32_t codigo) override { return win32::erroWin32("GetAdaptersAddresses", codigo); }

 private:
  std::vector<uint64_t> buffer_;
};

class AdaptadoresSistema final : public ListaAdaptadores {
 public:
  Resultado<std::vector<adaptador>> listarAdaptadores() override {
    // Each call has its own buffer, so overlapping passes never share one.
    FonteWindows fonte;
    return listarAdaptadoresDe(fonte);
  }
};

}  // namespace

ListaAdaptadores& adaptadoresSistema() {
  static AdaptadoresSistema sistema;
  return sistema;
}

}  // namespace tessora
