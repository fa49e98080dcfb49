#pragma once
// The app: scheme server. Every request of a window's web view for
// app://local/... is answered here: page files from the embedded tree (or,
// in test mode, from --web-dir), dynamic routes under /api/, and the fixed
// status codes, content types and security headers. No GTK or GLib: the
// GTK host and the headless bridge host both call serveScheme.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"

namespace vl {

struct SchemeResponse {
  int status = 200;
  std::string contentType;
  std::string body;  // bytes
};

// A query's values: each key with all its values, in the order given.
using QueryValues = std::map<std::string, std::vector<std::string>, std::less<>>;
using RouteFn = std::function<SchemeResponse(const QueryValues&)>;

struct Route {
  std::string prefix;  // begins with "/api/"
  RouteFn fn;
};

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'";

// Answers one request. `method` is the HTTP method ("GET", "HEAD", ...),
// `url` the absolute URL as the web view gave it. Callable from any thread.
SchemeResponse serveScheme(App& app, std::string_view method, std::string_view url);
// The answer to a request that found no free place on the request workers
// (503, plain text).
SchemeResponse schemeBusy();

// The headers every response carries, in this order: Content-Type,
// Content-Length (the body's byte count), Cache-Control, X-Content-Type-Options,
// Content-Security-Policy. The status line is HTTP/1.1.
std::vector<std::pair<std::string, std::string>> schemeHeaders(const SchemeResponse& r);

// The content type for a file name by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view mimeTypeFor(std::string_view name);

// Registers a dynamic route. While an App is starting (its start hooks run)
// the route belongs to that App; at any other time it is process-wide. A
// prefix not beginning with "/api/" stops the program.
void registerRoute(std::string prefix, RouteFn fn);
// The same, for a given App (what a start hook uses).
void registerRoute(App& app, std::string prefix, RouteFn fn);

// The route for a path: the App's routes newest first, then the
// process-wide ones newest first; the first whose prefix matches wins.
RouteFn findRoute(App& app, std::string_view path);

}  // namespace vl
