// The process entry: facilities in order, the configuration built on its own 8 MiB thread, run.
#include "main/shell.hpp"

#include "config/context.hpp"
#include "desk/desk.hpp"
#include "framework/builder.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

namespace tavrin::shell {

namespace {

// Length and pointer go to fwrite together because a string_view need not end in a null byte.
void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Result slot shared by app_main and the configuration thread. An empty `config` means creation
// threw, and `error` then holds the text.
struct ContextJob {
    std::optional<framework::AppConfig> config;
    std::string error;
};

// Thread entry point. An exception leaving it would end the process through std::terminate, so
// both handlers turn it into text and leave `config` empty.
void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->config = config::generate_context();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

} // namespace

// Hooks are registered first, then the configuration is built, then the builder runs. A failure in
// any of the last steps is written to standard error and returns 101; otherwise the run's own
// value is returned.
int app_main(int argc, char** argv) {
    const framework::Shortcut shortcut = stop_shortcut();
    // Static storage lets the lambdas below use it without a capture, and it outlives this call;
    // `shortcut` is a local, so they copy it.
    static const Bodies bodies = desk_bodies();

    framework::Builder builder;
    builder.plugin(framework::UpdaterPlugin{})
        .plugin(framework::ProcessPlugin{})
        .plugin(framework::SingleInstancePlugin{[](App& app, std::vector<std::string> args, std::string cwd) {
            on_second_instance(app, args, cwd);
        }})
        .plugin(framework::GlobalShortcutPlugin{
            nullptr,
            // at once where the key arrives: a stop never waits behind a window operation
            [shortcut](App& app, const framework::Shortcut& event, framework::ShortcutState state) {
                on_stop_shortcut(app, shortcut, event, state, bodies.set_stop);
            }});
    builder.setup([shortcut](App& app) {
        // a long desk action still running at exit ends at its next step
        app.on_exit([] { (void)bodies.set_stop(true); });
        return setup_app(app, shortcut, write_stderr, bodies.set_stop);
    });
    builder.immediate_handler([](App& app, Invoke& call) { return invoke_now(app, call, bodies); });
    builder.invoke_handler([](App& app, Invoke& call) { return invoke_handler(app, call, bodies); });

    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
    pthread_t thread;
    // pthread_create returns its error number directly. The attributes can be destroyed right
    // after it, even while the thread runs.
    int rc = pthread_create(&thread, &attr, build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        write_stderr("unable to create thread with 8MiB stack\n");
        return 101;
    }
    // `job` lives on this stack and has no lock: the join guarantees the thread has finished
    // writing before `config` is read.
    pthread_join(thread, nullptr);
    if (!job.config) {
        write_stderr("the generated configuration failed during creation: " + job.error + "\n");
        return 101;
    }

    auto ran = builder.run(*job.config, argc, argv);
    if (!ran) {
        write_stderr("error while running Tavrin: " + ran.error() + "\n");
        return 101;
    }
    return *ran;
}

} // namespace tavrin::shell
