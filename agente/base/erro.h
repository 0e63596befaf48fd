// Errors as values: every operation returns an Erro (none on success) or a Resultado, and nothing
// is thrown from one subsystem into another.
#pragma once

#include <optional>
#include <string>
#include <tuple>  // std::ignore, for results dropped on purpose
#include <utility>
#include <variant>

namespace tessora {

/// The error of an agent API call: the HTTP status (0 when no answer came) and the user's message.
struct erroAPI {
  int Status = 0;
  std::string Msg;
};

/// An operation's error; a default-constructed Erro means success. Ask with ok(); a result that
/// is dropped on purpose is written `std::ignore = f();`.
class [[nodiscard]] Erro {
 public:
  Erro() = default;
  explicit Erro(std::string mensagem) : falhou_(true), msg_(std::move(mensagem)) {}
  explicit Erro(erroAPI api) : falhou_(true), msg_(api.Msg), api_(std::move(api)) {}

  /// True when the operation worked (no error).
  bool ok() const { return !falhou_; }
  /// The error's text (empty on success).
  const std::string& texto() const { return msg_; }
  /// The API error this error carries, or null when it is of another kind.
  const erroAPI* comoErroAPI() const { return api_ ? &*api_ : nullptr; }

 private:
  bool falhou_ = false;
  std::string msg_;
  std::optional<erroAPI> api_;
};

/// A value or the error that kept it from being made. Ask with ok(), as with Erro.
template <class T>
class [[nodiscard]] Resultado {
 public:
  Resultado(T valor) : v_(std::move(valor)) {}   // NOLINT(google-explicit-constructor)
  Resultado(Erro erro) : v_(std::move(erro)) {}  // NOLINT(google-explicit-constructor)

  /// True when there is a value.
  bool ok() const { return v_.index() == 0; }

  T& valor() & { return std::get<0>(v_); }
  const T& valor() const& { return std::get<0>(v_); }
  T&& valor() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }

  /// The error; an empty Erro when there is a value.
  Erro erro() const { return ok() ? Erro() : std::get<1>(v_); }

 private:
  std::variant<T, Erro> v_;
};

}  // namespace tessora
