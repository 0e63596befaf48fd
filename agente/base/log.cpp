#include "log.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace tessora {

namespace {

constexpr uint64_t limiteLog = 2'097'152;

struct Logger {
  std::mutex mu;
  DestinoLog destino = [](std::string_view linha) {
    std::fwrite(linha.data(), 1, linha.size(), stderr);
  };
};

Logger& logger() {
  static Logger l;
  return l;
}

void doisDigitos(std::string& s, int v) {
  s += static_cast<char>('0' + (v / 10) % 10);
  s += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string linhaLog(const std::tm& hora, std::string_view mensagem) {
  std::string s;
  s.reserve(20 + mensagem.size() + 1);
  int ano = hora.tm_year + 1900;
  s += static_cast<char>('0' + (ano / 1000) % 10);
  s += static_cast<char>('0' + (ano / 100) % 10);
  doisDigitos(s, ano % 100);
  s += '/';
  doisDigitos(s, hora.tm_mon + 1);
  s += '/';
  doisDigitos(s, hora.tm_mday);
  s += ' ';
  doisDigitos(s, hora.tm_hour);
  s += ':';
  doisDigitos(s, hora.tm_min);
  s += ':';
  doisDigitos(s, hora.tm_sec);
  s += ' ';
  s += mensagem;
  if (mensagem.empty() || mensagem.back() != '\n') s += '\n';
  return s;
}

void logar(std::string_view mensagem) {
  std::string linha = linhaLog(horaLocal(std::time(nullptr)), mensagem);
  Logger& l = logger();
  std::lock_guard trava(l.mu);
  l.destino(linha);
}

void definirDestinoLog(DestinoLog destino) {
  Logger& l = logger();
  std::lock_guard trava(l.mu);
  l.destino = std::move(destino);
}

Resultado<ArquivoAnexar> abrirLog(const std::string& pastaDados) {
  std::ignore = criarPastas(pastaDados);
  const std::string arquivo = juntarCaminho(pastaDados, "tessora.log");
  // Rotated only here, at the service's start: a log that grows past the limit while the service
  // runs keeps growing until the next start.
  if (auto tamanho = tamanhoArquivo(arquivo); tamanho && *tamanho > limiteLog) {
    std::ignore = renomearSubstituindo(arquivo, arquivo + ".1");
  }
  return ArquivoAnexar::abrir(arquivo);
}

}  // namespace tessora
