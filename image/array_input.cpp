/* array_input — a pickled numpy array or a .npy file as a walk's frames
 * (see array_input.h). The pickle is followed opcode by opcode on a small
 * stack of plain values; the only "objects" are the few numpy builds, kept
 * as records, and nothing is ever called. */
#include "array_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

namespace {

std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...) {
  char line[400];
  va_list ap;
  va_start(ap, f);
  vsnprintf(line, sizeof line, f, ap);
  va_end(ap);
  return line;
}

/* A text as a message shows it: printable ASCII, at most 40 characters. */
std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 40)) out += c >= 32 && c < 127 ? (char)c : '?';
  if (s.size() > 40) out += "...";
  return out;
}

/* The shape in words: "95 x 64 x 64". */
std::string shape_words(const std::vector<int64_t> &shape) {
  if (shape.empty()) return "() (a single value)";
  std::string s;
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? " x " : "") + std::to_string(shape[i]);
  return s;
}

/* Checks the shape and the data's length and copies the data into a (C
 * order; Fortran order is reordered). "" or the reason. */
std::string take_array(const std::vector<int64_t> &shape, const uint8_t *data, size_t len,
                       bool fortran, FRAME_ARRAY *a) {
  if (shape.size() != 3)
    return format("a shape of %zu dimensions (%s), not frames x height x width", shape.size(),
                  shape_words(shape).c_str());
  uint64_t bytes = 1;
  for (int64_t d : shape) {
    if (d < 0) return "a negative side in the shape (" + shape_words(shape) + ")";
    if (d > 0 && bytes > UINT64_MAX / (uint64_t)d) return "an absurd shape (" + shape_words(shape) + ")";
    bytes *= (uint64_t)d;
  }
  if (shape[1] > ARRAY_LARGEST_SIDE || shape[2] > ARRAY_LARGEST_SIDE)
    return format("frames of %" PRId64 " x %" PRId64 " pixels, larger than a mask holds (%d)",
                  shape[2], shape[1], ARRAY_LARGEST_SIDE);
  if (bytes != len)
    return format("%zu bytes of data for a shape of %s (%" PRIu64 " bytes)", len,
                  shape_words(shape).c_str(), bytes);
  if (bytes == 0) return "no frames (a shape of " + shape_words(shape) + ")";
  if (shape[0] > INT32_MAX) return "an absurd shape (" + shape_words(shape) + ")";
  a->frames = (int)shape[0];
  a->h = (int)shape[1];
  a->w = (int)shape[2];
  a->pixels.assign(data, data + len);
  if (fortran) {
    /* Element (f, y, x) lies at f + frames * (y + h * x). */
    const size_t F = (size_t)a->frames, H = (size_t)a->h, W = (size_t)a->w;
    for (size_t f = 0; f < F; ++f)
      for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) a->pixels[(f * H + y) * W + x] = data[f + F * (y + H * x)];
  }
  return "";
}

/* ------------------------------------------------------------------ pickle */

/* The pickle opcodes numpy's arrays are written with. */
enum : uint8_t {
  OP_MARK = '(', OP_STOP = '.', OP_BININT = 'J', OP_BININT1 = 'K', OP_BININT2 = 'M',
  OP_NONE = 'N', OP_REDUCE = 'R', OP_BINSTRING = 'T', OP_SHORT_BINSTRING = 'U',
  OP_BINUNICODE = 'X', OP_BUILD = 'b', OP_GLOBAL = 'c', OP_BINGET = 'h', OP_LONG_BINGET = 'j',
  OP_BINPUT = 'q', OP_LONG_BINPUT = 'r', OP_TUPLE = 't', OP_EMPTY_TUPLE = ')',
  OP_BINBYTES = 'B', OP_SHORT_BINBYTES = 'C', OP_PROTO = 0x80, OP_TUPLE1 = 0x85,
  OP_TUPLE2 = 0x86, OP_TUPLE3 = 0x87, OP_NEWTRUE = 0x88, OP_NEWFALSE = 0x89, OP_LONG1 = 0x8a,
  OP_SHORT_BINUNICODE = 0x8c, OP_BINUNICODE8 = 0x8d, OP_BINBYTES8 = 0x8e, OP_STACK_GLOBAL = 0x93,
  OP_MEMOIZE = 0x94, OP_FRAME = 0x95, OP_BYTEARRAY8 = 0x96, OP_NEXT_BUFFER = 0x97,
  OP_READONLY_BUFFER = 0x98,
};

