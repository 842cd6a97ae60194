/* Walk files read as arrays of frames: pickles of every protocol numpy
 * writes (2 to 5, framed or not, C or Fortran order, numpy 2's module
 * names, Python 2's strings) and .npy files of every version give their
 * pixels; every other pickle or .npy file is refused with its reason, as a
 * table: another global, another dtype, an object array, a wrong size, a
 * truncated file, a shape of other than three dimensions, absurd sizes,
 * out-of-band buffers, trailing bytes, opcodes numpy does not write. The
 * fixtures are numpy's bytes, assembled by testutil_array. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_input.h"
#include "testutil.h"
#include "testutil_array.h"

using namespace std::string_literals;

namespace {

/* n bytes that differ from frame to frame, row to row and column to
 * column, with values on both sides of 128. */
std::string ramp(size_t n) {
  std::string s;
  // The i / 7 term breaks the period of 256 that i * 37 alone would have in a byte: byte 256 is 36
  // where byte 0 is 0. Without it the 64 x 64 frames, 4096 bytes apart, would all be equal, and a
  // reader that returned the wrong frame would still pass.
  for (size_t i = 0; i < n; ++i) s += (char)(uint8_t)(i * 37 + i / 7);
  return s;
}

/* The bytes of a C-ordered array in Fortran order. */
std::string fortran_of(const std::string &c, int F, int H, int W) {
  std::string s(c.size(), '\0');
  // The frame index runs fastest in the result, the column slowest. In a 2 x 3 x 4 array the pixel
  // at frame 1, row 0, column 0 moves from byte 12 to byte 1, and the one at frame 0, row 0,
  // column 1 from byte 1 to byte 6. c must hold exactly F * H * W bytes.
  for (int f = 0; f < F; ++f)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) s[f + (size_t)F * (y + (size_t)H * x)] = c[((size_t)f * H + y) * W + x];
  return s;
}

// A well-formed array by default: only protocol, shape and data are set, and a test then changes
// the one member it is about. Nothing here checks that the data fit the shape, so a case can make
// them disagree on purpose.
PickledArray array(int protocol, std::vector<int64_t> shape, std::string data) {
  PickledArray a;
  a.protocol = protocol;
  a.shape = std::move(shape);
  a.data = std::move(data);
  return a;
}

}  // namespace

