// GTK 4 + WebKitGTK 6 backend of the shell.

#include <algorithm>
#include <csignal>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "../platform.hpp"
#include "automation.hpp"
#include "compat.hpp"
#include "core/app.hpp"
#include "core/uri.hpp"
#include "owned.hpp"
#include "posix/child_processes.hpp"
#include "posix/console_router.hpp"
#include "posix/signal_reader.hpp"
#include "posix/render_node.hpp"
#include "posix/sound_output.hpp"
#include "posix/storage_folders.hpp"
#include "sandbox_info.hpp"
#include "stop_signals.hpp"
#include "text_scale.hpp"

// Exported by JavaScriptCore beside its public API (JSBasePrivate.h), which WebKitGTK does not install.
extern "C" __attribute__((weak)) bool JSConfigureSignalForGC(int signal);

namespace soakwell {

namespace {

using gtk::GBytesPtr;
using gtk::GCharPtr;
using gtk::GErrorPtr;
using gtk::GObjectPtr;

constexpr const char* windowCssClass = "soakwell-main";
// glibc's default thresholds slide: once a large block has been freed, blocks of up to 32 MiB are
// carved from the main heap, where what is freed between live blocks stays resident. The web process's
// GL driver (shader compilers above all) allocates and frees such blocks by the hundred, so a fixed
// threshold (glibc's starting 128 KiB) gives large blocks maps of their own, returned when freed. The
// heap keeps up to 16 MiB of free top, so that drawing does not shrink and regrow it every frame (a
// trim at 128 KiB did, some 300 times a second, and frames took about 12% longer). Measured under
// software GL, 60 s after the launch: the web process's heap 201 → 87 MiB.
// GStreamer's audio sinks that play through ALSA, whose library reports each card it cannot open on
// standard error.
constexpr const char* alsaSinksLeftOut = "alsasink:NONE,openalsink:NONE";
constexpr const char* webProcessTunables = "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=16777216";
// How long a closing shell waits for WebKit's network process to end, which is when the page's storage
// is on disk: it takes about 0.1 s; one that stays longer only delays the exit by this much.
constexpr gint64 webViewEndMicroseconds = 3 * G_USEC_PER_SEC;
constexpr guint webViewEndPollMs = 10;
// WebKit's network process as the kernel names it (the first 15 characters of its file name).
constexpr std::string_view networkProcessName = "WebKitNetworkPr";

// The desktop's keys for the window itself, as GNOME programs have them: Ctrl+Q and Ctrl+W close it as
// its close button does, F11 turns full screen on and off. The controller runs in the capture phase, on
// the way down to the web view, so these keys never reach the page, which could otherwise keep them.
void addWindowShortcuts(GtkWindow* window) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  const auto add = [controller](const char* trigger, GtkShortcutFunc action) {
    // Each call takes over what it is handed: the trigger and action to the shortcut, it to the controller.
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger), gtk_callback_action_new(action, nullptr, nullptr)));
  };
  const GtkShortcutFunc close = +[](GtkWidget* widget, GVariant*, gpointer) -> gboolean {
    gtk_window_close(GTK_WINDOW(widget));
    return TRUE;
  };
  add("<Control>q", close);
  add("<Control>w", close);
  add("F11", +[](GtkWidget* widget, GVariant*, gpointer) -> gboolean {
    GtkWindow* w = GTK_WINDOW(widget);
    if (gtk_window_is_fullscreen(w)) gtk_window_unfullscreen(w);
    else gtk_window_fullscreen(w);
    return TRUE;
  });
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

class GtkShell {
public:
  explicit GtkShell(const ShellSpec& spec)
      : spec_(spec), origin_(std::string{spec.scheme} + "://" + std::string{spec.host}) {}

