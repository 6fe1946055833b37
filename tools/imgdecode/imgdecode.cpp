// imgdecode [--format 0|1|2] [--gray] INPUT OUTPUT   (--help, --version)
// Chooses the loader by the file's first bytes (JPEG, BMP, J2K codestream)
// and writes a binary PPM (colour; format 2 put back in R, G, B order) or
// PGM (JPEG format 1, BMP with --gray). Exit code 0 on success, 1 with one
// line on standard error when the file cannot be opened or decodes to
// nothing, 2 for a bad command line (also when OUTPUT is INPUT itself).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app/images/images.h"
#include "engine/debug_log.h"
#include "engine/memory.h"

namespace {

enum class kind { unknown, jpeg, bmp, j2k };

kind sniff(const char* path, bool* opened) {
  std::FILE* f = std::fopen(path, "rb");
  *opened = f != nullptr;
  if (!f) return kind::unknown;
  unsigned char b[4] = {};
  const std::size_t n = std::fread(b, 1, 4, f);
  std::fclose(f);
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return kind::jpeg;
  if (n >= 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51) return kind::j2k;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return kind::bmp;
  return kind::unknown;
}

constexpr const char* usage_text = "usage: imgdecode [--format 0|1|2] [--gray] INPUT OUTPUT\n";

int usage() {
  std::fputs(usage_text, stderr);
  return 2;
}

int help() {
  std::fputs(usage_text, stdout);
  std::fputs(
      "Decodes a JPEG, BMP or JPEG 2000 codestream file with the viewer's loaders and\n"
      "writes a binary PPM (PGM for --format 1 and --gray).\n"
      "  --format 0|1|2   JPEG output format: 0 RGB, 1 grey, 2 four bytes a pixel\n"
      "  --gray           BMP as grey\n"
      "exit status: 0 written, 1 the file cannot be read or decoded, 2 bad usage\n",
      stdout);
  return 0;
}

// OUTPUT names the same file as INPUT (through links or other spellings):
// both exist and are one file (device and inode). stat() rather than
// std::filesystem keeps the C++ library out of the program's start-up.
bool same_file(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes a PPM (channels 3) or PGM (channels 1) from packed pixels of
// `bpp` bytes; `bgr` reads each pixel's bytes as B, G, R.
bool write_pnm(const char* path, const image* img, int channels, int bpp, bool bgr) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P%d\n%d %d\n255\n", channels == 3 ? 6 : 5, img->xsize, img->ysize);
  const std::size_t count =
      static_cast<std::size_t>(img->xsize) * static_cast<std::size_t>(img->ysize);
  bool ok = true;
  if (bpp == channels && !bgr) {
    ok = std::fwrite(img->data, static_cast<std::size_t>(bpp), count, f) == count;
  } else {
    unsigned char px[3];
    for (std::size_t i = 0; i < count && ok; i++) {
      const unsigned char* p = img->data + i * static_cast<std::size_t>(bpp);
      px[0] = bgr ? p[2] : p[0];
      px[1] = p[1];
      px[2] = bgr ? p[0] : p[2];
      ok = std::fwrite(px, 1, 3, f) == 3;
    }
  }
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int format = 0;
  bool gray = false;
  const char* paths[2] = {nullptr, nullptr};
  int npaths = 0;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("imgdecode " SOLVANE_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) {
      const char* v = argv[++i];
      if (std::strlen(v) != 1 || v[0] < '0' || v[0] > '2') return usage();
      format = v[0] - '0';
    } else if (std::strcmp(argv[i], "--gray") == 0) {
      gray = true;
    } else if (npaths < 2 && argv[i][0] != '-') {
      paths[npaths++] = argv[i];
    } else {
      if (std::strcmp(argv[i], "--format") == 0)
        std::fprintf(stderr, "imgdecode: --format needs a value\n");
      else if (argv[i][0] == '-')
        std::fprintf(stderr, "imgdecode: unknown option %s\n", argv[i]);
      else
        std::fprintf(stderr, "imgdecode: one INPUT and one OUTPUT, not also %s\n", argv[i]);
      return usage();
    }
  }
  if (npaths != 2) return usage();
  if (same_file(paths[0], paths[1])) {
    std::fprintf(stderr, "imgdecode: %s is the input file; give another OUTPUT\n", paths[1]);
    return 2;
  }
  // The engine's log goes to log.txt and standard output; this tool reports
  // on standard error only.
  hide_debug();

  bool opened = false;
  const kind k = sniff(paths[0], &opened);
  if (!opened) {
    std::fprintf(stderr, "imgdecode: cannot open %s\n", paths[0]);
    return 1;
  }
  image* img = nullptr;
  int channels = 3, bpp = 3;
  bool bgr = false;
  // Each option belongs to one loader; say so when it cannot apply.
  if (gray && k != kind::bmp)
    std::fprintf(stderr, "imgdecode: warning: --gray applies to BMP files only; ignored\n");
  if (format != 0 && k != kind::jpeg)
    std::fprintf(stderr, "imgdecode: warning: --format applies to JPEG files only; ignored\n");
  switch (k) {
    case kind::jpeg:
      img = load_jpeg(paths[0], format);
      if (format == 1) channels = bpp = 1;
      if (format == 2) bpp = 4, bgr = true;
      break;
    case kind::bmp:
      img = load_bmp(paths[0], gray ? 1 : 0);
      if (gray) channels = bpp = 1;
      break;
    case kind::j2k:
      img = load_j2k(paths[0], 0);
      break;
    case kind::unknown:
      std::fprintf(stderr, "imgdecode: %s is not a JPEG, BMP or J2K codestream file\n", paths[0]);
      return 1;
  }
  int rc = 0;
  if (!img && k == kind::j2k && j2k_last_failure.too_large) {
    std::fprintf(stderr, "imgdecode: %s is too large (%llu x %llu pixels, at most %llu)\n",
                 paths[0], static_cast<unsigned long long>(j2k_last_failure.width),
                 static_cast<unsigned long long>(j2k_last_failure.height),
                 static_cast<unsigned long long>(j2k_max_pixels));
    rc = 1;
  } else if (!img && k == kind::j2k && j2k_last_failure.tiles != 0) {
    std::fprintf(stderr, "imgdecode: %s has too many tiles to decode (%llu)\n", paths[0],
                 static_cast<unsigned long long>(j2k_last_failure.tiles));
    rc = 1;
  } else if (!img || !img->data || img->xsize <= 0 || img->ysize <= 0) {
    std::fprintf(stderr, "imgdecode: %s decodes to nothing\n", paths[0]);
    rc = 1;
  } else if (!write_pnm(paths[1], img, channels, bpp, bgr)) {
    std::fprintf(stderr, "imgdecode: cannot write %s\n", paths[1]);
    rc = 1;
  }
  // The later of the two blocks goes first: freeing the first block of the
  // storage list while another one remains makes the memory manager rewrite
  // its marker file, and this way it only removes it with the last block.
  if (img) {
    std::uint8_t* data = img->data;
    const auto* first = reinterpret_cast<const unsigned char*>(sstart) + MEM_HEADER_SIZE;
    if (first == reinterpret_cast<const unsigned char*>(img)) {
      mem_free(data);
      mem_free(img);
    } else {
      mem_free(img);
      mem_free(data);
    }
  }
  mem_free_all();
  return rc;
}
