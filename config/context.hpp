// The application configuration, fixed at build time.
#pragma once

#include "framework/types.hpp"

#include <string_view>

namespace tavrin::config {

inline constexpr std::string_view UPDATE_FEED_PATH = "/storage/v1/object/public/downloads/updates/both.json";

framework::AppConfig generate_context();

} // namespace tavrin::config