  int run() {
    // First, before GTK and WebKit start their threads and processes, which inherit its signal mask.
    const gtk::StopSignals stopSignals{&GtkShell::onStopSignal, this};
    moveCollectorSignal();
    posix::ignoreStraySignals();
    // Before the web view opens them, and before any display is needed: a storage folder that cannot
    // be one ends the run with the reason.
    posix::forgetRelativeBaseFolders();
    const posix::RunStorage storage{spec_.appId, posix::userFolders()};
    storage_ = &storage;
    const gtk::SandboxInfo sandboxInfo;
    chooseRenderer();
    tuneAllocator();
    quietMissingSound();
    if (!spec_.automation) gtk::forgetInspectorServer();
    // Checked up front: GTK's own start-up would end the process with its message instead of ours.
    if (!gtk_init_check()) throw ShellError("cannot open a display (GTK could not start)");
    const posix::ConsoleRouter console{spec_.pageOutput};
    // Non-unique: no session-bus name is needed, and each launch opens its own window.
    GObjectPtr<GtkApplication> app{gtk_application_new(std::string{spec_.appId}.c_str(), G_APPLICATION_NON_UNIQUE)};
    app_ = app.get();
    g_signal_connect(app.get(), "activate", G_CALLBACK(+[](GtkApplication* a, gpointer self) {
                       static_cast<GtkShell*>(self)->guard(a, [&] { static_cast<GtkShell*>(self)->open(a); });
                     }),
                     this);
    // The shell's command line is empty by design, so argv is never handed to GApplication.
    const int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
    endWebView();
    if (failure_) std::rethrow_exception(failure_);
    if (status != 0) throw ShellError("the run loop ended with status " + std::to_string(status));
    return 0;
  }

private:
  // SIGTERM, SIGINT or SIGHUP: the window closes as its close button closes it, so the run ends the
  // same way, with status 0 and the page's storage written out.
  static gboolean onStopSignal(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A second signal while the window still stands ends the run loop outright.
    if (shell->window_ != nullptr && !shell->stopRequested_) {
      shell->stopRequested_ = true;
      gtk_window_close(shell->window_);
    } else {
      g_application_quit(G_APPLICATION(shell->app_));
    }
    return G_SOURCE_CONTINUE;
  }

  // Exceptions must not cross GLib's C frames: keep the first, quit, and rethrow once the loop returns.
  template <typename F>
  void guard(GtkApplication* app, F&& body) {
    try {
      body();
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
      g_application_quit(G_APPLICATION(app));
    }
  }

