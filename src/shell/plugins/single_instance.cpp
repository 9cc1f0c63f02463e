/*
 * Settles during init whether this process is the running instance or a later launch. It uses the
 * session bus when one can be reached and a file lock otherwise. On both routes a process that
 * finds the place taken sends its arguments and directory to the holder and ends without returning
 * from init. The holder receives them in on_method or on_line, and both go through deliver to the
 * callback on the main thread. What init sets up is undone by release, which must run before the
 * object goes away because GLib holds a pointer to it.
 */
#include "shell/plugins/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/exit_now.h"
#include "core/json.h"
#include "shell/main_thread.h"

namespace shell {

namespace {

constexpr const char* kObjectPath = "/com/quorin/talvex/SingleInstance";
constexpr const char* kInterface = "com.quorin.talvex.SingleInstance";
// The argument types here must agree with the "(ass)" tuple that hand_over_on_bus builds and the
// "(as&s)" pattern that on_method reads.
constexpr const char* kIntrospection =
    "<node><interface name='com.quorin.talvex.SingleInstance'>"
    "<method name='Handover'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// Includes the program name, as argv does; a null argv gives an empty list.
std::vector<std::string> own_args(char** argv) {
  std::vector<std::string> v;
  for (char** a = argv; a && *a; ++a) v.emplace_back(*a);
  return v;
}

// Gives an empty string when the directory cannot be determined, for instance because it has been
// deleted.
std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// Flushes both streams itself, so buffered output is written whatever exit_now does about it.
[[noreturn]] void end_second_launch() {
  std::fflush(stdout);
  std::fflush(stderr);
  core::exit_now(0);
}

class SingleInstance : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback cb) : on_second_(std::move(cb)) {}
  ~SingleInstance() override { release(); }

  std::string_view name() const override { return "single-instance"; }

  core::Result<void> init(Application& app, const core::Json&) override {
    app_ = &app;
    name_ = app.context().config.identifier;
    // The error is not asked for: having no bus is an expected case that selects the lock file.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_) return init_on_bus();
    return init_with_lock();
  }

  void on_exit(Application&) override { release(); }

 private:
  // ---- session bus ----

  core::Result<void> init_on_bus() {
    GError* err = nullptr;
    // The bus daemon handles requests one after another, so of two launches at the same moment
    // only one gets the name. Without queueing, the other learns at once that it is taken.
    GVariant* r =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (!r) {
      std::string msg = err->message;
      g_error_free(err);
      return core::fail("single instance: {}", msg);
    }
    guint32 reply = 0;
    g_variant_get(r, "(u)", &reply);
    g_variant_unref(r);
    // Does not return, so everything below runs only in a process that was not told the name is
    // taken.
    if (reply == 3 /* EXISTS */) hand_over_on_bus();

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    // GLib hands `this` back to on_method as its data, which is why release unregisters the
    // object.
    registration_ =
        g_dbus_connection_register_object(bus_, kObjectPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owns_name_ = true;
    return {};
  }

  [[noreturn]] void hand_over_on_bus() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (auto& a : own_args(app_->argv())) g_variant_builder_add(&b, "s", a.c_str());
    // The running process may still be starting: it answers once its loop runs.
    GVariant* r = g_dbus_connection_call_sync(bus_, name_.c_str(), kObjectPath, kInterface, "Handover",
                                              g_variant_new("(ass)", &b, current_dir().c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr);
    // A failed or timed-out call leaves r null, and this launch ends the same way.
    if (r) g_variant_unref(r);
    end_second_launch();
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    if (g_strcmp0(method, "Handover") != 0) {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
      return;
    }
    GVariantIter* it = nullptr;
    const char* cwd = nullptr;
    // The iterator is ours to free, but the strings are borrowed from params, so they are copied
    // before this method returns.
    g_variant_get(params, "(as&s)", &it, &cwd);
    std::vector<std::string> args;
    const char* a = nullptr;
    while (g_variant_iter_next(it, "&s", &a)) args.emplace_back(a);
    g_variant_iter_free(it);
    self->deliver(std::move(args), cwd ? cwd : "");
    // Answers once the arguments are queued, so the later launch does not wait for the callback to
    // finish.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // ---- lock file and socket, when there is no session bus ----

  std::filesystem::path runtime_dir() const { return g_get_user_runtime_dir(); }

  // The lock decides who is first, not the presence of a file. The kernel drops it when the holder
  // ends, even by a crash, so files left behind do not block the next start.
  core::Result<void> init_with_lock() {
    auto dir = runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    lock_path_ = dir / (name_ + ".lock");
    socket_path_ = dir / (name_ + ".sock");
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, which would hold
    // the lock after this process has ended.
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return core::fail("single instance: cannot open {}", lock_path_.string());
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
      hand_over_on_socket();
    }
    // Only the lock holder gets here, so a socket file found now is a leftover; binding to its
    // path would fail while it exists.
    std::filesystem::remove(socket_path_, ec);
    service_ = g_socket_service_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path_.c_str());
    GError* err = nullptr;
    gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM,
                                                G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
    g_object_unref(addr);
    if (!ok) {
      std::string msg = err->message;
      g_error_free(err);
      return core::fail("single instance: {}", msg);
    }
    ::chmod(socket_path_.c_str(), 0600);
    // Connected before the service starts, so the handler is in place for the first connection.
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
    return {};
  }

