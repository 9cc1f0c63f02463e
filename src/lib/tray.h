// The setup hook's pieces: the tray with its two items, the close-to-tray
// window hook with its one-time notification (closing quits while no tray host
// shows the icon), show_main and the second-instance
// callback (show_main itself is shell::Application::show_main). All run on the
// main thread.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace lib {

// Builds the tray menu and icon and keeps them alive in the application.
core::Result<void> create_tray(shell::Application& app);

void window_event(shell::Window& window, shell::WindowEvent& event);

void on_second_instance(shell::Application& app, const std::vector<std::string>& args, const std::string& cwd);

// The page's part in quitting: asked to quit (it answers that it took the
// request, then quits or asks its user), and told whether a tray icon shows.
inline constexpr const char* kQuitRequested = "app:quit-requested";
inline constexpr const char* kQuitTaken = "app:quit-taken";
inline constexpr const char* kTrayAsked = "app:tray-asked";
inline constexpr const char* kTrayState = "app:tray";

inline constexpr const char* kHideHintTitle = "Quorin arka planda çalışıyor";
inline constexpr const char* kHideHintBody =
    "Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; tamamen kapatmak için "
    "simge menüsünden Çıkış.";

}  // namespace lib
