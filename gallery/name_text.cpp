/* name_text — control characters in names, escaped. */
#include "name_text.h"

#include <cstdio>

namespace {

void escape_byte(std::string *out, unsigned char c) {
  switch (c) {
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    default: {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      *out += hex;
    }
  }
}

/* The length of the UTF-8 sequence at s (n bytes left) when it is a
 * well-formed one of two bytes or more; 0 otherwise. */
size_t utf8_sequence(const unsigned char *s, size_t n) {
  const unsigned char c = s[0];
  size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  for (size_t k = 1; k < len; k++)
    if ((s[k] & 0xC0) != 0x80) return 0;
  return len;
}

/* The n bytes of name, their control characters escaped (and, with
 * quotes_too, a quote and a backslash). */
std::string escaped(const char *name, size_t n, bool quotes_too) {
  std::string out;
  out.reserve(n);
  const auto *s = reinterpret_cast<const unsigned char *>(name);
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x20 || c == 0x7f) {
      escape_byte(&out, c);
      i++;
      continue;
    }
    if (c < 0x80) {
      if (quotes_too && (c == '"' || c == '\\')) out += '\\';
      out += (char)c;
      i++;
      continue;
    }
    const size_t len = utf8_sequence(s + i, n - i);
    if (len == 2 && c == 0xC2 && s[i + 1] <= 0x9F) { /* U+0080..U+009F: a C1 control */
      escape_byte(&out, s[i]);
      escape_byte(&out, s[i + 1]);
      i += 2;
      continue;
    }
    if (len > 0) {
      out.append(name + i, len);
      i += len;
      continue;
    }
    /* A byte of no UTF-8 sequence: as it is, but for the C1 range, which
     * some terminals take as controls. */
    if (c <= 0x9F)
      escape_byte(&out, c);
    else
      out += (char)c;
    i++;
  }
  return out;
}

}  // namespace

std::string printable_name(const char *name, size_t n) { return escaped(name, n, false); }

std::string printable_name(const std::string &name) {
  return printable_name(name.data(), name.size());
}

std::string unambiguous_name(const char *name, size_t n) { return escaped(name, n, true); }