  [[noreturn]] void hand_over_on_socket() {
    core::Json msg = {{"args", own_args(app_->argv())}, {"cwd", current_dir()}};
    // One line is one message. JSON escapes line breaks inside strings, so an argument holding a
    // newline is written as \n in two characters and the only real newline is the final one. Bytes
    // that are not valid UTF-8 are replaced, where the default would throw.
    std::string line = msg.dump(-1, ' ', false, core::Json::error_handler_t::replace) + "\n";
    GSocketClient* client = g_socket_client_new();
    // The lock holder may not listen yet: it is starting.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      GSocketAddress* addr = g_unix_socket_address_new(socket_path_.c_str());
      GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
      g_object_unref(addr);
      if (conn) {
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
        g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
        char ack[4];
        // Blocks until the holder acknowledges or the connection ends, so this process does not
        // leave before its line is dealt with.
        g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(conn)), ack, sizeof ack, nullptr, nullptr);
        g_object_unref(conn);
        break;
      }
      // Limits the wait to roughly 200 attempts within the 20 seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(client);
    end_second_launch();
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
    auto* self = static_cast<SingleInstance*>(data);
    // The signal lends the connection only while the handler runs; this reference keeps it open
    // for the asynchronous read until on_line drops it.
    g_object_ref(conn);
    GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
    g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, new Incoming{self, conn, in});
    return TRUE;
  }

  // Carries one read from on_incoming to on_line, which frees it and drops the references to both
  // the connection and the stream.
  struct Incoming {
    SingleInstance* self;
    GSocketConnection* conn;
    GDataInputStream* in;
  };

  static void on_line(GObject*, GAsyncResult* res, gpointer data) {
    std::unique_ptr<Incoming> inc(static_cast<Incoming*>(data));
    char* line = g_data_input_stream_read_line_finish(inc->in, res, nullptr, nullptr);
    if (line) {
      // Broken JSON gives a discarded value instead of an exception, which must not pass through
      // GLib's C code. It is not an object, so the callback still runs, with no arguments and an
      // empty directory.
      core::Json msg = core::Json::parse(line, nullptr, false);
      g_free(line);
      std::vector<std::string> args;
      std::string cwd;
      if (msg.is_object()) {
        if (msg.contains("args") && msg["args"].is_array())
          for (auto& a : msg["args"])
            if (a.is_string()) args.push_back(a.get<std::string>());
        if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
      }
      inc->self->deliver(std::move(args), cwd);
      g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(inc->conn)), "ok\n", 3, nullptr, nullptr,
                                nullptr);
    }
    g_object_unref(inc->in);
    g_object_unref(inc->conn);
  }

  // Takes its own copies, because the callback runs later, when the message they came from may be
  // gone.
  void deliver(std::vector<std::string> args, std::string cwd) {
    post_main([this, args = std::move(args), cwd = std::move(cwd)] {
      if (on_second_) on_second_(*app_, args, cwd);
    });
  }

  // Resets each handle as it lets it go, so the call from the destructor after on_exit finds
  // nothing left to do.
  void release() {
    if (bus_) {
      if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
      registration_ = 0;
      if (owns_name_) {
        // Released at once, so a restarted process becomes the owner.
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        owns_name_ = false;
      }
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (service_) {
      g_socket_service_stop(service_);
      g_socket_listener_close(G_SOCKET_LISTENER(service_));
      g_object_unref(service_);
      service_ = nullptr;
      std::error_code ec;
      std::filesystem::remove(socket_path_, ec);
    }
    // The lock goes last: while it is held no new process can create its own socket at the path
    // removed above.
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
    }
  }

  SecondInstanceCallback on_second_;
  Application* app_ = nullptr;
  std::string name_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool owns_name_ = false;
  int lock_fd_ = -1;
  std::filesystem::path lock_path_, socket_path_;
  GSocketService* service_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback on_second) {
  return std::make_unique<SingleInstance>(std::move(on_second));
}

}  // namespace shell