/* The globals that may be named, each standing for one build. */
enum class Global { Reconstruct, Ndarray, Dtype, FromBuffer, Encode };

struct KnownGlobal {
  const char *module, *name;
  Global global;
};
constexpr KnownGlobal KNOWN_GLOBALS[] = {
    {"numpy.core.multiarray", "_reconstruct", Global::Reconstruct},
    {"numpy._core.multiarray", "_reconstruct", Global::Reconstruct},
    {"numpy", "ndarray", Global::Ndarray},
    {"numpy", "dtype", Global::Dtype},
    {"numpy.core.numeric", "_frombuffer", Global::FromBuffer},
    {"numpy._core.numeric", "_frombuffer", Global::FromBuffer},
    {"_codecs", "encode", Global::Encode},
};

enum class Kind {
  None, Bool, Int,
  Text,      /* a str: UTF-8 in the file */
  Bytes,     /* bytes or bytearray */
  OldString, /* protocol 2's str of Python 2: text or bytes, as its use says */
  Tuple, Global,
  NewDtype,  /* numpy.dtype('u1', ...) before its state */
  Dtype,     /* ... after it */
  NewArray,  /* _reconstruct's empty array before its state */
  Array      /* a whole array */
};

/* One value on the stack or in the memo. Texts and bytes are spans of the
 * file, or of a buffer decoded from it (protocol 2's latin-1 texts). */
struct Value {
  Kind kind = Kind::None;
  int64_t i = 0;            /* Bool, Int; Global: its Global */
  const uint8_t *p = nullptr; /* Text, Bytes, OldString; Array: its data */
  size_t len = 0;
  std::vector<Value> items; /* Tuple */
  int cells = 1;            /* this value and everything in it */
  std::vector<int64_t> shape; /* Array */
  bool fortran = false;       /* Array */
};

/* Bounds that keep a hostile pickle small: numpy's own need a stack of a
 * dozen values, a memo of some twenty and tuples of eight. */
constexpr size_t kLargestStack = 1024;
constexpr size_t kLargestMemo = 4096;
constexpr int kLargestValue = 64; /* cells */
constexpr int kMostDecodings = 4;

const char *kind_words(Kind k) {
  switch (k) {
    case Kind::None: return "None";
    case Kind::Bool: return "a bool";
    case Kind::Int: return "an integer";
    case Kind::Text: return "a str";
    case Kind::Bytes: return "bytes";
    case Kind::OldString: return "a string";
    case Kind::Tuple: return "a tuple";
    case Kind::Global: return "a global";
    case Kind::NewDtype: case Kind::Dtype: return "a dtype";
    case Kind::NewArray: case Kind::Array: return "an array";
  }
  return "a value";
}

class PickleReader {
 public:
  PickleReader(const uint8_t *data, size_t n) : p_(data), n_(n) {}

  /* "" with the array in *a, or the reason. */
  std::string read(FRAME_ARRAY *a) {
    if (n_ == 0) return "an empty file, not a pickle";
    if (p_[0] != OP_PROTO)
      return format("not a pickle of protocol 2 to 5 (it starts with byte 0x%02x)", p_[0]);
    if (n_ < 2) return truncated();
    if (p_[1] < 2 || p_[1] > 5) return format("a pickle of protocol %d, not 2 to 5", p_[1]);
    pos_ = 2;
    while (error_.empty()) {
      if (pos_ >= n_) return truncated();
      const size_t at = pos_;
      const uint8_t op = p_[pos_++];
      if (op == OP_STOP) return finish(a);
      step(op, at);
    }
    return error_;
  }

