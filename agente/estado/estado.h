// The agent's persisted state: the account link and the adapters' original DNS servers, kept in
// "estado.json" in the data folder, with one in-memory copy per process.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "erro.h"

namespace tessora {

/// The persisted state. Empty fields are left out of the file.
struct Estado {
  std::string Token;        ///< "token": the agent's bearer token; not empty means linked
  std::string DnsID;        ///< "dnsId": the account's DNS identifier (stored only)
  std::string DohURL;       ///< "dohUrl": the account's DNS-over-HTTPS URL; empty means the default
  std::string Nome;         ///< "nome": the computer's name as sent when linking
  std::string Dono;         ///< "dono": the account holder's name
  std::string VinculadoEm;  ///< "vinculadoEm": when it was linked, RFC 3339 (stored only)
  /// "originais": adapter GUID -> its IPv4 DNS servers before the agent first changed it, as read
  /// from the registry; empty means DHCP.
  std::map<std::string, std::string> Originais;

  /// DohURL, or the default DNS-over-HTTPS URL when it is empty.
  std::string URLDoH() const;
  /// Whether a token is stored.
  bool Vinculado() const;

  bool operator==(const Estado&) const = default;
};

/// The file's bytes for a state: two-space indentation, fields in declared order, empty ones left
/// out, "originais" sorted by key, "<", ">" and "&" escaped; exactly "{}" for an empty state.
std::string codificarEstado(const Estado& estado);
/// Decodes a file leniently into `estado`: unknown keys ignored, keys matched without letter case
/// (the last matching member counts), a member of the wrong type or null empties its field, a
/// field without a member keeps its value, entries of "originais" are added to the map (a
/// non-text entry with an empty value); a file that is not a valid JSON object changes nothing.
void decodificarEstado(std::string_view conteudo, Estado& estado);

/// The path of the state file in the data folder.
std::string arqEstado();

/// How a state file is written: the bytes to the temporary path, then renamed over the file.
using GravarEstado = std::function<Erro(const std::string& temporario, const std::string& destino,
                                        std::string_view conteudo)>;

/// A state file and its in-memory copy. Two plain locks, neither re-entrant: one guards the
/// in-memory copy and is held only for memory work (a read, a change, its encoding), so a reader
/// never waits on the disk; the other keeps changes and their file writes one at a time and in
/// order. Nothing else is taken while either is held.
class ArmazemEstado {
 public:
  /// `arquivo` gives the state file's path (arqEstado for the process's own state); `gravar`
  /// writes it (gravarArquivoDuravel).
  explicit ArmazemEstado(std::function<std::string()> arquivo = arqEstado,
                         GravarEstado gravar = nullptr);

  /// Loads the file into memory; a missing, unreadable or malformed file is not an error.
  void CarregarEstado();
  /// A private copy of the in-memory state.
  Estado LerEstado() const;
  /// The in-memory state's URLDoH(), without copying the rest (the DNS proxy asks it per query).
  std::string URLDoH() const;
  /// Applies `mudanca` to the in-memory state and rewrites the whole file through "<file>.tmp"
  /// and an atomic rename; returns the failing step's error. Readers see the change as soon as it
  /// is applied, while the file is still being written; it stays in memory even when writing
  /// fails. `mudanca` runs under the lock, so it must not call CarregarEstado, LerEstado, URLDoH
  /// or AlterarEstado (that would deadlock).
  Erro AlterarEstado(const std::function<void(Estado&)>& mudanca);

 private:
  std::function<std::string()> arquivo_;
  GravarEstado gravar_;
  std::mutex muEscrita_;         // changes and their writes, one at a time
  mutable std::mutex muEstado_;  // estadoAtual_; never held across file work
  Estado estadoAtual_;
};

/// The process's one state.
ArmazemEstado& estadoProcesso();

}  // namespace tessora
