// The custom URI scheme that serves the embedded interface files to WebKit.
#pragma once

#include "framework/types.hpp"

#include <webkit2/webkit2.h>

#include <span>
#include <string>

namespace tavrin::framework {

// Registers `scheme` on `context`: "<scheme>://app/..." answers from `files` (decoded once per file,
// then served from the kept bytes), with its Content-Type, Cache-Control and the policy `csp`.
// What the scheme needs lives as long as the context.
void register_embedded_scheme(WebKitWebContext* context, const std::string& scheme,
                              std::span<const EmbeddedFile> files, const std::string& csp);

} // namespace tavrin::framework
