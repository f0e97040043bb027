/*
 * Builds the whole application configuration anew on each call, joining names fixed here with the
 * values the build generated. It keeps no state of its own, so callers can change their copy of
 * the settings without affecting later calls.
 */
#include "config/context.hpp"

#include "config/context_data.hpp"

namespace tavrin::config {

framework::AppConfig generate_context() {
    namespace g = generated;
    framework::AppConfig c;
    // the pages, the tests and the data already on shops' machines rely on these names
    c.names.scheme = "tavrin";
    c.names.host = "app";
    c.names.data_folder = "tavrin";
    c.names.bridge_handler = "tavrin";
    c.names.bridge_global = "__TAVRIN_IPC__";
    c.names.print_dir_variable = "TAVRIN_PRINT_DIR";
    c.names.capture_variable = "TAVRIN_CAPTURE";
    c.names.program = "tavrin";
    c.product_name = g::PRODUCT_NAME;
    c.package_name = g::PACKAGE_NAME;
    c.version = g::VERSION;
    c.identifier = g::IDENTIFIER;
    c.windows = g::windows();
    c.csp_directives = g::csp_directives();
    // Derived from the list assigned just above, so the text and the directives agree only in this
    // order.
    c.csp = framework::join_csp(c.csp_directives);
    c.updater = {g::updater_endpoints(), g::UPDATER_PUBKEY, g::UPDATER_INSTALL_MODE};
    c.capabilities = g::capabilities();
    c.embedded_files = g::embedded_files();
    return c;
}

} // namespace tavrin::config
