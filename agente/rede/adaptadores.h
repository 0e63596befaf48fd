// Listing the active network adapters from what the IP Helper API returns. The Win32 side
// (adaptadores_windows.cpp) only walks Windows' buffer into the plain records below; the buffer
// attempts, the filters and the decoding of socket addresses are here, so that they can be checked
// on records built by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "erro.h"
#include "plataforma.h"

namespace tessora {

/// Size of the first buffer handed to GetAdaptersAddresses.
inline constexpr uint32_t tamanhoBufferAdaptadores = 15000;
/// How many times the buffer is offered before giving up.
inline constexpr int tentativasAdaptadores = 3;
/// ERROR_BUFFER_OVERFLOW: the buffer was too small and the needed size was written back.
inline constexpr uint32_t codigoBufferPequeno = 111;

/// Address families of the socket addresses, with their Windows numbers.
inline constexpr uint16_t familiaIPv4 = 2;   // AF_INET
inline constexpr uint16_t familiaIPv6 = 23;  // AF_INET6

/// IfOperStatusUp; every other operational status drops the adapter.
inline constexpr uint32_t operStatusAtivo = 1;
/// Interface types that are never listed: the software loopback and tunnels.
inline constexpr uint32_t ifTypeLoopback = 24;
inline constexpr uint32_t ifTypeTunel = 131;

/// A SOCKET_ADDRESS as Windows gives it: the socket address and its length in bytes.
struct EnderecoSocketBruto {
  const uint8_t* lpSockaddr = nullptr;  ///< at least iSockaddrLength readable bytes, or null
  int32_t iSockaddrLength = 0;
};

/// The fields read of one IP_ADAPTER_ADDRESSES entry, with its two address chains in chain order.
/// Names are copied; the socket addresses point into the buffer they were read from.
struct AdaptadorBruto {
  std::optional<std::string> AdapterName;      ///< nothing when Windows gave a null pointer
  std::optional<std::u16string> FriendlyName;  ///< nothing when Windows gave a null pointer
  std::optional<std::u16string> DnsSuffix;     ///< nothing when Windows gave a null pointer
  uint32_t IfType = 0;
  uint32_t OperStatus = 0;
  std::vector<EnderecoSocketBruto> unicast;    ///< the FirstUnicastAddress chain
  std::vector<EnderecoSocketBruto> dnsServer;  ///< the FirstDnsServerAddress chain
};

/// The enumeration call as the listing sees it: GetAdaptersAddresses on the system, scripted in
/// tests.
class FonteAdaptadores {
 public:
  virtual ~FonteAdaptadores() = default;
  /// Calls GetAdaptersAddresses with a new zero-filled buffer of `tamanho` bytes and returns its
  /// Win32 result; on codigoBufferPequeno `tamanho` holds the size Windows asked for.
  virtual uint32_t chamar(uint32_t& tamanho) = 0;
  /// The entries of the buffer that the last call filled, in the order of Windows' chain.
  virtual std::vector<AdaptadorBruto> entradas() = 0;
  /// The error for a Win32 result other than success and overflow.
  virtual Erro erro(uint32_t codigo) = 0;
};

/// The address in a socket address: 4 bytes for AF_INET, 16 for AF_INET6 (28 bytes or more), and
/// nothing for anything shorter than 16 bytes or of another family.
std::optional<EnderecoIP> decodificarEnderecoSocket(const EnderecoSocketBruto& endereco);
/// Whether a 16-byte address is IPv4-mapped (::ffff:a.b.c.d).
bool ipv4Mapeado(const EnderecoIP& endereco);
/// The adapter of an entry, or nothing when it is down, the loopback or a tunnel.
std::optional<adaptador> adaptadorDe(const AdaptadorBruto& entrada);
/// The whole enumeration over a source: the buffer attempts, then the filters and decoding.
Resultado<std::vector<adaptador>> listarAdaptadoresDe(FonteAdaptadores& fonte);

}  // namespace tessora
