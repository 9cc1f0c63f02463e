#include "shell/core_plugins.h"

namespace shell {

namespace {

core::Result<core::Json> args_of(const core::Invocation& inv) {
  if (const auto* j = std::get_if<core::Json>(&inv.payload); j && j->is_object()) return *j;
  return core::fail("invalid args for command {}: expected a JSON object", inv.name);
}

class EventPlugin : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  bool handle(Application& app, core::Invocation&& inv) override {
    if (inv.name == "emit" || inv.name == "emit_to") {
      auto args = args_of(inv);
      if (!args) {
        inv.respond(std::move(args).take_error());
        return true;
      }
      auto ev = args->find("event");
      if (ev == args->end() || !ev->is_string() || ev->get_ref<const std::string&>().empty()) {
        inv.respond(core::fail("invalid args `event` for command {}: expected a non-empty string", inv.name));
        return true;
      }
      app.emit(ev->get<std::string>(), args->contains("payload") ? (*args)["payload"] : core::Json(nullptr));
      inv.respond(core::Json(nullptr));
      return true;
    }
    // Listeners live in the page; the shell delivers every event to it.
    if (inv.name == "listen" || inv.name == "unlisten") {
      inv.respond(core::Json(nullptr));
      return true;
    }
    return false;
  }
};

class AppPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(Application& app, core::Invocation&& inv) override {
    const context::Config& c = app.context().config;
    if (inv.name == "version")
      inv.respond(core::Json(c.version));
    else if (inv.name == "name")
      inv.respond(core::Json(c.product_name));
    else if (inv.name == "identifier")
      inv.respond(core::Json(c.identifier));
    else
      return false;
    return true;
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<EventPlugin>());
  v.push_back(std::make_unique<AppPlugin>());
  return v;
}

}  // namespace shell