// The table is filled first, protocol by protocol and then with the single forms, and one loop
// reads it all. A case holds the file's bytes and the shape expected; the expected pixels are
// worked out from that shape in the loop.
TEST(ArrayInput, EveryFormNumpyWritesGivesItsPixels) {
  struct Case {
    const char *what;
    std::string bytes;
    int frames, h, w;
  };
  // 24, 81920 and 600 bytes. The sizes matter: they lead to different length encodings and, for
  // the large one, to data outside the frames.
  const std::string small = ramp(2 * 3 * 4), large = ramp(20 * 64 * 64), wide = ramp(1 * 2 * 300);
  std::vector<Case> cases;
  for (int p = 2; p <= 5; ++p) {
    cases.push_back({"small", pickle_bytes(array(p, {2, 3, 4}, small)), 2, 3, 4});
    /* 80 KiB: protocols 4 and 5 put the data outside the frames */
    cases.push_back({"large", pickle_bytes(array(p, {20, 64, 64}, large)), 20, 64, 64});
    // The data are stored permuted and the flag says so, yet the case expects the pixels of small
    // in C order: the parser has to put them back, not just accept the flag.
    PickledArray f = array(p, {2, 3, 4}, fortran_of(small, 2, 3, 4));
    f.fortran = true;
    cases.push_back({"fortran order", pickle_bytes(f), 2, 3, 4});
    /* a side above 255 is a two-byte integer */
    cases.push_back({"wide", pickle_bytes(array(p, {1, 2, 300}, wide)), 1, 2, 300});
  }
  // numpy 2 keeps these functions under numpy._core; both module paths have to be accepted as
  // numpy's own. Protocol 5 rebuilds the array through another function than protocol 4, so each
  // has its case.
  PickledArray numpy2 = array(4, {2, 3, 4}, small);
  numpy2.module = "numpy._core.multiarray";
  numpy2.name = "_reconstruct";
  cases.push_back({"numpy 2, protocol 4", pickle_bytes(numpy2), 2, 3, 4});
  numpy2 = array(5, {2, 3, 4}, small);
  numpy2.module = "numpy._core.numeric";
  numpy2.name = "_frombuffer";
  cases.push_back({"numpy 2, protocol 5", pickle_bytes(numpy2), 2, 3, 4});
  /* Python 2: strings for bytes, 0 and 1 for the dtype's flags */
  const std::string py2 =
      "\x80\x02" "cnumpy.core.multiarray\n_reconstruct\nq\x00" "cnumpy\nndarray\nq\x01"
      "K\x00\x85q\x02U\x01"
      "bq\x03\x87q\x04Rq\x05(K\x01K\x02K\x03K\x04\x87q\x06" "cnumpy\ndtype\nq\x07U\x02u1q\x08"
      "K\x00K\x01\x87q\x09Rq\x0a(K\x03U\x01|q\x0bNNNJ\xff\xff\xff\xffJ\xff\xff\xff\xffK\x00tq\x0c"
      "b\x89T\x18\x00\x00\x00"s +
      small + "q\x0dtq\x0e"
              "b."s;
  // The s suffix keeps the zero bytes inside the literal; made from a plain C string, py2 would
  // end at the first one. The literal is cut into pieces because a hex escape takes every hex
  // digit that follows: "\x02" directly before "cnumpy" would swallow the c.
  cases.push_back({"python 2, protocol 2", py2, 2, 3, 4});
  for (int v = 1; v <= 3; ++v)
    cases.push_back({"npy", npy_bytes(v, npy_dict({2, 3, 4}), small), 2, 3, 4});
  cases.push_back({"npy fortran", npy_bytes(1, npy_dict({2, 3, 4}, true), fortran_of(small, 2, 3, 4)), 2, 3, 4});
  // Python 2 wrote long integers with an L, and a dict's keys may come in any order. The byte
  // order mark '<' means nothing for one-byte samples, so '<u1' must be taken like '|u1'.
  cases.push_back({"npy python 2 longs, other order of keys",
                   npy_bytes(1, "{'shape': (2L, 3L, 4L), 'fortran_order': False, 'descr': '<u1'}", small), 2, 3, 4});

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FRAME_ARRAY a;
    std::string why;
    const uint8_t *b = (const uint8_t *)c.bytes.data();
    // The first byte picks the parser: 0x93 opens the .npy magic, while the pickles of this table
    // open with 0x80. Both sides of the comparison are plain char, so its signedness does not
    // matter.
    const bool npy = c.bytes[0] == '\x93';
    ASSERT_EQ(npy ? parse_ARRAY_NPY(b, c.bytes.size(), &a, &why)
                  : parse_ARRAY_PICKLE(b, c.bytes.size(), &a, &why),
              0)
        << why;
    EXPECT_EQ(a.frames, c.frames);
    EXPECT_EQ(a.h, c.h);
    EXPECT_EQ(a.w, c.w);
    // The expected pixels are told by the shape: 300 columns occur only in the wide cases and 20
    // frames only in the large ones. A new case of another shape is compared with small unless
    // this line learns of it.
    const std::string &want = c.w == 300 ? wide : c.frames == 20 ? large : small;
    // Compared as a bool, so that a mismatch does not print up to 81920 bytes.
    EXPECT_TRUE(std::string(a.pixels.begin(), a.pixels.end()) == want);
  }
}

