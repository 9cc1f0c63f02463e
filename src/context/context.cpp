/*
 * Assembles the application's context: window and plugin configuration, an icon drawn in code, the
 * permission table and the embedded assets. make_context fills the configuration first, checks the
 * version, and only then attaches permissions and assets, so a bad version returns an error and no
 * context. The updater endpoint and the permission table both take their origin from the settings
 * passed in, not from service_origin().
 */
#include "context/context.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace context {

namespace {

// The window and tray icon: the application icon's accent disc with the
// letter Q (packaging/icons/com.quorin.talvex.svg, at 1/16 of its size), each
// pixel sampled 4 x 4 times for smooth edges.
Image draw_default_icon() {
  constexpr int kSize = 32, kSub = 4;
  constexpr double kScale = 1.0 / 16;
  auto ink = [](double x, double y) {  // 0 outside, 1 disc, 2 letter
    auto sq = [](double v) { return v * v; };
    // Distance from the middle of the letter's ring, a circle of radius 114 around (244,240). Up
    // to 25 units either side counts as the letter.
    double ring = std::abs(std::hypot(x - 244 * kScale, y - 240 * kScale) - 114 * kScale);
    // The tail: a round-capped stroke from (292,290) to (376,374).
    double ax = 292 * kScale, ay = 290 * kScale, dx = 84 * kScale, dy = 84 * kScale;
    // Position of the nearest point along the stroke, 0 at its start and 1 at its end; the clamp
    // is what rounds the caps.
    double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    double tail = std::sqrt(sq(x - ax - t * dx) + sq(y - ay - t * dy));
    if (ring <= 25 * kScale || tail <= 25 * kScale) return 2;
    return std::hypot(x - 256 * kScale, y - 256 * kScale) <= 244 * kScale ? 1 : 0;
  };
  Image img{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int disc = 0, letter = 0;
      for (int sy = 0; sy < kSub; ++sy)
        for (int sx = 0; sx < kSub; ++sx) {
          // Samples sit at the centres of the sub-cells: 0.125, 0.375, 0.625 and 0.875 of a pixel.
          int k = ink(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub);
          disc += k == 1;
          letter += k == 2;
        }
      // Colour is averaged over the covered samples only and coverage goes into alpha, so edges
      // don't darken. With 4 disc and 4 letter samples, red is (45 * 4 + 4 * 4) / 8 = 24 and alpha
      // 255 * 8 / 16 = 127, both rounded down.
      int covered = disc + letter;
      if (!covered) continue;
      std::uint8_t* p = &img.rgba[(y * kSize + x) * 4];
      // Accent #2DD4BF, letter #04201C, mixed by their share of the pixel.
      p[0] = static_cast<std::uint8_t>((0x2D * disc + 0x04 * letter) / covered);
      p[1] = static_cast<std::uint8_t>((0xD4 * disc + 0x20 * letter) / covered);
      p[2] = static_cast<std::uint8_t>((0xBF * disc + 0x1C * letter) / covered);
      p[3] = static_cast<std::uint8_t>(255 * covered / (kSub * kSub));
    }
  }
  return img;
}

}  // namespace

const char* service_origin() { return QUORIN_SERVICE_ORIGIN_STR; }

BuildSettings build_settings() { return {QUORIN_SERVICE_ORIGIN_STR, QUORIN_UPDATER_PUBKEY_STR}; }

core::Result<std::unique_ptr<Context>> make_context(const BuildSettings& settings) {
  auto ctx = std::make_unique<Context>();
  Config& c = ctx->config;
  c.product_name = "Quorin Talvex";
  c.version = QUORIN_VERSION_STR;
  c.identifier = "com.quorin.talvex";
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../dist";
  c.windows.push_back(WindowConfig{
      .label = "main",
      .title = "Quorin Talvex",
      .url = "index.html",
      .width = 1280,
      .height = 800,
      .min_width = 360,
      .min_height = 600,
      .drag_drop_enabled = false,
  });
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.default_window_icon = draw_default_icon();

  core::Json deep_link = core::Json::object();
  deep_link["desktop"]["schemes"] = core::Json::array({"quorin"});
  core::Json updater = core::Json::object();
  // The path is appended as is, so the origin must not end in a slash.
  updater["endpoints"] = core::Json::array({settings.service_origin + "/updates/latest.json"});
  updater["pubkey"] = settings.updater_pubkey;
  updater["windows"]["installMode"] = "passive";
  c.plugins = core::Json::object();
  c.plugins["deep-link"] = std::move(deep_link);
  c.plugins["updater"] = std::move(updater);

  // The version is a semantic version; a build with anything else is broken.
  unsigned major = 0, minor = 0, patch = 0;
  // Only the three leading numbers are required: "1.2" fails, while "1.2.3-rc1" passes.
  if (std::sscanf(c.version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3)
    return core::fail("invalid version {}", c.version);

  ctx->permissions = make_permission_table(settings.service_origin);
  ctx->assets = &embedded_assets();
  return ctx;
}

}  // namespace context
