/*
 * Turns the command line into Flags through GLib's option parser, run on a private copy of argv.
 * An accepted line returns to the caller; --help ends the process inside GLib's parse, while bad
 * input and --version end it here, after the GLib objects are freed.
 */
#include "core/cli.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace core::cli {

Flags parse(int argc, char** argv, const Usage& usage) {
  gboolean version = FALSE, verbose = FALSE;
  GOptionEntry entries[] = {
      {"version", 'V', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
      {"verbose", 'v', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &verbose, "Write debug lines to the log", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext* ctx = g_option_context_new(usage.parameters);
  g_option_context_set_summary(ctx, usage.summary);
  g_option_context_add_main_entries(ctx, entries, nullptr);
  if (usage.extra) g_option_context_add_group(ctx, usage.extra);

  // GLib's parse removes what it reads: it gets a copy.
  gchar** args = g_new0(gchar*, argc + 1);
  // The extra slot from g_new0 stays null and ends the vector, as the strv calls below need.
  for (int i = 0; i < argc; ++i) args[i] = g_strdup(argv[i]);
  GError* err = nullptr;
  bool ok = g_option_context_parse_strv(ctx, &args, &err);
  // Parsing leaves the program name at index 0, so one stray argument makes the length 2 and
  // args[1] names it.
  if (ok && !usage.parameters && g_strv_length(args) > 1) {
    g_set_error(&err, G_OPTION_ERROR, G_OPTION_ERROR_FAILED, "unexpected argument %s", args[1]);
    ok = false;
  }
  g_strfreev(args);
  g_option_context_free(ctx);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", usage.program, err->message, usage.program);
    g_error_free(err);
    std::exit(2);
  }
  if (version) {
    std::printf("%s %s\n", usage.program, QUORIN_VERSION);
    std::exit(0);
  }
  if (verbose) log::set_verbose(true);
  return Flags{.verbose = verbose != FALSE};
}

}  // namespace core::cli
