#include "horario.h"

#include <cstdint>

namespace tessora {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t diasDesdeEpoca(int64_t ano, int64_t mes, int64_t dia) {
  ano -= mes <= 2;
  const int64_t era = (ano >= 0 ? ano : ano - 399) / 400;
  const int64_t anoDaEra = ano - era * 400;
  const int64_t diaDoAno = (153 * (mes > 2 ? mes - 3 : mes + 9) + 2) / 5 + dia - 1;
  const int64_t diaDaEra = anoDaEra * 365 + anoDaEra / 4 - anoDaEra / 100 + diaDoAno;
  return era * 146097 + diaDaEra - 719468;
}

void digitos(std::string& s, int64_t v, int n) {
  std::string d(static_cast<size_t>(n), '0');
  for (int i = n - 1; i >= 0 && v > 0; --i, v /= 10)
    d[static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
  s += d;
}

}  // namespace

std::string horarioRFC3339(std::time_t momento, const std::tm& local) {
  // The zone's offset is what the local clock reads minus what UTC reads at the same moment.
  const int64_t localSeg =
      diasDesdeEpoca(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
      int64_t{local.tm_hour} * 3600 + int64_t{local.tm_min} * 60 + local.tm_sec;
  const int64_t deslocamento = localSeg - static_cast<int64_t>(momento);
  std::string s;
  digitos(s, local.tm_year + 1900, 4);
  s += '-';
  digitos(s, local.tm_mon + 1, 2);
  s += '-';
  digitos(s, local.tm_mday, 2);
  s += 'T';
  digitos(s, local.tm_hour, 2);
  s += ':';
  digitos(s, local.tm_min, 2);
  s += ':';
  digitos(s, local.tm_sec, 2);
  if (deslocamento == 0) {
    s += 'Z';
    return s;
  }
  const int64_t minutos = (deslocamento < 0 ? -deslocamento : deslocamento) / 60;
  s += deslocamento < 0 ? '-' : '+';
  digitos(s, minutos / 60, 2);
  s += ':';
  digitos(s, minutos % 60, 2);
  return s;
}

}  // namespace tessora
