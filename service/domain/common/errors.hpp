#pragma once
// Domain errors. Every failure the service reports to a client is one of these: a short
// snake_case code, a message for people, optional details and the HTTP status it maps to.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace wendro::domain {

class Error : public std::runtime_error {
 public:
  Error(int status, std::string code, std::string message,
        nlohmann::json details = nlohmann::json())
      : std::runtime_error(message),
        status_(status),
        code_(std::move(code)),
        details_(std::move(details)) {}

  int status() const { return status_; }
  const std::string& code() const { return code_; }
  std::string message() const { return what(); }
  const nlohmann::json& details() const { return details_; }

  // The `error` object of a failure body: {code, message, details}.
  nlohmann::json to_json() const;

 private:
  int status_;
  std::string code_;
  nlohmann::json details_;
};

// The status a code is answered with when a caller only names the code.
int status_for_code(const std::string& code);

// Shorthands for the common failures.
Error bad_request(nlohmann::json details, std::string message = "Revisa los datos");
Error bad_request_at(const std::string& path, const std::string& message);
Error unauthorized(std::string message = "No autorizado");
Error forbidden(std::string message = "No tienes permiso para esto");
Error not_found(std::string message = "No encontrado o fuera de tu alcance");
Error conflict(std::string message = "Ya existe o ya no es válido");
Error too_large(std::string message = "El cuerpo de la petición es demasiado grande");
Error rate_limited(std::string message = "Demasiados intentos. Espera un momento.");
Error internal(std::string message = "Error interno. Intenta de nuevo.");
Error failure(const std::string& code, std::string message, nlohmann::json details = nullptr);

}  // namespace wendro::domain
