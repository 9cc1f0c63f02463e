// The application context: the fixed configuration (identity, window "main",
// plug-in settings, icons), the permission table of the shell's plug-in commands
// and the embedded interface. Built once at start by make_context(); immutable
// afterwards, so it may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.h"
#include "core/json.h"
#include "core/result.h"

namespace context {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // a path inside the application's own content
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool drag_drop_enabled = true;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top down
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;        // used by development builds only
  std::string frontend_dist;  // the embedded folder, relative to the configuration
  std::vector<WindowConfig> windows;
  bool csp_enabled = false;  // no policy: pages are served without a CSP header
  bool asset_protocol_enabled = false;
  std::vector<std::string> icons;
  Image default_window_icon;
  core::Json plugins;  // plug-in name -> its configuration
};

// Who may call a plug-in command, and within which scopes; filled by the
// plug-in layer (the application's own commands stand outside it).
struct PermissionTable {
  struct Grant {
    std::string window;  // always "main"
    int scope = -1;      // index into scopes, or none
  };
  struct Scope {
    std::vector<core::Json> allow;
    std::vector<core::Json> deny;
  };
  std::vector<std::pair<std::string, std::vector<Grant>>> commands;  // "plugin:store|get" -> grants
  std::vector<Scope> scopes;
  bool app_commands_checked = false;

  // The grants of a command key, or null when it is not granted.
  const std::vector<Grant>* grants(std::string_view key) const;
};

// The table of window "main"; the HTTP scope is derived from the service origin.
PermissionTable make_permission_table(std::string_view service_origin);

struct Context {
  Config config;
  PermissionTable permissions;
  const AssetTable* assets = nullptr;
};

// The service's origin (a build setting: HTTPS, or the local service on loopback).
const char* service_origin();

// The build settings the context is derived from: the service origin (updater
// endpoint, HTTP scope) and the updater's public key.
struct BuildSettings {
  std::string service_origin;
  std::string updater_pubkey;
};
BuildSettings build_settings();

// Builds the context. Straight construction of constant data; the only failure is
// a configuration that does not parse, which a correct build never has.
core::Result<std::unique_ptr<Context>> make_context(const BuildSettings& settings = build_settings());

}  // namespace context
