/* json_writer — JSON objects and strings. */
#include "json_writer.h"

#include <cmath>
#include <cstdio>

std::string json_string(const std::string &s) {
  std::string out = "\"";
  const auto *b = reinterpret_cast<const unsigned char *>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char u[8];
            snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
          } else {
            out += (char)c;
          }
      }
      i++;
      continue;
    }
    /* A well-formed UTF-8 sequence passes whole. */
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    unsigned cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; k++) {
      if ((b[i + k] & 0xC0) != 0x80) ok = false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\\ufffd";
      i++;
    }
  }
  return out + "\"";
}

void JSON_OBJECT::key(const char *k) {
  if (body.size() > 1) body += ',';
  body += json_string(k);
  body += ':';
}

void JSON_OBJECT::number(const char *k, long v) {
  key(k);
  body += std::to_string(v);
}

void JSON_OBJECT::real(const char *k, double v, int decimals) {
  key(k);
  if (!std::isfinite(v)) {
    body += "null";
    return;
  }
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, v);
  body += text;
}

void JSON_OBJECT::string(const char *k, const std::string &v) {
  key(k);
  body += json_string(v);
}

void JSON_OBJECT::boolean(const char *k, bool v) {
  key(k);
  body += v ? "true" : "false";
}

void JSON_OBJECT::null(const char *k) {
  key(k);
  body += "null";
}

void JSON_OBJECT::raw(const char *k, const std::string &json) {
  key(k);
  body += json;
}
