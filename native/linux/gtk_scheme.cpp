// The app: scheme that serves the page and its resources. WebKit asks on
// the main thread; the core answers on a worker; the answer is handed back
// to the main thread.
#include "native/linux/gtk_scheme.hpp"

#include <cstdint>
#include <map>
#include <string>

#include "core/scheme.hpp"
#include "native/linux/gtk_host.hpp"
#include "native/linux/gtk_mainthread.hpp"

#include <libsoup/soup.h>

namespace vl::gtk {

namespace {

std::map<uint64_t, WebKitURISchemeRequest*> gSchemeTasks;  // main thread
uint64_t gNextTask = 1;

void respond(uint64_t taskId, SchemeResponse resp) {
  postMain([taskId, resp = std::move(resp)]() mutable {
    auto it = gSchemeTasks.find(taskId);
    if (it == gSchemeTasks.end()) return;
    WebKitURISchemeRequest* req = it->second;
    gSchemeTasks.erase(it);
    auto headers = schemeHeaders(resp);
    auto* body = new std::string(std::move(resp.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
    webkit_uri_scheme_response_set_content_type(r, resp.contentType.c_str());
    // Content-Type also goes into the headers: with nosniff and the type
    // only set above, style sheets load without rules.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : headers) soup_message_headers_replace(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(r, h);
    webkit_uri_scheme_request_finish_with_response(req, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(req);
  });
}

// The core serves a request on a worker.
void serveOnWorker(uint64_t taskId, std::string method, std::string url) {
  auto host = theHost();
  if (!host) return;
  host->spawn([host, taskId, method = std::move(method), url = std::move(url)] {
    respond(taskId, serveScheme(*host->app, method, url));
  });
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  uint64_t taskId = gNextTask++;
  gSchemeTasks[taskId] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  serveOnWorker(taskId, method && *method ? method : "GET", uri ? uri : "");
}

}  // namespace

void registerAppScheme(WebKitWebContext* ctx) {
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  webkit_web_context_register_uri_scheme(ctx, "app", onSchemeRequest, nullptr, nullptr);
}

}  // namespace vl::gtk
