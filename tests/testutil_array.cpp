/* Walk files assembled as numpy writes them (see testutil_array.h). No
 * test framework here: the fuzz seed maker writes its seeds with it too. */
#include "testutil_array.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "png_input.h"

namespace {

// Builds pickles and .npy files in memory, and turns a folder of mask pictures into the pixel
// bytes such a file can hold. pickle_bytes drives one Pickler through an array: its calls append
// opcodes to the open piece and advance the memo counter, so they must come in the order an
// unpickler executes them, with bytes() last. npy_dict makes the header text that npy_bytes pads
// and sets before the data. Lengths and other multi-byte numbers in both formats are little-endian
// and come from le.
std::string le(uint64_t v, int bytes) {
  std::string s;
  for (int b = 0; b < bytes; ++b) s += (char)(uint8_t)(v >> (8 * b));
  return s;
}

/* A pickle's opcodes as Python's pickler writes them for one protocol:
 * texts and globals memoized once and fetched again from the memo, frames
 * (protocols 4 and 5) around everything but a payload of 64 KiB or more,
 * which goes outside them with its opcode. */
struct Pickler {
  int protocol;
  std::vector<std::pair<std::string, bool>> pieces; /* bytes, framed */
  std::string out;                                  /* the open piece, framed */
  int memo = 0;
  std::map<std::string, int> memoized;
  explicit Pickler(int p) : protocol(p) { out = "\x80" + std::string(1, (char)p); }
  void op(uint8_t o) { out += (char)o; }
  // Stores the value on top of the stack in the memo. MEMOIZE carries no index, because the
  // unpickler uses its own entry count, so memo must advance once for each stored value or later
  // fetches would name the wrong entry.
  void put() {
    if (protocol >= 4) {
      op(0x94); /* MEMOIZE */
    } else if (memo < 256) {
      op('q');
      out += (char)(uint8_t)memo;
    } else {
      op('r');
      out += le((uint64_t)memo, 4);
    }
    ++memo;
  }
  // On a miss the key gets the index of the next put, so the caller must store the value before
  // anything else is memoized. A hit writes a one-byte index, which reaches 255.
  bool fetched(const std::string &key) {
    const auto it = memoized.find(key);
    if (it == memoized.end()) {
      memoized[key] = memo; /* the put that follows */
      return false;
    }
    op('h');
    out += (char)(uint8_t)it->second;
    return true;
  }
  // The length counts UTF-8 bytes, not characters. The "t:" prefix keeps texts apart from globals,
  // which share the map.
  void text(const std::string &s) {
    if (fetched("t:" + s)) return;
    if (protocol >= 4 && s.size() < 256) {
      op(0x8c);
      out += (char)(uint8_t)s.size();
    } else {
      op('X');
      out += le(s.size(), 4);
    }
    out += s;
    put();
  }
  /* A payload: its opcode and length, then the bytes, then a memo entry. */
  void payload(uint8_t small, uint8_t large4, uint8_t large8, const std::string &s) {
    std::string head;
    if (small && s.size() < 256) {
      head = std::string(1, (char)small) + (char)(uint8_t)s.size();
    } else if (large4 && s.size() <= 0xffffffffu) {
      head = std::string(1, (char)large4) + le(s.size(), 4);
    } else {
      head = std::string(1, (char)large8) + le(s.size(), 8);
    }
    if (protocol >= 4 && s.size() >= 65536) {
      pieces.emplace_back(out, true);
      pieces.emplace_back(head + s, false);
      // The memo opcode written by put() below then opens the next framed piece.
      out.clear();
    } else {
      out += head + s;
    }
    put();
  }
  void integer(int64_t v) {
    // The shortest form wins: 255 is K ff, 256 is M 00 01, and -1 skips both unsigned forms and
    // becomes J ff ff ff ff.
    if (v >= 0 && v <= 0xff) {
      op('K');
      out += (char)(uint8_t)v;
    } else if (v >= 0 && v <= 0xffff) {
      op('M');
      out += le((uint64_t)v, 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
      op('J');
      out += le((uint64_t)(uint32_t)(int32_t)v, 4);
    } else { /* LONG1: the fewest bytes of two's complement */
      std::string b;
      int64_t x = v;
      for (;;) {
        b += (char)(uint8_t)x;
        x >>= 8;
        const bool negative = (uint8_t)b.back() & 0x80;
        // Stops once the rest is only the sign of the last byte. 2147483648 gives 00 00 00 80,
        // whose top bit would read as negative, so a fifth byte 00 follows.
        if ((x == 0 && !negative) || (x == -1 && negative)) break;
      }
      op(0x8a);
      out += (char)(uint8_t)b.size();
      out += b;
    }
  }
  void global(const std::string &module, const std::string &name) {
    if (fetched("g:" + module + "." + name)) return;
    // fetched() noted an index too early for protocols 4 and 5, where the module and name texts
    // may take entries first. In a fresh pickle they get 0 and 1 and the global gets 2, so the
    // index is noted again just before put().
    memoized.erase("g:" + module + "." + name);
    if (protocol >= 4) {
      text(module);
      text(name);
      op(0x93);
    } else {
      op('c');
      out += module + "\n" + name + "\n";
    }
    memoized["g:" + module + "." + name] = memo;
    put();
  }
  /* numpy.dtype(name, False, True) with its state. */
  void dtype(const std::string &name) {
    global("numpy", "dtype");
    text(name);
    op(0x89), op(0x88), op(0x87);
    put();
    op('R');
    put();
    // The state has eight items, too many for the fixed-size tuple opcodes, so a mark opens it and
    // 't' collects everything above the mark. BUILD then applies it to the dtype and leaves the
    // dtype on the stack.
    op('(');
    integer(3);
    text(name == "u1" || name[0] == 'O' ? "|" : "<");
    op('N'), op('N'), op('N');
    integer(-1), integer(-1), integer(name[0] == 'O' ? 63 : 0);
    op('t');
    put();
    op('b');
  }
  // One to three dimensions use the opcodes 0x85 to 0x87, so (2, 3, 4) ends in 0x87. Longer shapes
  // need the mark before their first number.
  void shape(const std::vector<int64_t> &s) {
    if (s.size() > 3) op('(');
    for (int64_t d : s) integer(d);
    if (s.empty())
      op(')');
    else if (s.size() <= 3)
      op((uint8_t)(0x84 + s.size()));
    else
      op('t');
    put();
  }
  // Closes the open piece, so it is called once, after the final opcode.
  std::string bytes() {
    pieces.emplace_back(out, true);
    std::string s;
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::string piece = pieces[i].first;
      if (i == 0) { /* PROTO comes before any frame */
        s += piece.substr(0, 2);
        piece = piece.substr(2);
      }
      // Pieces under 4 bytes go out bare, as Python's pickler leaves them.
      if (protocol >= 4 && pieces[i].second && piece.size() >= 4)
        s += std::string(1, (char)0x95) + le(piece.size(), 8);
      s += piece;
    }
    return s;
  }
};

}  // namespace

