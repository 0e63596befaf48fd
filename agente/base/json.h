// JSON as the agent writes it (compact, members in ascending byte order of their keys, "<", ">",
// "&", U+2028 and U+2029 escaped, ill-formed UTF-8 as U+FFFD) and as it reads it (leniently:
// member names also match when their letter case differs).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessora {

/// A JSON value as the agent writes it in its compact objects: a text, a boolean or an array of
/// texts.
using ValorJSON = std::variant<std::string, bool, std::vector<std::string>>;
/// A JSON object to be written; std::map keeps its keys in ascending byte order.
using ObjetoJSON = std::map<std::string, ValorJSON>;

/// Appends a text as a JSON string, quotes included.
void escreverTextoJSON(std::string& saida, std::string_view texto);
/// The object as compact JSON, without a line break after it.
std::string codificarObjeto(const ObjetoJSON& objeto);

/// A parsed JSON document; member order is kept as in the text.
using DocumentoJSON = nlohmann::ordered_json;

/// Parses text that holds exactly one JSON value (white space around it allowed); nothing when it
/// is not valid JSON, empty text and a leading byte-order mark included. Bytes that are not
/// well-formed UTF-8 and unpaired surrogate escapes in strings are read as U+FFFD.
std::optional<DocumentoJSON> lerJSON(std::string_view texto);

/// The member of an object that sets the field `campo` when decoding leniently: the last member
/// whose name equals the field's, or equals it when letter case is ignored. Null when none.
const DocumentoJSON* membroJSON(const DocumentoJSON& objeto, std::string_view campo);

}  // namespace tessora
