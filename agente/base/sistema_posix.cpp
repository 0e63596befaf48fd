// POSIX side of the general facilities (native builds, tests and developer tools).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "pastas.h"
#include "sistema.h"

namespace tessora {

namespace {

Erro erroDeErrno(std::string_view oque, const std::string& caminho) {
  return Erro(std::string(oque) + " " + caminho + ": " + std::strerror(errno));
}

}  // namespace

std::string juntarCaminho(std::string_view base, std::string_view nome) {
  return juntarCaminhoPOSIX(base, nome);
}

std::string variavelAmbiente(const char* nome) {
  const char* v = std::getenv(nome);
  return v ? std::string(v) : std::string();
}

std::tm horaLocal(std::time_t momento) {
  std::tm t{};
  localtime_r(&momento, &t);
  return t;
}

std::filesystem::path caminhoDe(std::string_view utf8) {
  return std::filesystem::path(utf8);
}

Erro criarPastas(const std::string& pasta) {
  std::error_code ec;
  std::filesystem::path p(pasta);
  std::filesystem::path atual;
  for (const auto& parte : p) {
    atual /= parte;
    if (::mkdir(atual.c_str(), 0700) != 0 && errno != EEXIST) {
      return erroDeErrno("mkdir", atual.string());
    }
  }
  if (!std::filesystem::is_directory(p, ec)) return Erro("mkdir " + pasta + ": not a directory");
  return Erro();
}

Resultado<std::string> lerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) return Erro("open " + caminho + ": " + std::strerror(errno));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return Erro("read " + caminho + ": read error");
  return s.str();
}

std::optional<uint64_t> tamanhoArquivo(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool arquivoExiste(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0;
}

Erro renomearSubstituindo(const std::string& de, const std::string& para) {
  if (::rename(de.c_str(), para.c_str()) != 0) return erroDeErrno("rename", de);
  return Erro();
}

Erro apagarArquivo(const std::string& caminho) {
  if (::unlink(caminho.c_str()) != 0) return erroDeErrno("remove", caminho);
  return Erro();
}

Erro gravarArquivoDuravel(const std::string& temporario, const std::string& destino,
                          std::string_view conteudo) {
  int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return erroDeErrno("open", temporario);
  const char* p = conteudo.data();
  size_t falta = conteudo.size();
  while (falta > 0) {
    ssize_t n = ::write(fd, p, falta);
    if (n < 0) {
      if (errno == EINTR) continue;
      Erro e = erroDeErrno("write", temporario);
      ::close(fd);
      return e;
    }
    p += n;
    falta -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    Erro e = erroDeErrno("sync", temporario);
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0) return erroDeErrno("close", temporario);
  if (::rename(temporario.c_str(), destino.c_str()) != 0) return erroDeErrno("rename", temporario);
  // The rename itself is durable only once the folder's entry is on the disk.
  std::string pasta = std::filesystem::path(destino).parent_path().string();
  if (pasta.empty()) pasta = ".";
  int dfd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Erro();
}

Resultado<ArquivoAnexar> ArquivoAnexar::abrir(const std::string& caminho) {
  int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return erroDeErrno("open", caminho);
  return ArquivoAnexar(fd);
}

void ArquivoAnexar::fechar() {
  if (descritor_ >= 0) ::close(static_cast<int>(descritor_));
  descritor_ = -1;
}

Erro ArquivoAnexar::escrever(std::string_view bytes) {
  ssize_t n = ::write(static_cast<int>(descritor_), bytes.data(), bytes.size());
  if (n < 0) return Erro(std::string("write: ") + std::strerror(errno));
  if (static_cast<size_t>(n) != bytes.size()) return Erro("write: short write");
  return Erro();
}

}  // namespace tessora