  void open(GtkApplication* app) {
    app_ = app;
    if (window_ != nullptr) {
      gtk_window_present(window_);
      return;
    }
    const std::string appId{spec_.appId};
    const auto& data = storage_->data();
    const auto& cache = storage_->cache();
    session_.reset(data && cache ? webkit_network_session_new(data->c_str(), cache->c_str())
                                 : webkit_network_session_new_ephemeral());
    g_signal_connect(session_.get(), "download-started",
                     G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);

    context_.reset(webkit_web_context_new());
    if (spec_.automation) gtk::allowAutomation(context_.get());
    const std::string scheme{spec_.scheme};
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &GtkShell::onSchemeRequest, this, nullptr);
    // Secure: local storage and Web Audio need a secure context. CORS-enabled: module scripts and fetch.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    const GObjectPtr<WebKitSettings> settings{webkit_settings_new_with_settings(
        "enable-webgl", TRUE, "enable-webaudio", TRUE, "media-playback-requires-user-gesture", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS,
        "javascript-can-open-windows-automatically", FALSE, "enable-developer-extras", FALSE,
        "enable-write-console-messages-to-stdout", TRUE, nullptr)};
    const GObjectPtr<WebKitWebsitePolicies> policies{
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)};

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "network-session",
                                              session_.get(), "settings", settings.get(), "website-policies",
                                              policies.get(), "is-controlled-by-automation", spec_.automation,
                                              nullptr));
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // the one window is the only window
                     }),
                     nullptr);
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::onWebProcessTerminated), this);
    // The window's minimum size follows from the page's, plus any title bar GTK draws.
    gtk_widget_set_size_request(view, spec_.window.minWidth, spec_.window.minHeight);

    window_ = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window_, std::string{spec_.window.title}.c_str());
    // The installed icon carries the application identifier as its theme name (shell/data).
    gtk_window_set_icon_name(window_, appId.c_str());
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_child(window_, view);
    addWindowShortcuts(window_);
    paintBackground(WEBKIT_WEB_VIEW(view));
    gtk::followTextScale(WEBKIT_WEB_VIEW(view));
    setContentSize(view);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<GtkShell*>(self)->window_ = nullptr;
                     }),
                     this);

    if (spec_.automation) gtk::driveView(context_.get(), WEBKIT_WEB_VIEW(view), window_);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (origin_ + startTarget()).c_str());
    gtk_window_present(window_);
  }

  // WebKit's network process keeps the page's local storage and writes it to disk lazily (within
  // about half a second of a change), and it is ended with this process. So the web view and its
  // network session are let go of first, and the run waits, with a bound, for the network process to
  // leave: it writes the storage out as its session closes, then ends (about 0.1 s). The web process
  // may linger for seconds and holds nothing that must be kept, so it is not waited for.
  void endWebView() {
    if (window_ != nullptr) gtk_window_destroy(window_);
    context_.reset();
    session_.reset();
    if (!networkProcessRunning()) return;
    struct Waiting {
      GMainLoop* loop;
      gint64 deadline;
    };
    const gtk::GMainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};
    Waiting waiting{loop.get(), g_get_monotonic_time() + webViewEndMicroseconds};
    g_timeout_add(webViewEndPollMs, +[](gpointer data) -> gboolean {
      const auto& w = *static_cast<Waiting*>(data);
      if (networkProcessRunning() && g_get_monotonic_time() < w.deadline) return G_SOURCE_CONTINUE;
      g_main_loop_quit(w.loop);
      return G_SOURCE_REMOVE;
    }, &waiting);
    g_main_loop_run(loop.get());
  }

  // Whether WebKit's network process, a direct child of this one, is still running. Its name is all
  // that tells it apart.
  static bool networkProcessRunning() { return posix::childRunning(networkProcessName); }

  // GTK's renderer. With a GPU the web view hands each frame over as a DMA-BUF, which GTK's default GL
  // renderer draws as a texture without a copy, where the cairo renderer would read every frame back.
  // Without one (no DRM render node) frames come in shared memory and GL is Mesa's software renderer:
  // there GL costs the shell some 100 MiB and saves it some 30 ms of CPU per frame, next to the second
  // or so a frame of the room costs the web process, so cairo draws them. A GSK_RENDERER of the
  // user's own wins; GTK reads it when it starts.
  static void chooseRenderer() {
    if (!posix::hasRenderNode()) g_setenv("GSK_RENDERER", "cairo", FALSE);
  }

  // WebKit gives a page no driver name (WEBGL_debug_renderer_info says "Apple GPU"), so the page is told
  // in its query when GL here is software: its point lights are drawn the way a software renderer
  // draws fastest.
  std::string startTarget() const {
    return posix::drawsInSoftware() ? withQueryParameter(spec_.startPath, softwareGlParameter) : std::string{spec_.startPath};
  }

  // The web process inherits the environment; glibc reads it when a process starts, so it reaches the
  // web and network processes, not this one. A GLIBC_TUNABLES of the user's own wins.
  static void tuneAllocator() { g_setenv("GLIBC_TUNABLES", webProcessTunables, FALSE); }

  // Where nothing can play sound, the web view's ALSA sinks would print ALSA's failure to open a card,
  // ten lines at the first sound, and play nothing all the same; they are left out, and the page's
  // sound goes nowhere without a word. A GST_PLUGIN_FEATURE_RANK of the user's own wins; GStreamer reads
  // it in the web process.
  static void quietMissingSound() {
    if (!posix::hasSoundOutput()) g_setenv("GST_PLUGIN_FEATURE_RANK", alsaSinksLeftOut, FALSE);
  }

  // JavaScriptCore stops threads for its collector with a signal, SIGUSR1 unless told another, and
  // installs its handler in this process too, where a SIGUSR1 it did not send crashes it. A real-time
  // signal, which nothing sends by chance and nothing else here uses, takes its place; SIGUSR1 is then
  // ignored (posix::ignoreStraySignals). JSC_SIGNAL_FOR_GC would do the same, but JavaScriptCore's
  // option parser also reads it and reports it invalid in every process. Only before JavaScriptCore
  // starts, which is why it comes first; a JavaScriptCore without the call keeps its own signal.
  static void moveCollectorSignal() {
    if (JSConfigureSignalForGC != nullptr) JSConfigureSignalForGC(SIGRTMAX - 1);
  }

  // The window and the web view show the page's own background until the page paints, so that no
  // picture of a starting window is white.
  void paintBackground(WebKitWebView* view) const {
    const Rgb colour = spec_.window.background;
    const GdkRGBA rgba{colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f, 1.0f};
    webkit_web_view_set_background_color(view, &rgba);

    const GCharPtr css{g_strdup_printf("window.%s { background-color: #%02x%02x%02x; }", windowCssClass, colour.red,
                                       colour.green, colour.blue)};
    const GObjectPtr<GtkCssProvider> provider{gtk_css_provider_new()};
    gtk::loadCss(provider.get(), css.get());
    gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window_)),
                                               GTK_STYLE_PROVIDER(provider.get()),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_add_css_class(GTK_WIDGET(window_), windowCssClass);
  }

  // The default size is the page's. Where GTK draws the window's decoration itself (a title bar under
  // Wayland), that decoration is part of the window and would come out of the page's height, so it is
  // measured and added. GTK creates it when the window is realized, hence the early realize.
  void setContentSize(GtkWidget* view) const {
    GtkWidget* window = GTK_WIDGET(window_);
    gtk_widget_realize(window);
    const int width = spec_.window.width;
    const int height = spec_.window.height;
    int windowMin = 0;
    int viewMin = 0;
    gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &windowMin, nullptr, nullptr, nullptr);
    gtk_widget_measure(view, GTK_ORIENTATION_VERTICAL, width, &viewMin, nullptr, nullptr, nullptr);
    const int decorationHeight = std::max(0, windowMin - viewMin);
    gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &windowMin, nullptr, nullptr, nullptr);
    gtk_widget_measure(view, GTK_ORIENTATION_HORIZONTAL, -1, &viewMin, nullptr, nullptr, nullptr);
    const int decorationWidth = std::max(0, windowMin - viewMin);
    gtk_window_set_default_size(window_, width + decorationWidth, height + decorationHeight);
  }

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    try {
      shell.answer(request);
    } catch (const std::exception& e) {
      // Only a damaged executable gets here (a resource that does not decode, no start page): the
      // run ends with that error instead of showing a broken page.
      const GErrorPtr error{g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what())};
      webkit_uri_scheme_request_finish_error(request, error.get());
      if (!shell.failure_) shell.failure_ = std::current_exception();
      if (shell.app_ != nullptr) g_application_quit(G_APPLICATION(shell.app_));
    }
  }

  void answer(WebKitURISchemeRequest* request) const {
    auto response = spec_.serve(requestTarget(webkit_uri_scheme_request_get_uri(request)));
    const auto size = static_cast<gint64>(response.body.size());
    auto* body = new std::string(std::move(response.body));
    const GBytesPtr bytes{g_bytes_new_with_free_func(body->data(), body->size(),
                                                     [](gpointer b) { delete static_cast<std::string*>(b); }, body)};
    const GObjectPtr<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
    const GObjectPtr<WebKitURISchemeResponse> reply{webkit_uri_scheme_response_new(stream.get(), size)};

    const std::string mimeType{response.mimeType};
    webkit_uri_scheme_response_set_content_type(reply.get(), mimeType.c_str());
    webkit_uri_scheme_response_set_status(reply.get(), 200, nullptr);
    // Once custom headers are set WebKit takes the content type from them alone, so it is repeated here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mimeType.c_str());
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, std::string{name}.c_str(), std::string{value}.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
  }

  // The web view never leaves the application: other schemes and origins, new windows and
  // downloads are refused.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    const auto& shell = *static_cast<GtkShell*>(self);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && isOwnUri(uri, shell.origin_)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_ignore(decision);  // would otherwise become a download
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  // Without its web process the window would stay blank for good: the run ends with the reason.
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto& shell = *static_cast<GtkShell*>(self);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (!shell.failure_) {
      shell.failure_ = std::make_exception_ptr(ShellError(
          reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web view ran out of memory" : "the web view crashed"));
    }
    if (shell.app_ != nullptr) g_application_quit(G_APPLICATION(shell.app_));
  }

  const ShellSpec& spec_;
  const std::string origin_;  // "soakwell://app"
  GtkApplication* app_ = nullptr;
  const posix::RunStorage* storage_ = nullptr;  // lives for the whole of run()
  bool stopRequested_ = false;
  GtkWindow* window_ = nullptr;  // owned by the application
  GObjectPtr<WebKitNetworkSession> session_;
  GObjectPtr<WebKitWebContext> context_;
  std::exception_ptr failure_;
};

}  // namespace

int runShell(const ShellSpec& spec) {
  GtkShell shell{spec};
  return shell.run();
}

}  // namespace soakwell
