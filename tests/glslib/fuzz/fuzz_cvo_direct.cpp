/*
** Differential fuzz target: the table converter (mb_miconv, with the
** direct tables its descriptor gets at load) against the plain table walk
** kept in tests/glslib/reference. The first byte chooses the conversion:
** one of the shipped files the converter serves (read once, at start), or
** a conversion file that is the input itself (after three bytes), served
** to gl_cv_load through the host's fopen slot as fuzz_cvo does; the rest
** of the input is the text. Bytes 1-2 give an output room, so that the
** output runs out anywhere. Each text is converted counted with ample
** room, with that room, measured, and cut by the length in the middle;
** every result, count, pointer, flag, error word and output byte
** (including those past the output) must be the reference's.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion_internal.h"
#include "conversion_reference.h"
#include "glslib.h"

namespace {

std::vector<char> g_file; /* what the fopen double serves */
long g_consumed = 0;

FILE *serve_file(const char *, const char *) {
  if (g_file.empty()) return nullptr;
  return fmemopen(g_file.data(), g_file.size(), "r");
}

int note_and_close(FILE *stream) {
  const long at = std::ftell(stream);
  if (at >= 0) g_consumed = at;
  return std::fclose(stream);
}

/* Loads the conversion file held in bytes; nullptr when it does not load. */
gl_cv_desc *load_served(const char *bytes, std::size_t size) {
  g_file.assign(bytes, bytes + size);
  g_consumed = 0;
  gl_cv_desc *cd = nullptr;
  const int rc = gl_cv_load(&cd, "en_US.utf8", "en_US.819", nullptr, "fuzz");
  g_file.clear();
  if (rc == 1) return cd;
  gl_cv_unload(cd);
  return nullptr;
}

/* The shipped files whose descriptors take the table converter, unloaded
** at exit. */
struct Shipped {
  std::vector<gl_cv_desc *> descriptors;
  ~Shipped() {
    for (gl_cv_desc *cd : descriptors)
      gl_cv_unload(cd);
  }
} g_shipped;

using Converter = int (*)(gl_cv_desc *, const unsigned char **, int *, unsigned char **, int *,
                          int *);

struct Outcome {
  int rc, err, consumed, inleft, room, lossy;
  long written;
  std::vector<unsigned char> out;
  bool operator==(const Outcome &) const = default;
};

Outcome run(Converter convert, gl_cv_desc *cd, const unsigned char *text, int size, int room,
            bool measure, int lossy) {
  std::vector<unsigned char> out(static_cast<std::size_t>(room) + 1, 0xA5);
  const unsigned char *in = text;
  unsigned char *o = measure ? nullptr : out.data();
  Outcome r {};
  r.inleft = size;
  r.room = room;
  r.lossy = lossy;
  cd->err = 0;
  r.rc = convert(cd, &in, &r.inleft, &o, &r.room, &r.lossy);
  r.err = cd->err;
  r.consumed = static_cast<int>(in - text);
  r.written = measure ? -1 : static_cast<long>(o - out.data());
  r.out = out;
  return r;
}

void compare(gl_cv_desc *cd, const unsigned char *text, int size, int room, bool measure,
             int lossy) {
  /* A text in a block of its own size, so a read past it is caught. */
  std::vector<unsigned char> copy(text, text + size);
  const unsigned char *p = copy.empty() ? reinterpret_cast<const unsigned char *>("") : copy.data();
  const Outcome want = run(glsref::mb_miconv, cd, p, size, room, measure, lossy);
  const Outcome got = run(mb_miconv, cd, p, size, room, measure, lossy);
  if (!(got == want)) {
    std::fprintf(stderr,
                 "differs (size %d room %d measure %d): rc %d/%d err %d/%d consumed %d/%d "
                 "room %d/%d lossy %d/%d written %ld/%ld\n",
                 size, room, measure ? 1 : 0, got.rc, want.rc, got.err, want.err, got.consumed,
                 want.consumed, got.room, want.room, got.lossy, want.lossy, got.written,
                 want.written);
    std::abort();
  }
}

void convert_all(gl_cv_desc *cd, const unsigned char *text, int size, int room) {
  const int ample = 4 * size + 4;
  compare(cd, text, size, ample, false, 0);
  compare(cd, text, size, room < ample ? room : ample, false, 1);
  compare(cd, text, size, ample, true, 0);
  compare(cd, text, size / 2, ample, false, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gl_setextfunc(nullptr, GL_EXT_FOPEN, reinterpret_cast<gl_ext_funcptr>(serve_file));
  gl_setextfunc(nullptr, GL_EXT_FCLOSE, reinterpret_cast<gl_ext_funcptr>(note_and_close));
  /* The built-in registry, so the code-set lookups read no file. */
  gl_free_registry_cache();
  gl_cache_registry(nullptr, "/nonexistent/registry");
  const std::string directory = std::string(GLS_SOURCE_DATA) + "/cv9/";
  for (const char *name : {"0333e01c.cvo", "e01c0333.cvo", "e006e01c.cvo", "e01ce006.cvo",
                           "e007e01c.cvo", "e01ce007.cvo", "e01de01c.cvo", "e01ce01d.cvo"}) {
    std::ifstream file(directory + name, std::ios::binary);
    const std::vector<char> bytes {std::istreambuf_iterator<char>(file), {}};
    gl_cv_desc *cd = load_served(bytes.data(), bytes.size());
    if (cd == nullptr || cd->fast == nullptr) {
      std::fprintf(stderr, "fuzz_cvo_direct: %s gives no direct tables\n", name);
      std::abort();
    }
    g_shipped.descriptors.push_back(cd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int room = data[1] | (data[2] << 8);
  const std::size_t choice = data[0];
  const std::vector<gl_cv_desc *> &shipped = g_shipped.descriptors;
  if (choice < 2 * shipped.size()) {
    convert_all(shipped[choice % shipped.size()], data + 3, static_cast<int>(size - 3), room);
    return 0;
  }
  gl_cv_desc *cd = load_served(reinterpret_cast<const char *>(data + 3), size - 3);
  if (cd == nullptr) return 0;
  const long rest = static_cast<long>(size - 3) - g_consumed;
  if (rest > 0) convert_all(cd, data + 3 + g_consumed, static_cast<int>(rest), room);
  _gl_free_ptr(cd->fast_map);
  gl_cv_unload(cd);
  return 0;
}
