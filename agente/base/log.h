// The process's one logger. Only the service process logs; each line is "YYYY/MM/DD HH:MM:SS "
// (local time), the message and a line feed, written with one write call.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "erro.h"
#include "pastas.h"
#include "sistema.h"

namespace tessora {

/// Where whole lines go; the default writes them to standard error.
using DestinoLog = std::function<void(std::string_view linha)>;

/// Writes one line with the current local time.
void logar(std::string_view mensagem);
/// Sends every later line to `destino`.
void definirDestinoLog(DestinoLog destino);
/// The line for a message at a local time: the date, the time, the message and a line feed (added
/// only when the message does not already end with one).
std::string linhaLog(const std::tm& hora, std::string_view mensagem);

/// The service's log file, "tessora.log" in the data folder: the folder is created, a file larger
/// than 2 MiB is moved to "tessora.log.1" (the one older generation), and the file is opened for
/// appending.
Resultado<ArquivoAnexar> abrirLog(const std::string& pastaDados = PastaDados());

}  // namespace tessora
