/* Walk files for the tests, written byte by byte as numpy writes them: a
 * uint8 array pickled under protocols 2 to 5 (pickle.dumps of numpy 1.24,
 * the frames framed as Python frames them) or saved as .npy of version 1
 * to 3, and the knobs that make the malformed ones the reader must refuse.
 * No Python is needed: the bytes are assembled here. */
#ifndef AMBULO_TESTUTIL_ARRAY_H
#define AMBULO_TESTUTIL_ARRAY_H

#include <cstdint>
#include <string>
#include <vector>

/* What a pickled array says; the defaults are numpy's for a C-ordered
 * uint8 array. data need not hold the shape's bytes (a wrong size). */
struct PickledArray {
  int protocol = 4;
  std::vector<int64_t> shape;
  std::string data;
  bool fortran = false; /* data in Fortran order, said so */
  std::string dtype = "u1";
  std::string module = ""; /* the build's global; "": numpy's for the protocol
                              (numpy.core.multiarray._reconstruct, or with
                              protocol 5 numpy.core.numeric._frombuffer) */
  std::string name = "";
  bool out_of_band = false; /* protocol 5: the data as an out-of-band buffer */
};

/* The pickle's bytes. */
std::string pickle_bytes(const PickledArray &a);

/* A .npy file of version 1, 2 or 3 with the given header dict (the shape's
 * words as numpy writes them: "(2, 3, 4)"), padded as numpy pads it, then
 * data. */
std::string npy_bytes(int version, const std::string &dict, const std::string &data);
/* numpy's own header dict of a uint8 array of the shape. */
std::string npy_dict(const std::vector<int64_t> &shape, bool fortran = false,
                     const std::string &descr = "|u1");

/* The frames of a folder of PNG masks (the walker 255, else 0: exactly the
 * masks as the folder reads them), frame by frame, into *shape and the
 * returned bytes; "" with the reason in *message when one cannot be read. */
std::string pixels_of_mask_folder(const std::string &folder, std::vector<int64_t> *shape,
                                  std::string *message);

#endif