 private:
  const uint8_t *p_;
  size_t n_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<Value> stack_;
  std::vector<size_t> marks_;
  std::map<uint64_t, Value> memo_;
  std::vector<std::vector<uint8_t>> decoded_;

  bool fail(const std::string &why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  std::string truncated() const { return format("the pickle ends early (cut at byte %zu)", n_); }

  /* The next k bytes as an unsigned little-endian number. */
  bool number(int k, uint64_t *v) {
    if (n_ - pos_ < (size_t)k) return fail(truncated());
    *v = 0;
    for (int b = k - 1; b >= 0; --b) *v = *v << 8 | p_[pos_ + b];
    pos_ += k;
    return true;
  }
  bool span(uint64_t len, const uint8_t **at) {
    if (len > n_ - pos_) return fail(truncated());
    *at = p_ + pos_;
    pos_ += len;
    return true;
  }
  bool push(Value v) {
    if (stack_.size() >= kLargestStack) return fail("a pickle deeper than an array's");
    stack_.push_back(std::move(v));
    return true;
  }
  /* The top value, popped; none above the last mark. */
  bool pop(Value *v) {
    const size_t floor = marks_.empty() ? 0 : marks_.back();
    if (stack_.size() <= floor) return fail(format("an opcode at byte %zu takes a value the stack lacks", pos_ - 1));
    *v = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }
  bool push_span(Kind kind, uint64_t len) {
    Value v;
    v.kind = kind;
    if (!span(len, &v.p)) return false;
    v.len = (size_t)len;
    return push(std::move(v));
  }
  bool push_int(int64_t i) {
    Value v;
    v.kind = Kind::Int;
    v.i = i;
    return push(std::move(v));
  }
  bool push_tuple(size_t from) {
    Value t;
    t.kind = Kind::Tuple;
    for (size_t k = from; k < stack_.size(); ++k) {
      t.cells += stack_[k].cells;
      t.items.push_back(std::move(stack_[k]));
    }
    stack_.resize(from);
    if (t.cells > kLargestValue) return fail("a tuple larger than an array's pickle holds");
    return push(std::move(t));
  }
  bool tuple_of(size_t k) {
    const size_t floor = marks_.empty() ? 0 : marks_.back();
    if (stack_.size() < floor + k) return fail(format("a tuple at byte %zu of values the stack lacks", pos_ - 1));
    return push_tuple(stack_.size() - k);
  }
  bool put(uint64_t index) {
    if (stack_.empty() || (!marks_.empty() && stack_.size() <= marks_.back()))
      return fail("a memo entry of nothing");
    if (memo_.size() >= kLargestMemo && !memo_.count(index)) return fail("a memo larger than an array's pickle holds");
    memo_[index] = stack_.back();
    return true;
  }
  bool get(uint64_t index) {
    const auto it = memo_.find(index);
    if (it == memo_.end()) return fail(format("a memo entry %" PRIu64 " that was never stored", index));
    return push(it->second);
  }

  /* A str (or Python 2 string) of v as a view; false when v is none. */
  static bool text_of(const Value &v, std::string_view *s) {
    if (v.kind != Kind::Text && v.kind != Kind::OldString) return false;
    *s = std::string_view((const char *)v.p, v.len);
    return true;
  }
  static bool bytes_of(const Value &v) { return v.kind == Kind::Bytes || v.kind == Kind::OldString; }
  static bool flag_of(const Value &v, bool *b) {
    if (v.kind != Kind::Bool && !(v.kind == Kind::Int && (v.i == 0 || v.i == 1))) return false;
    *b = v.i != 0;
    return true;
  }
  static bool shape_of(const Value &v, std::vector<int64_t> *shape) {
    if (v.kind != Kind::Tuple) return false;
    shape->clear();
    for (const Value &d : v.items) {
      if (d.kind != Kind::Int) return false;
      shape->push_back(d.i);
    }
    return true;
  }

  bool global(std::string_view module, std::string_view name) {
    for (const KnownGlobal &g : KNOWN_GLOBALS)
      if (module == g.module && name == g.name) {
        Value v;
        v.kind = Kind::Global;
        v.i = (int64_t)g.global;
        return push(std::move(v));
      }
    return fail("the pickle names " + shown(module) + "." + shown(name) +
                ", which is not numpy's array reconstruction");
  }

  bool dtype_name(std::string_view name) {
    if (name == "u1") return true;
    if (!name.empty() && name[0] == 'O')
      return fail("an object array (dtype '" + shown(name) + "'), not uint8 ('u1')");
    return fail("dtype '" + shown(name) + "', not uint8 ('u1')");
  }

  /* Protocol 2's bytes: the text's code points, each below 256. */
  bool latin1(const Value &text, Value *out) {
    if (text.kind == Kind::OldString) { /* already bytes */
      *out = text;
      out->kind = Kind::Bytes;
      return true;
    }
    if ((int)decoded_.size() >= kMostDecodings) return fail("more encoded texts than an array's pickle holds");
    std::vector<uint8_t> &b = decoded_.emplace_back();
    b.reserve(text.len);
    for (size_t k = 0; k < text.len;) {
      const uint8_t c = text.p[k];
      if (c < 0x80) {
        b.push_back(c);
        k += 1;
      } else if ((c == 0xc2 || c == 0xc3) && k + 1 < text.len && (text.p[k + 1] & 0xc0) == 0x80) {
        b.push_back((uint8_t)((c & 0x03) << 6 | (text.p[k + 1] & 0x3f)));
        k += 2;
      } else {
        return fail("an encoded text that is no latin-1 bytes");
      }
    }
    out->kind = Kind::Bytes;
    out->p = b.data();
    out->len = b.size();
    out->cells = 1;
    return true;
  }

  bool reduce() {
    Value args, fn;
    if (!pop(&args) || !pop(&fn)) return false;
    if (fn.kind != Kind::Global) return fail("REDUCE of " + std::string(kind_words(fn.kind)) + ", not a numpy build");
    if (args.kind != Kind::Tuple) return fail("REDUCE with arguments that are no tuple");
    const std::vector<Value> &a = args.items;
    Value out;
    std::string_view s;
    bool flag = false;
    switch ((Global)fn.i) {
      case Global::Reconstruct: {
        std::vector<int64_t> zero;
        if (a.size() != 3 || a[0].kind != Kind::Global || (Global)a[0].i != Global::Ndarray ||
            !shape_of(a[1], &zero) || zero != std::vector<int64_t>{0} || !bytes_of(a[2]) ||
            a[2].len != 1 || a[2].p[0] != 'b')
          return fail("an array reconstruction with other arguments than numpy's (ndarray, (0,), b'b')");
        out.kind = Kind::NewArray;
        break;
      }
      case Global::Dtype:
        if (a.size() != 3 || !text_of(a[0], &s) || !flag_of(a[1], &flag) || flag ||
            !flag_of(a[2], &flag))
          return fail("a dtype with other arguments than numpy's ('u1', False, True)");
        if (!dtype_name(s)) return false;
        out.kind = Kind::NewDtype;
        break;
      case Global::FromBuffer: {
        std::string_view order;
        if (a.size() != 4 || !bytes_of(a[0]) || a[1].kind != Kind::Dtype || !shape_of(a[2], &out.shape) ||
            !text_of(a[3], &order) || (order != "C" && order != "F"))
          return fail("an array from a buffer with other arguments than numpy's (data, dtype, shape, order)");
        out.kind = Kind::Array;
        out.p = a[0].p;
        out.len = a[0].len;
        out.fortran = order == "F";
        break;
      }
      case Global::Encode:
        if (a.size() != 2 || (a[0].kind != Kind::Text && a[0].kind != Kind::OldString) ||
            !text_of(a[1], &s) || s != "latin1")
          return fail("an encoding of other arguments than numpy's (text, 'latin1')");
        if (!latin1(a[0], &out)) return false;
        break;
      case Global::Ndarray:
        return fail("the array class called directly, not through numpy's reconstruction");
    }
    return push(std::move(out));
  }

  bool build() {
    Value state, obj;
    if (!pop(&state) || !pop(&obj)) return false;
    const std::vector<Value> &s = state.items;
    if (obj.kind == Kind::NewDtype) {
      /* (3, '|', None, None, None, -1, -1, 0): no subarray, no fields, the
       * type's own size and alignment, no flags. */
      std::string_view order;
      if (state.kind != Kind::Tuple || s.size() != 8 || s[0].kind != Kind::Int || s[0].i != 3 ||
          !text_of(s[1], &order) || (order != "|" && order != "<" && order != ">" && order != "=") ||
          s[2].kind != Kind::None || s[3].kind != Kind::None || s[4].kind != Kind::None ||
          s[5].kind != Kind::Int || s[5].i != -1 || s[6].kind != Kind::Int || s[6].i != -1 ||
          s[7].kind != Kind::Int || s[7].i != 0)
        return fail("a dtype state numpy does not write for uint8");
      obj.kind = Kind::Dtype;
      return push(std::move(obj));
    }
    if (obj.kind == Kind::NewArray) {
      bool fortran = false;
      if (state.kind != Kind::Tuple || s.size() != 5 || s[0].kind != Kind::Int || s[0].i != 1 ||
          !shape_of(s[1], &obj.shape) || s[2].kind != Kind::Dtype || !flag_of(s[3], &fortran))
        return fail("an array state numpy does not write (version, shape, dtype, order, data)");
      if (!bytes_of(s[4])) return fail("array data that are " + std::string(kind_words(s[4].kind)) + ", not bytes");
      obj.kind = Kind::Array;
      obj.p = s[4].p;
      obj.len = s[4].len;
      obj.fortran = fortran;
      return push(std::move(obj));
    }
    return fail("BUILD of " + std::string(kind_words(obj.kind)) + ", not of a numpy array or dtype");
  }

  void step(uint8_t op, size_t at) {
    uint64_t v = 0;
    switch (op) {
      case OP_PROTO:
        fail(format("a second protocol opcode at byte %zu", at));
        return;
      case OP_FRAME: /* a hint for buffered readers: the frame's bytes are opcodes as any */
        if (number(8, &v) && v > n_ - pos_) fail(truncated());
        return;
      case OP_MARK:
        if (marks_.size() >= kLargestStack) {
          fail("a pickle deeper than an array's");
          return;
        }
        marks_.push_back(stack_.size());
        return;
      case OP_TUPLE: {
        if (marks_.empty()) {
          fail(format("a tuple at byte %zu without its mark", at));
          return;
        }
        const size_t from = marks_.back();
        marks_.pop_back();
        push_tuple(from);
        return;
      }
      case OP_EMPTY_TUPLE: push_tuple(stack_.size()); return;
      case OP_TUPLE1: tuple_of(1); return;
      case OP_TUPLE2: tuple_of(2); return;
      case OP_TUPLE3: tuple_of(3); return;
      case OP_NONE: push(Value{}); return;
      case OP_NEWTRUE:
      case OP_NEWFALSE: {
        Value b;
        b.kind = Kind::Bool;
        b.i = op == OP_NEWTRUE;
        push(std::move(b));
        return;
      }
      case OP_BININT1:
        if (number(1, &v)) push_int((int64_t)v);
        return;
      case OP_BININT2:
        if (number(2, &v)) push_int((int64_t)v);
        return;
      case OP_BININT:
        if (number(4, &v)) push_int((int32_t)(uint32_t)v);
        return;
      case OP_LONG1: {
        uint64_t k = 0;
        if (!number(1, &k)) return;
        if (k > 8) {
          fail(format("an integer of %d bytes at byte %zu, larger than a shape holds", (int)k, at));
          return;
        }
        if (k == 0) {
          push_int(0);
          return;
        }
        if (!number((int)k, &v)) return;
        /* Two's complement of k bytes. */
        if (k < 8 && (v >> (8 * k - 1)) & 1) v |= ~(uint64_t)0 << (8 * k);
        push_int((int64_t)v);
        return;
      }
      case OP_SHORT_BINUNICODE:
        if (number(1, &v)) push_span(Kind::Text, v);
        return;
      case OP_BINUNICODE:
        if (number(4, &v)) push_span(Kind::Text, v);
        return;
      case OP_BINUNICODE8:
        if (number(8, &v)) push_span(Kind::Text, v);
        return;
      case OP_SHORT_BINBYTES:
        if (number(1, &v)) push_span(Kind::Bytes, v);
        return;
      case OP_BINBYTES:
        if (number(4, &v)) push_span(Kind::Bytes, v);
        return;
      case OP_BINBYTES8:
      case OP_BYTEARRAY8:
        if (number(8, &v)) push_span(Kind::Bytes, v);
        return;
      case OP_SHORT_BINSTRING:
        if (number(1, &v)) push_span(Kind::OldString, v);
        return;
      case OP_BINSTRING:
        if (number(4, &v)) push_span(Kind::OldString, v);
        return;
      case OP_NEXT_BUFFER:
      case OP_READONLY_BUFFER:
        fail("an out-of-band buffer (pickled with a buffer callback): the file does not hold the data");
        return;
      case OP_GLOBAL: {
        /* "module\nname\n" */
        const uint8_t *nl1 = (const uint8_t *)memchr(p_ + pos_, '\n', n_ - pos_);
        if (!nl1) {
          fail(truncated());
          return;
        }
        const size_t after = (size_t)(nl1 - p_) + 1;
        const uint8_t *nl2 = (const uint8_t *)memchr(p_ + after, '\n', n_ - after);
        if (!nl2) {
          fail(truncated());
          return;
        }
        const std::string_view module((const char *)p_ + pos_, (size_t)(nl1 - (p_ + pos_)));
        const std::string_view name((const char *)p_ + after, (size_t)(nl2 - (p_ + after)));
        pos_ = (size_t)(nl2 - p_) + 1;
        global(module, name);
        return;
      }
      case OP_STACK_GLOBAL: {
        Value name, module;
        if (!pop(&name) || !pop(&module)) return;
        std::string_view m, n;
        if (module.kind != Kind::Text || name.kind != Kind::Text || !text_of(module, &m) ||
            !text_of(name, &n)) {
          fail("a global named by other values than two strs");
          return;
        }
        global(m, n);
        return;
      }
      case OP_BINPUT:
        if (number(1, &v)) put(v);
        return;
      case OP_LONG_BINPUT:
        if (number(4, &v)) put(v);
        return;
      case OP_MEMOIZE: put(memo_.size()); return;
      case OP_BINGET:
        if (number(1, &v)) get(v);
        return;
      case OP_LONG_BINGET:
        if (number(4, &v)) get(v);
        return;
      case OP_REDUCE: reduce(); return;
      case OP_BUILD: build(); return;
      default:
        fail(format("opcode 0x%02x%s at byte %zu, which numpy's arrays are not pickled with", op,
                    op >= 32 && op < 127 ? format(" ('%c')", op).c_str() : "", at));
        return;
    }
  }

  std::string finish(FRAME_ARRAY *a) {
    if (pos_ != n_) return format("%zu bytes after the end of the pickle", n_ - pos_);
    if (!marks_.empty() || stack_.size() != 1)
      return format("a pickle that leaves %zu values, not one array", stack_.size());
    const Value &top = stack_.back();
    if (top.kind != Kind::Array) return "a pickle of " + std::string(kind_words(top.kind)) + ", not of an array";
    return take_array(top.shape, top.p, top.len, top.fortran, a);
  }
};

/* -------------------------------------------------------------------- .npy */

/* The header dict of a .npy file, a Python literal such as
 * "{'descr': '|u1', 'fortran_order': False, 'shape': (95, 64, 64), }". */
class NpyHeader {
 public:
  explicit NpyHeader(std::string_view text) : s_(text) {}

