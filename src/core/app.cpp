/*
 * Default directories of App, fetched from the platform layer on each call; implementations may
 * override them.
 */
#include "core/app.h"

#include "platform/dirs.h"

namespace core {

std::filesystem::path App::data_dir() const { return platform::app_data_dir(); }
std::filesystem::path App::cache_dir() const { return platform::app_cache_dir(); }

}  // namespace core