std::string pickle_bytes(const PickledArray &a) {
  const int p = a.protocol;
  Pickler k(p);
  // Object arrays keep the _reconstruct form under protocol 5 too.
  const bool frombuffer = p >= 5 && a.dtype[0] != 'O';
  std::string module = a.module, name = a.name;
  // A name given without a module is replaced as well.
  if (module.empty()) {
    module = frombuffer ? "numpy.core.numeric" : "numpy.core.multiarray";
    name = frombuffer ? "_frombuffer" : "_reconstruct";
  }
  if (frombuffer) { /* _frombuffer(data, dtype, shape, order) */
    k.global(module, name);
    k.op('(');
    if (a.out_of_band)
      k.op(0x97); /* NEXT_BUFFER */
    else
      k.payload(0, 0, 0x96, a.data); /* BYTEARRAY8 */
    k.dtype(a.dtype);
    k.shape(a.shape);
    k.text(a.fortran ? "F" : "C");
    k.op('t');
    k.put();
    k.op('R');
    k.put();
    k.op('.');
    return k.bytes();
  }
  /* _reconstruct(ndarray, (0,), b'b'), then BUILD with (1, shape, dtype,
   * fortran, data). */
  k.global(module, name);
  k.global("numpy", "ndarray");
  k.integer(0);
  k.op(0x85);
  k.put();
  if (p == 2) { /* bytes are encode(text, 'latin1') */
    k.global("_codecs", "encode");
    k.text("b");
    k.text("latin1");
    k.op(0x86);
    k.put();
    k.op('R');
    k.put();
  } else {
    k.payload('C', 'B', 0x8e, "b");
  }
  k.op(0x87);
  k.put();
  k.op('R');
  k.put();
  // This mark stays open until the 't' after the data, which gathers the five state items for
  // BUILD.
  k.op('(');
  k.integer(1);
  k.shape(a.shape);
  k.dtype(a.dtype);
  k.op(a.fortran ? 0x88 : 0x89);
  if (p == 2) {
    k.global("_codecs", "encode");
    std::string utf8;
    // Each byte becomes the code point of the same value, which latin1 turns back into that byte:
    // 0xff is written as c3 bf.
    for (unsigned char c : a.data) {
      if (c < 0x80) {
        utf8 += (char)c;
      } else {
        utf8 += (char)(0xc0 | c >> 6);
        utf8 += (char)(0x80 | (c & 0x3f));
      }
    }
    k.text(utf8);
    k.text("latin1");
    k.op(0x86);
    k.put();
    k.op('R');
    k.put();
  } else {
    k.payload('C', 'B', 0x8e, a.data);
  }
  k.op('t');
  k.put();
  k.op('b');
  k.op('.');
  return k.bytes();
}