  std::string read(std::string *descr, bool *fortran, std::vector<int64_t> *shape) {
    bool have_descr = false, have_order = false, have_shape = false;
    space();
    if (!eat('{')) return "a header that is no dict";
    for (;;) {
      space();
      if (eat('}')) break;
      std::string key;
      if (!literal(&key)) return "a header key that is no string";
      space();
      if (!eat(':')) return "a header without ':' after '" + shown(key) + "'";
      space();
      if (key == "descr" && !have_descr) {
        if (!literal(descr)) {
          if (peek() == '[') return "a structured dtype, not uint8 ('|u1')";
          return "a descr that is no string";
        }
        have_descr = true;
      } else if (key == "fortran_order" && !have_order) {
        if (word("True")) *fortran = true;
        else if (word("False")) *fortran = false;
        else return "a fortran_order that is neither True nor False";
        have_order = true;
      } else if (key == "shape" && !have_shape) {
        if (!tuple(shape)) return "a shape that is no tuple of integers";
        have_shape = true;
      } else {
        return "a header key '" + shown(key) + "' numpy does not write";
      }
      space();
      if (eat(',')) continue;
      if (eat('}')) break;
      return "a header dict cut short";
    }
    space();
    if (i_ != s_.size()) return "bytes after the header dict";
    if (!have_descr || !have_order || !have_shape)
      return "a header without 'descr', 'fortran_order' and 'shape'";
    return "";
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void space() {
    while (peek() == ' ' || peek() == '\n' || peek() == '\t' || peek() == '\r') ++i_;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool literal(std::string *out) {
    const char q = peek();
    if (q != '\'' && q != '"') return false;
    const size_t end = s_.find(q, i_ + 1);
    if (end == std::string_view::npos) return false;
    *out = std::string(s_.substr(i_ + 1, end - i_ - 1));
    if (out->find('\\') != std::string::npos) return false;
    i_ = end + 1;
    return true;
  }
  bool integer(int64_t *v) {
    if (peek() < '0' || peek() > '9') return false;
    uint64_t x = 0;
    while (peek() >= '0' && peek() <= '9') {
      if (x > (uint64_t)INT64_MAX / 10) return false;
      x = x * 10 + (uint64_t)(s_[i_++] - '0');
    }
    if (x > (uint64_t)INT64_MAX) return false;
    eat('L'); /* Python 2's long */
    *v = (int64_t)x;
    return true;
  }
  bool tuple(std::vector<int64_t> *shape) {
    shape->clear();
    if (!eat('(')) return false;
    for (;;) {
      space();
      if (eat(')')) return true;
      int64_t v = 0;
      if (shape->size() >= 32 || !integer(&v)) return false;
      shape->push_back(v);
      space();
      if (eat(',')) continue;
      if (eat(')')) return true;
      return false;
    }
  }
};

bool read_all(int fd, uint8_t *to, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, to, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO; /* the file shrank */
      return false;
    }
    to += got;
    n -= (size_t)got;
  }
  return true;
}

}  // namespace

