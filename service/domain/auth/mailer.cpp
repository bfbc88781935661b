/*
 * Turns a Mail into RFC 5322 text, keeps a copy in a spool directory and optionally relays it over
 * SMTP. send takes the time and a new id, formats the message, then under the mutex writes a .tmp
 * file and renames it to a time-ordered .eml name. SMTP delivery runs after the lock is released;
 * its failure is logged and answered as false, and the spooled copy stays. one_line and
 * encode_header keep header values on a single line and wrap non-ASCII subjects in an encoded
 * word.
 */
#include "domain/auth/mailer.hpp"

#include "domain/common/ids.hpp"

#include <boost/asio.hpp>

#include <chrono>
#include <fstream>
#include <iostream>

namespace wendro::domain::auth {

namespace {
// Header values must not carry line breaks (header injection).
std::string one_line(std::string s) {
  for (auto& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

std::string encode_header(const std::string& s) {
  // Any byte of 0x80 or above (any UTF-8 multi-byte character) selects the encoded form; pure
  // ASCII passes through unchanged.
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) ascii = false;
  if (ascii) return one_line(s);
  // RFC 2047 encoded word, base64.
  std::string raw = one_line(s);
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  size_t i = 0;
  // Each full group of three bytes becomes four characters. Example: "abc" (0x61 0x62 0x63) splits
  // into the 6-bit values 24, 22, 9, 35, giving "YWJj".
  for (; i + 2 < raw.size(); i += 3) {
    unsigned v =
        (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
    b64 += tbl[v >> 18 & 63];
    b64 += tbl[v >> 12 & 63];
    b64 += tbl[v >> 6 & 63];
    b64 += tbl[v & 63];
  }
  // One leftover byte yields two characters and "==", two leftover bytes yield three characters
  // and "=". Example: the two bytes C3 A9 give "w6k=".
  if (i < raw.size()) {
    unsigned v =
        (unsigned char)raw[i] << 16 | (i + 1 < raw.size() ? (unsigned char)raw[i + 1] << 8 : 0);
    b64 += tbl[v >> 18 & 63];
    b64 += tbl[v >> 12 & 63];
    b64 += i + 1 < raw.size() ? tbl[v >> 6 & 63] : '=';
    b64 += '=';
  }
  return "=?UTF-8?B?" + b64 + "?=";
}
}  // namespace

std::string format_mail(const std::string& from, const Mail& mail, const std::string& message_id,
                        int64_t now_ms) {
  // The milliseconds are truncated to whole seconds and formatted in UTC, which is why the zone is
  // the fixed +0000.
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string body;
  // Turns bare LF into CRLF and leaves existing CRLF alone. Example: "a\nb\r\nc" becomes
  // "a\r\nb\r\nc".
  for (size_t i = 0; i < mail.text.size(); ++i) {
    if (mail.text[i] == '\n' && (i == 0 || mail.text[i - 1] != '\r')) body += '\r';
    body += mail.text[i];
  }
  return "From: " + one_line(from) + "\r\nTo: " + one_line(mail.to) +
         "\r\nSubject: " + encode_header(mail.subject) + "\r\nDate: " + date + "\r\nMessage-ID: <" +
         message_id +
         "@wendro.local>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

// settings_ is a reference, so the Settings must outlive this Mailer.
Mailer::Mailer(const Settings& settings)
    : settings_(settings), spool_(settings.data_dir / "mail-spool") {}

bool Mailer::send(const Mail& mail) {
  // The same timestamp goes into the Date header and the spool file name.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string id = new_uuid();
  std::string message = format_mail(settings_.mail_from, mail, id, now);
  {
    // The lock covers only the spool writes, so concurrent senders never wait on an SMTP server.
    std::lock_guard lock(mutex_);
    std::filesystem::create_directories(spool_);
    // Writing under a .tmp name and then renaming means a reader scanning for .eml files never
    // sees a half-written message.
    auto tmp = spool_ / (id + ".tmp");
    {
      std::ofstream out(tmp, std::ios::binary);
      out << message;
      // A failed write throws before the rename, so no .eml appears for it.
      if (!out) throw std::runtime_error("cannot write the mail spool");
    }
    char stamp[32];
    // Thirteen zero-padded digits make file names sort by time as plain strings. Example: now = 42
    // gives "0000000000042-<id>.eml".
    std::snprintf(stamp, sizeof stamp, "%013lld", static_cast<long long>(now));
    std::filesystem::rename(tmp, spool_ / (std::string(stamp) + "-" + id + ".eml"));
  }
  // Without an SMTP host, spooling alone counts as sent.
  if (!settings_.smtp_host.empty()) {
    try {
      send_smtp(message, mail);
    } catch (const std::exception& e) {
      std::cerr << "wendro-service: SMTP delivery failed: " << e.what() << "\n";
      return false;
    }
  }
  return true;
}

// Speaks plain SMTP (no TLS, no authentication) over one blocking connection, checking each
// reply's first digit.
void Mailer::send_smtp(const std::string& message, const Mail& mail) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::socket sock(io);
  tcp::resolver resolver(io);
  boost::asio::connect(sock,
                       resolver.resolve(settings_.smtp_host, std::to_string(settings_.smtp_port)));
  boost::asio::streambuf buf;
  // Replies may span several lines whose fourth character is '-', as in "250-…"; reading continues
  // to the last line, whose first digit decides success.
  auto expect = [&](char first) {
    std::string line;
    do {
      boost::asio::read_until(sock, buf, "\r\n");
      std::istream is(&buf);
      std::getline(is, line);
    } while (line.size() > 3 && line[3] == '-');
    if (line.empty() || line[0] != first) throw std::runtime_error("SMTP answered: " + line);
  };
  auto say = [&](const std::string& s) {
    boost::asio::write(sock, boost::asio::buffer(s + "\r\n"));
  };
  // Takes the part between '<' and '>' of "Name <a@b>"; a bare address is used whole.
  auto addr = [](std::string s) {
    auto lt = s.find('<');
    if (lt != std::string::npos) s = s.substr(lt + 1, s.find('>') - lt - 1);
    return one_line(s);
  };
  expect('2');
  say("HELO wendro.local");
  expect('2');
  say("MAIL FROM:<" + addr(settings_.mail_from) + ">");
  expect('2');
  say("RCPT TO:<" + addr(mail.to) + ">");
  expect('2');
  say("DATA");
  // DATA is accepted with a 3xx reply (354) rather than 2xx.
  expect('3');
  // Dot-stuffing: a body line starting with '.' gets another '.', so no line of the message can be
  // read as the ".\r\n" end marker sent after it.
  std::string dotted;
  size_t i = 0;
  while (i < message.size()) {
    size_t e = message.find("\r\n", i);
    if (e == std::string::npos) e = message.size();
    std::string line = message.substr(i, e - i);
    if (!line.empty() && line[0] == '.') line = "." + line;
    dotted += line + "\r\n";
    i = e + 2;
  }
  boost::asio::write(sock, boost::asio::buffer(dotted + ".\r\n"));
  expect('2');
  say("QUIT");
}

}  // namespace wendro::domain::auth