std::string npy_dict(const std::vector<int64_t> &shape, bool fortran, const std::string &descr) {
  std::string s = "(";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  // Python reads (5) as a number and (5,) as a tuple.
  if (shape.size() == 1) s += ",";
  s += ")";
  return "{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
         ", 'shape': " + s + ", }";
}

std::string npy_bytes(int version, const std::string &dict, const std::string &data) {
  // Six bytes of magic, two of version, then a header length of two bytes in version 1 and four in
  // the others.
  const size_t prefix = version == 1 ? 10 : 12;
  std::string header = dict;
  /* numpy pads with spaces so that the data starts on 64 bytes, the header
   * ending in a newline. */
  const size_t total = (prefix + header.size() + 1 + 63) / 64 * 64;
  // A 62-character dict in version 1 has a total of 128, so 55 spaces and the newline make a
  // header of 118 after the 10-byte prefix.
  header.append(total - prefix - header.size() - 1, ' ');
  header += '\n';
  std::string s = "\x93NUMPY";
  s += (char)version;
  s += '\0';
  s += le(header.size(), version == 1 ? 2 : 4);
  return s + header + data;
}

std::string pixels_of_mask_folder(const std::string &folder, std::vector<int64_t> *shape,
                                  std::string *message) {
  std::vector<std::string> frames;
  for (const auto &e : std::filesystem::directory_iterator(folder))
    frames.push_back(e.path().string());
  // Directory order is unspecified. Names sort as text, so frame numbers need leading zeros to
  // stay in sequence.
  std::sort(frames.begin(), frames.end());
  std::string pixels;
  int w = 0, h = 0;
  for (const std::string &f : frames) {
    BIT32IMAGE *m = read_png_mask(f.c_str(), message);
    if (!m) return "";
    // The last frame's size goes into the shape, so all frames must share one size.
    w = m->w, h = m->h;
    // A row takes l words of 32 pixels, lowest bit first: x = 37 is bit 5 of word 1.
    for (int y = 0; y < m->h; ++y)
      for (int x = 0; x < m->w; ++x)
        pixels += (m->bits[(size_t)y * m->l + x / 32] >> (x % 32)) & 1 ? '\xff' : '\0';
    free_BIT32IMAGE(m);
  }
  *shape = {(int64_t)frames.size(), h, w};
  return pixels;
}