int names_ARRAY_FILE(const char *name) {
  if (!name) return 0;
  const size_t n = strlen(name);
  if (n < 4 || name[n - 4] != '.') return 0;
  return strcasecmp(name + n - 3, "pkl") == 0 || strcasecmp(name + n - 3, "npy") == 0;
}

int parse_ARRAY_PICKLE(const uint8_t *data, size_t n, FRAME_ARRAY *a, std::string *why) {
  *a = FRAME_ARRAY();
  const std::string reason = PickleReader(data, n).read(a);
  if (reason.empty()) return 0;
  *a = FRAME_ARRAY();
  if (why) *why = reason;
  return -1;
}

int parse_ARRAY_NPY(const uint8_t *data, size_t n, FRAME_ARRAY *a, std::string *why) {
  *a = FRAME_ARRAY();
  auto fail = [&](const std::string &reason) {
    *a = FRAME_ARRAY();
    if (why) *why = reason;
    return -1;
  };
  static const uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
  if (n < 6 || memcmp(data, kMagic, 6) != 0) return fail("not a .npy file (no \\x93NUMPY at its start)");
  if (n < 8) return fail("a .npy file cut short in its header");
  const int major = data[6];
  if (major < 1 || major > 3) return fail(format("a .npy file of version %d, not 1, 2 or 3", major));
  const size_t lenbytes = major == 1 ? 2 : 4;
  if (n < 8 + lenbytes) return fail("a .npy file cut short in its header");
  size_t hlen = 0;
  for (size_t b = 0; b < lenbytes; ++b) hlen |= (size_t)data[8 + b] << (8 * b);
  const size_t start = 8 + lenbytes;
  if (hlen > n - start) return fail("a .npy file cut short in its header");
  std::string descr;
  bool fortran = false;
  std::vector<int64_t> shape;
  const std::string bad =
      NpyHeader(std::string_view((const char *)data + start, hlen)).read(&descr, &fortran, &shape);
  if (!bad.empty()) return fail(bad);
  if (descr != "|u1" && descr != "<u1" && descr != ">u1" && descr != "u1") {
    if (descr.find('O') != std::string::npos)
      return fail("an object array (descr '" + shown(descr) + "'), not uint8 ('|u1')");
    return fail("dtype '" + shown(descr) + "', not uint8 ('|u1')");
  }
  const std::string reason =
      take_array(shape, data + start + hlen, n - start - hlen, fortran, a);
  return reason.empty() ? 0 : fail(reason);
}

