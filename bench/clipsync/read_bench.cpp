// Reading a 3840 x 2160 picture from the clipboard as PNG, against
// `xclip -o -t image/png > /dev/null` on the same selection, in the same run.
//   clip_read_bench [RUNS]   (target: ratio <= 1.5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "../sync/bench_util.h"
#include "platform/clipboard.h"
#include "platform/png.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace {

// A screen-like picture: flat areas, gradients and some detail.
platform::RgbaImage screen(std::uint32_t w, std::uint32_t h) {
  platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  // A fixed seed gives the same picture, and so the same PNG input, on each run. The generator
  // relies on unsigned wrap-around.
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t(y) * w + x) * 4];
      seed = seed * 1103515245 + 12345;
      // Every third band of 24 rows holds dark strokes: rows 24 to 47, then 96 to 119. In row 24
      // the first stroke covers x 36 to 62, and the pattern shifts 9 pixels left with each row.
      bool text = (y / 24) % 3 == 1 && (x / 9 + y) % 7 < 3;
      p[0] = text ? 20 : static_cast<std::uint8_t>(x * 255 / w);
      p[1] = text ? 20 : static_cast<std::uint8_t>(y * 255 / h);
      p[2] = static_cast<std::uint8_t>(text ? (seed >> 24) : 200);
      p[3] = 255;
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  // Declared before the clipboard's owner, so it is destroyed after it.
  testing_support::Xvfb x;
  auto png = platform::encode_png(screen(3840, 2160));
  if (!png) {
    std::fprintf(stderr, "encode: %s\n", png.error().c_str());
    return 1;
  }
  testing_support::Process::Options o;
  // With -quiet xclip stays in the foreground, so this process itself keeps serving the selection.
  o.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i"};
  o.pipe_stdin = true;
  o.stderr_file = "/dev/null";
  testing_support::Process owner(o);
  owner.write_stdin(*png);
  // xclip reads its input to the end before it offers the selection; without this close the loop
  // below would never see the picture.
  owner.close_stdin();

  auto clip = platform::clipboard::system();
  // Ready once the whole picture can be read.
  for (int i = 0; i < 400; ++i) {
    auto got = clip->read_image_png();
    if (got && got->size() == png->size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  bool same = true;
  double ours = bench::best_of(runs, [&] {
    auto got = clip->read_image_png();
    // The comparison is inside the timed call and counts towards our time. One mismatch or failed
    // read keeps the flag false for good.
    same = same && got && *got == *png;
  });
  double ref = bench::best_of(runs, [] { bench::sh("xclip -selection clipboard -o -t image/png > /dev/null"); });
  std::printf("picture              3840 x 2160, PNG %.1f MiB\n", double(png->size()) / 1048576.0);
  std::printf("read_image_png       %8.1f ms%s\n", ours * 1000, same ? "" : "  (bytes differ!)");
  std::printf("xclip -o             %8.1f ms\n", ref * 1000);
  std::printf("ratio ours / xclip   %8.2f  (target <= 1.5)\n", ours / ref);
  // The exit status reports wrong bytes only; a ratio over the target still returns 0.
  return same ? 0 : 1;
}
