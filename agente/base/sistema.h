// General facilities of the operating system that the portable code needs: the environment and
// files. Paths are UTF-8 text; the platform files convert them.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "erro.h"

namespace tessora {

/// The value of an environment variable, or empty text when it is unset.
std::string variavelAmbiente(const char* nome);

/// The local time of a moment.
std::tm horaLocal(std::time_t momento);

/// A UTF-8 path as the platform's path type.
std::filesystem::path caminhoDe(std::string_view utf8);

/// Creates a folder with all missing parents (permission bits 0700 where the platform has them).
Erro criarPastas(const std::string& pasta);
/// Reads a whole file.
Resultado<std::string> lerArquivo(const std::string& caminho);
/// The size of a file, or nothing when it does not exist or cannot be examined.
std::optional<uint64_t> tamanhoArquivo(const std::string& caminho);
/// Whether a file exists; false also when it cannot be examined.
bool arquivoExiste(const std::string& caminho);
/// Renames a file over another, replacing it.
Erro renomearSubstituindo(const std::string& de, const std::string& para);
/// Deletes a file.
Erro apagarArquivo(const std::string& caminho);

/// Writes `conteudo` to `temporario` (created or truncated, permission bits 0600), flushes it to
/// the disk, and renames it over `destino` atomically, so that `destino` always holds either its
/// old content or the new one, whole, even across a crash or a power cut.
Erro gravarArquivoDuravel(const std::string& temporario, const std::string& destino,
                          std::string_view conteudo);

/// A file opened for appending, where each escrever is one write call.
class ArquivoAnexar {
 public:
  /// Opens (creating it when missing, permission bits 0600) a file for appending.
  static Resultado<ArquivoAnexar> abrir(const std::string& caminho);

  ArquivoAnexar(ArquivoAnexar&& outro) noexcept;
  ArquivoAnexar& operator=(ArquivoAnexar&& outro) noexcept;
  ArquivoAnexar(const ArquivoAnexar&) = delete;
  ArquivoAnexar& operator=(const ArquivoAnexar&) = delete;
  ~ArquivoAnexar();

  /// Appends the bytes with one write call.
  Erro escrever(std::string_view bytes);

 private:
  explicit ArquivoAnexar(intptr_t descritor) : descritor_(descritor) {}
  void fechar();
  intptr_t descritor_;  // a file descriptor, or a HANDLE on Windows
};

}  // namespace tessora
