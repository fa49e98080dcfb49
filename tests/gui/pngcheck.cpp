// Checks that a PNG written by the window snapshot shows something: it
// must decode, have the expected size when one is given, and hold more
// than one colour. Prints "WxH colours" and exits 0, else 1.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vl_pngcheck FILE [WIDTH HEIGHT]\n");
    return 2;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, argv[1])) {
    std::fprintf(stderr, "pngcheck: %s: %s\n", argv[1], img.message);
    return 1;
  }
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
    std::fprintf(stderr, "pngcheck: %s: %s\n", argv[1], img.message);
    return 1;
  }
  std::set<unsigned> colours;
  for (std::size_t i = 0; i + 3 < px.size() && colours.size() < 1000; i += 4)
    colours.insert(px[i] << 16 | px[i + 1] << 8 | px[i + 2]);
  std::printf("%ux%u %zu\n", img.width, img.height, colours.size());
  if (argc >= 4 && (img.width != std::strtoul(argv[2], nullptr, 10) ||
                    img.height != std::strtoul(argv[3], nullptr, 10))) {
    std::fprintf(stderr, "pngcheck: size %ux%u, want %sx%s\n", img.width, img.height, argv[2], argv[3]);
    return 1;
  }
  if (colours.size() < 2) {
    std::fprintf(stderr, "pngcheck: blank picture\n");
    return 1;
  }
  return 0;
}
