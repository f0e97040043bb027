// What the build-time generator writes (from config/tavrin.json and web/dist).
#pragma once

#include "framework/types.hpp"

#include <span>
#include <string>
#include <vector>

namespace tavrin::config::generated {

// A const at namespace scope has internal linkage by default; extern lets the definitions live in
// another source file.
extern const char* const PRODUCT_NAME;
extern const char* const PACKAGE_NAME;
extern const char* const VERSION;
extern const char* const IDENTIFIER;
extern const char* const BACKEND_URL;
extern const char* const UPDATER_PUBKEY;
extern const char* const UPDATER_INSTALL_MODE;

std::vector<framework::WindowDefinition> windows();
std::vector<framework::CspDirective> csp_directives();
std::vector<std::string> updater_endpoints();
std::vector<framework::Capability> capabilities();
// A view, not a copy: the file table behind it must outlive every use of the span.
std::span<const framework::EmbeddedFile> embedded_files();

} // namespace tavrin::config::generated