TEST(ArrayInput, EveryOtherPickleIsRefusedWithItsReason) {
  const std::string small = ramp(24);
  // Starts from an array that would be accepted and lets change spoil it before it is pickled, so
  // the refusal can only come from that change.
  auto with = [&](int p, auto change) {
    PickledArray a = array(p, {2, 3, 4}, small);
    change(a);
    return pickle_bytes(a);
  };
  const std::string good = pickle_bytes(array(4, {2, 3, 4}, small));
  std::string with_list = good;
  // The insert shifts the rest by one byte, and the reason expected for this case names the place,
  // byte 144. That number follows from everything pickle_bytes writes before the data, so it
  // changes when the shape or the names do.
  with_list.insert(good.find("C\x18"), "]"); /* before the data's SHORT_BINBYTES */
  struct Case {
    const char *what;
    std::string bytes;
    const char *reason;
  };
  // Several shapes are chosen so that a product check alone would pass them: 6 x 4, 1 x 2 x 3 x 4
  // and -2 x 3 x -4 all come to the 24 bytes supplied, and three sides of 2^40 multiply to 2^120,
  // which is 0 in 64 bits. The sides and their number have to be checked one by one.
  const std::vector<Case> cases = {
      {"a function of another module, protocol 4",
       with(4, [](PickledArray &a) { a.module = "os", a.name = "system"; }),
       "the pickle names os.system, which is not numpy's array reconstruction"},
      {"a function of another module, protocol 2",
       with(2, [](PickledArray &a) { a.module = "builtins", a.name = "eval"; }),
       "names builtins.eval, which is not numpy's"},
      {"numpy's own, but another function",
       with(5, [](PickledArray &a) { a.module = "numpy", a.name = "load"; }), "names numpy.load"},
      {"float", with(4, [](PickledArray &a) { a.dtype = "f4"; }), "dtype 'f4', not uint8 ('u1')"},
      {"16 bits", with(3, [](PickledArray &a) { a.dtype = "u2"; }), "dtype 'u2', not uint8"},
      {"objects", with(4, [](PickledArray &a) { a.dtype = "O8"; }), "an object array (dtype 'O8')"},
      {"a byte short", with(4, [](PickledArray &a) { a.data.pop_back(); }),
       "23 bytes of data for a shape of 2 x 3 x 4 (24 bytes)"},
      {"a byte over, protocol 5", with(5, [](PickledArray &a) { a.data += 'x'; }),
       "25 bytes of data for a shape of 2 x 3 x 4 (24 bytes)"},
      {"two dimensions", with(4, [](PickledArray &a) { a.shape = {6, 4}; }),
       "a shape of 2 dimensions (6 x 4), not frames x height x width"},
      {"four dimensions", with(4, [](PickledArray &a) { a.shape = {1, 2, 3, 4}; }),
       "a shape of 4 dimensions"},
      {"no frames", with(4, [](PickledArray &a) { a.shape = {0, 3, 4}, a.data = ""; }),
       "no frames (a shape of 0 x 3 x 4)"},
      {"a negative side", with(2, [](PickledArray &a) { a.shape = {-2, 3, -4}; }),
       "a negative side"},
      {"sides whose product overflows",
       with(4, [](PickledArray &a) { a.shape = {1LL << 40, 1LL << 40, 1LL << 40}; }),
       "an absurd shape"},
      {"frames wider than a mask",
       with(4, [](PickledArray &a) { a.shape = {1, 1, 70000}, a.data = std::string(70000, 'x'); }),
       "frames of 70000 x 1 pixels, larger than a mask holds (65535)"},
      {"an out-of-band buffer", with(5, [](PickledArray &a) { a.out_of_band = true; }),
       "out-of-band buffer"},
      {"cut in the data", good.substr(0, good.size() - 20), "the pickle ends early"},
      {"cut before its end", good.substr(0, good.size() - 1), "the pickle ends early"},
      {"cut after the protocol", good.substr(0, 2), "the pickle ends early"},
      {"trailing bytes", good + "junk", "4 bytes after the end of the pickle"},
      {"protocol 0", "cnumpy\nndarray\n.", "not a pickle of protocol 2 to 5 (it starts with byte 0x63)"},
      {"protocol 1", "\x80\x01."s, "a pickle of protocol 1, not 2 to 5"},
      {"protocol 6", "\x80\x06.", "a pickle of protocol 6, not 2 to 5"},
      {"empty", "", "an empty file, not a pickle"},
      {"a list where the data go", with_list,
       "opcode 0x5d (']') at byte 144, which numpy's arrays are not pickled with"},
      {"a tuple, not an array", "\x80\x04K\x01K\x02\x86.", "a pickle of a tuple, not of an array"},
      {"two values left", "\x80\x04K\x01K\x02.", "leaves 2 values, not one array"},
      {"a memo entry never stored", "\x80\x04h\x07.", "memo entry 7 that was never stored"},
      {"a reduce of a text", "\x80\x04\x8c\x01x)R.", "REDUCE of a str, not a numpy build"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FRAME_ARRAY a;
    // A value no refusal should leave behind: the check for 0 below proves that a failed parse
    // clears the result, rather than that nobody touched it.
    a.frames = 9;
    std::string why;
    EXPECT_EQ(parse_ARRAY_PICKLE((const uint8_t *)c.bytes.data(), c.bytes.size(), &a, &why), -1);
    // The reason is looked for as a part of the message, so the wording around it may change. The
    // next check keeps the message to one line, for callers that print it in a line of their own.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
    EXPECT_EQ(a.frames, 0);
    EXPECT_TRUE(a.pixels.empty());
  }
}

TEST(ArrayInput, EveryOtherNpyFileIsRefusedWithItsReason) {
  const std::string small = ramp(24), dict = npy_dict({2, 3, 4});
  const std::string good = npy_bytes(1, dict, small);
  struct Case {
    const char *what;
    std::string bytes;
    const char *reason;
  };
  std::string long_header = good;
  // In version 1 the header's length is the little-endian 16-bit number at bytes 8 and 9. With its
  // low byte at 255 the header claims at least 255 bytes, more than this small file has left.
  long_header[8] = '\xff';
  // Version 4 is made by overwriting byte 6, the major version after the six bytes of magic. The
  // wrong sizes use versions 2 and 3, whose length field is four bytes wide, so the data's start
  // is checked there too.
  const std::vector<Case> cases = {
      {"no magic", "NUMPY\x01\x00", "not a .npy file"},
      {"version 4", npy_bytes(1, dict, small).replace(6, 1, "\x04"), "a .npy file of version 4, not 1, 2 or 3"},
      {"a header longer than the file", long_header, "cut short in its header"},
      {"cut in the magic", good.substr(0, 7), "cut short in its header"},
      {"float", npy_bytes(1, npy_dict({2, 3, 4}, false, "<f4"), small), "dtype '<f4', not uint8 ('|u1')"},
      {"objects", npy_bytes(1, npy_dict({2, 3, 4}, false, "|O"), small), "an object array (descr '|O')"},
      {"structured", npy_bytes(1, "{'descr': [('a', '|u1')], 'fortran_order': False, 'shape': (2, 3, 4), }", small),
       "a structured dtype"},
      {"a key numpy does not write",
       npy_bytes(1, "{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3, 4), 'x': 1}", small),
       "a header key 'x' numpy does not write"},
      {"no shape", npy_bytes(1, "{'descr': '|u1', 'fortran_order': False}", small),
       "a header without 'descr', 'fortran_order' and 'shape'"},
      {"a shape of words", npy_bytes(1, "{'descr': '|u1', 'fortran_order': False, 'shape': 'big'}", small),
       "a shape that is no tuple of integers"},
      {"two dimensions", npy_bytes(1, npy_dict({6, 4}), small), "a shape of 2 dimensions"},
      {"a byte short", npy_bytes(2, dict, small.substr(1)), "23 bytes of data for a shape of 2 x 3 x 4 (24 bytes)"},
      {"a byte over", npy_bytes(3, dict, small + "x"), "25 bytes of data"},
      {"no frames", npy_bytes(1, npy_dict({0, 64, 64}), ""), "no frames"},
      {"a header that is no dict", npy_bytes(1, "print('hello')", small), "a header that is no dict"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FRAME_ARRAY a;
    std::string why;
    EXPECT_EQ(parse_ARRAY_NPY((const uint8_t *)c.bytes.data(), c.bytes.size(), &a, &why), -1);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

TEST(ArrayInput, FilesAreReadByTheirBytesAndNamedInEveryRefusal) {
  TempDir dir;
  const std::string small = ramp(24);
  /* the format is the file's, whatever its name says */
  write_file(dir / "a.pkl", npy_bytes(1, npy_dict({2, 3, 4}), small));
  // The names are swapped on purpose: a.pkl holds a .npy file and b.npy a pickle. Both must give
  // the same pixels, which a choice by extension would not.
  write_file(dir / "b.npy", pickle_bytes(array(3, {2, 3, 4}, small)));
  for (const char *name : {"a.pkl", "b.npy"}) {
    FRAME_ARRAY a;
    std::string message;
    ASSERT_EQ(read_ARRAY_FILE((dir / name).c_str(), &a, &message), 0) << message;
    EXPECT_EQ(std::string(a.pixels.begin(), a.pixels.end()), small);
  }
  write_file(dir / "empty.pkl", "");
  write_file(dir / "text.pkl", "hello");
  struct Case {
    std::string path;
    const char *reason;
  };
  // The first three fail before a byte is parsed, each with its own cause; the last two are opened
  // and refused for their content.
  const std::vector<Case> cases = {
      {dir / "absent.pkl", "cannot open (No such file or directory)"},
      {dir.path, "cannot open (a folder, not a file)"},
      {"/dev/null", "cannot open (not a regular file)"},
      {dir / "empty.pkl", "an empty file, not a pickle"},
      {dir / "text.pkl", "not a pickle of protocol 2 to 5"},
  };
  for (const Case &c : cases) {
    FRAME_ARRAY a;
    std::string message;
    EXPECT_EQ(read_ARRAY_FILE(c.path.c_str(), &a, &message), -1);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the quoted path.
    EXPECT_EQ(message.rfind("\"" + c.path + "\": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  // Only the name is judged, none of these files is made here. Case does not matter, the ending
  // must be the last one, and the dot is required: "pkl" is no array file, ".pkl" is.
  EXPECT_EQ(names_ARRAY_FILE("001/nm-01/036/036.pkl"), 1);
  EXPECT_EQ(names_ARRAY_FILE("WALK.NPY"), 1);
  EXPECT_EQ(names_ARRAY_FILE("walk.pkl.mp4"), 0);
  EXPECT_EQ(names_ARRAY_FILE("pkl"), 0);
  EXPECT_EQ(names_ARRAY_FILE(".pkl"), 1);
}

TEST(ArrayInput, AFrameIsTheMaskOfItsPixelsFrom128) {
  FRAME_ARRAY a;
  // 33 columns need two 32-bit words a row, with one used bit in the second: the smallest width
  // that tests both the step to the next word and the padding.
  a.frames = 2, a.h = 2, a.w = 33;
  // The values cycle through 128, 127 and 255, so the threshold is tested from both sides: 128 is
  // the lowest value that sets a bit, 127 the highest that does not.
  for (int i = 0; i < 2 * 2 * 33; ++i) a.pixels.push_back((uint8_t)(i % 3 == 0 ? 128 : i % 3 == 1 ? 127 : 255));
  Mask m(create_BIT32IMAGE(33, 2));
  m->bits[1] = m->bits[3] = 0xffffffffu; /* the padding must be cleared */
  ASSERT_TRUE(mask_of_ARRAY_FRAME(&a, 1, m.get()));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 33; ++x) {
      // Frame 1 starts at pixel 2 * 33 = 66. Column x is bit x % 32, counted from the lowest, of
      // word x / 32 of its row; column 32 is therefore bit 0 of the second word.
      const int i = 66 + y * 33 + x;
      EXPECT_EQ((m->bits[y * m->l + x / 32] >> (x % 32)) & 1, i % 3 != 1 ? 1u : 0u) << x << "," << y;
    }
  EXPECT_EQ(m->bits[1] >> 1, 0u);
  EXPECT_EQ(m->bits[3] >> 1, 0u);
  // Frames count from 0, so 2 is one past the last. The mask must also have the frame's exact
  // size: one column less, as below, is refused rather than filled in part.
  EXPECT_FALSE(mask_of_ARRAY_FRAME(&a, 2, m.get()));
  Mask other(create_BIT32IMAGE(32, 2));
  EXPECT_FALSE(mask_of_ARRAY_FRAME(&a, 0, other.get()));
}