int read_ARRAY_FILE(const char *path, FRAME_ARRAY *a, std::string *message) {
  *a = FRAME_ARRAY();
  auto fail = [&](const std::string &reason) {
    *a = FRAME_ARRAY();
    if (message) {
      std::string line = path ? path : "";
      line.insert(line.begin(), '"');
      line += "\": ";
      line += reason;
      *message = std::move(line);
    }
    return -1;
  };
  if (!path) return fail("no file named");
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(format("cannot open (%s)", strerror(errno)));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return fail(format("cannot open (%s)", strerror(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return fail(S_ISDIR(st.st_mode) ? "cannot open (a folder, not a file)"
                                    : "cannot open (not a regular file)");
  }
  if ((uint64_t)st.st_size > ARRAY_LARGEST_FILE) {
    close(fd);
    return fail(format("a file of %lld bytes, more than a walk file may hold (%zu)",
                       (long long)st.st_size, ARRAY_LARGEST_FILE));
  }
  std::vector<uint8_t> bytes((size_t)st.st_size);
  const bool whole = read_all(fd, bytes.data(), bytes.size());
  const int err = errno;
  close(fd);
  if (!whole) return fail(format("cannot read (%s)", strerror(err)));
  std::string why;
  const int status = !bytes.empty() && bytes[0] == 0x93
                         ? parse_ARRAY_NPY(bytes.data(), bytes.size(), a, &why)
                         : parse_ARRAY_PICKLE(bytes.data(), bytes.size(), a, &why);
  return status == 0 ? 0 : fail(why);
}

bool mask_of_ARRAY_FRAME(const FRAME_ARRAY *a, int f, BIT32IMAGE *mask) {
  if (!a || !mask || f < 0 || f >= a->frames || mask->w != a->w || mask->h != a->h) return false;
  const uint8_t *px = a->pixels.data() + (size_t)f * a->h * a->w;
  for (int y = 0; y < a->h; ++y) {
    uint32_t *words = mask->bits + (size_t)mask->l * y;
    memset(words, 0, sizeof *words * mask->l);
    const uint8_t *row = px + (size_t)y * a->w;
    for (int x = 0; x < a->w; ++x)
      if (row[x] >= 128) words[x >> 5] |= 1u << (x & 31);
  }
  return true;
}
