#pragma once
// Outgoing mail. Every message is written to DATA/mail-spool as one .eml file (so a local
// installation and the tests can read what was sent); when an SMTP host is set it is also
// handed to that server.
#include "domain/common/services.hpp"

#include <filesystem>
#include <mutex>
#include <string>

namespace wendro::domain::auth {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

class Mailer {
 public:
  explicit Mailer(const Settings& settings);
  virtual ~Mailer() = default;
  // Writes the spool file and, with an SMTP host set, hands the mail to it. Answers whether the
  // mail went out: false when the SMTP server refused or could not be reached (reported on
  // stderr; the spool keeps the message either way).
  virtual bool send(const Mail& mail);
  std::filesystem::path spool() const { return spool_; }

 private:
  void send_smtp(const std::string& message, const Mail& mail);
  const Settings& settings_;
  std::filesystem::path spool_;
  std::mutex mutex_;
};

// The full RFC 5322 text of a mail (headers and body, CRLF line ends).
std::string format_mail(const std::string& from, const Mail& mail, const std::string& message_id,
                        int64_t now_ms);

}  // namespace wendro::domain::auth
