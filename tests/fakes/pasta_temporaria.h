// A folder of the test's own under the system's temporary folder, made empty and removed with
// everything in it when the object goes. One per test, so tests that run at once never share one.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tessora::teste {

class PastaTemporaria {
 public:
  /// A new folder named `prefixo` and a random suffix.
  explicit PastaTemporaria(const std::filesystem::path& prefixo = "tessora-teste") {
    std::random_device aleatorio;
    for (;;) {
      const auto nome = prefixo.native() + caminhoDe("-" + std::to_string(aleatorio())).native();
      caminho_ = std::filesystem::temp_directory_path() / nome;
      // create_directory says false when the name is taken: another draw then.
      if (std::filesystem::create_directory(caminho_)) return;
    }
  }
  ~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::filesystem::path& caminho() const { return caminho_; }
  /// The path as UTF-8 text, as the agent's functions take paths.
  std::string texto() const {
    const std::u8string u = caminho_.u8string();
    return std::string(u.begin(), u.end());
  }
  /// A path inside the folder, as UTF-8 text ("a/b" with the platform's separator).
  std::string em(const std::string& relativo) const {
    const std::u8string u = (caminho_ / caminhoDe(relativo)).make_preferred().u8string();
    return std::string(u.begin(), u.end());
  }

 private:
  static std::filesystem::path caminhoDe(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }

  std::filesystem::path caminho_;
};

}  // namespace tessora::teste
