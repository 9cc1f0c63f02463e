#include "context/context.h"

#include <cmath>
#include <cstdio>

namespace context {

namespace {

// A teal disc with a dark ring, the window and tray icon.
Image draw_default_icon() {
  Image img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      double d = std::hypot(x - 15.5, y - 15.5);
      std::uint8_t* p = &img.rgba[(y * 32 + x) * 4];
      if (d > 15.5) continue;
      bool ring = d > 9.5 && d < 12.5;
      p[0] = ring ? 0x0F : 0x2D;
      p[1] = ring ? 0x17 : 0xD4;
      p[2] = ring ? 0x2A : 0xBF;
      p[3] = d > 14.5 ? 0x80 : 0xFF;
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
  updater["endpoints"] = core::Json::array({settings.service_origin + "/updates/latest.json"});
  updater["pubkey"] = settings.updater_pubkey;
  updater["windows"]["installMode"] = "passive";
  c.plugins = core::Json::object();
  c.plugins["deep-link"] = std::move(deep_link);
  c.plugins["updater"] = std::move(updater);

  // The version is a semantic version; a build with anything else is broken.
  unsigned major = 0, minor = 0, patch = 0;
  if (std::sscanf(c.version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3)
    return core::fail("invalid version {}", c.version);

  ctx->permissions = make_permission_table(settings.service_origin);
  ctx->assets = &embedded_assets();
  return ctx;
}

}  // namespace context
