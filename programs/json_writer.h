/* json_writer — one JSON object a line, for machine-readable results.
 *
 *   JSON_OBJECT o;
 *   o.number("walker", 2);  o.string("verdict", "named");  o.null("bound");
 *   puts(o.text().c_str());    // {"walker":2,"verdict":"named","bound":null}
 *
 * Strings are written as JSON strings: quotes, backslashes and control
 * characters escaped, UTF-8 kept, and a byte of no UTF-8 sequence as
 * U+FFFD (a JSON text is Unicode).
 */
#ifndef AMBULO_JSON_WRITER_H
#define AMBULO_JSON_WRITER_H

#include <string>

/* s as a JSON string, quotes included. */
std::string json_string(const std::string &s);

struct JSON_OBJECT {
  void number(const char *key, long v);
  void real(const char *key, double v, int decimals); /* null when not finite */
  void string(const char *key, const std::string &v);
  void boolean(const char *key, bool v);
  void null(const char *key);
  void raw(const char *key, const std::string &json); /* a value written already */
  std::string text() const { return body + "}"; }

 private:
  std::string body = "{";
  void key(const char *k);
};

#endif
