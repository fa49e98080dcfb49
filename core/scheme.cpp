#include "core/scheme.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/err.hpp"
#include "core/fd.hpp"
#include "core/webfiles.hpp"

namespace vl {

namespace {

namespace urls = boost::urls;

SchemeResponse textReply(int status, std::string_view body) {
  return SchemeResponse{status, std::string(kTextPlain), std::string(body)};
}
SchemeResponse notFound() { return textReply(404, "not found"); }

// ---- routes -------------------------------------------------------------------

struct GlobalRoutes {
  // Shared lock for lookups, unique lock for registration, so lookups run in parallel.
  std::shared_mutex mu;
  std::vector<std::shared_ptr<Route>> list;
};
GlobalRoutes& globalRoutes() {
  // A function-local static is built on first use, so the list exists even if a route is
  // registered during static initialisation.
  static GlobalRoutes g;
  return g;
}

void checkPrefix(const std::string& prefix) {
  // rfind at position 0 is a starts-with test; any other prefix aborts the process rather than
  // returning an error.
  if (prefix.rfind("/api/", 0) != 0) {
    std::fprintf(stderr, "registerRoute: /api/ 로 시작해야 한다: %s\n", prefix.c_str());
    std::abort();
  }
}

bool hasPrefix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// ---- the web file tree -----------------------------------------------------------

// Per App: the tree is opened once, on the first request that needs it,
// and kept (an opening error too). With --web-dir the folder's descriptor is
// the root every lookup stays beneath; it is closed by a clean-up step.
struct WebTree {
  // Key under which the tree is kept among the App's services.
  static constexpr const char* serviceName = "webFS";
  std::once_flag once;
  std::shared_mutex mu;  // guards dirfd against the closing step
  bool embedded = true;
  // Stays -1 in embedded mode, after an open failure, and after the closing step.
  int dirfd = -1;
  // Tells a lookup that finds no descriptor whether it was closed (answered 500) or never opened
  // (answered 404).
  bool closed = false;
  // Non-empty makes every page request answer 500 for the App's lifetime, because the opening runs
  // only once.
  std::string openErr;
};

// Without it, two first requests could each find no service and each store their own tree, so each
// would open the folder separately.
std::mutex treeMakeMu;  // get-or-create of the per-App WebTree

std::shared_ptr<WebTree> webTreeOf(App& app) {
  std::lock_guard lk(treeMakeMu);
  auto t = app.getService<WebTree>();
  if (!t) {
    t = std::make_shared<WebTree>();
    app.setService(t);
  }
  return t;
}

std::shared_ptr<WebTree> webFS(App& app) {
  auto t = webTreeOf(app);
  std::call_once(t->once, [&] {
    // The folder is used only when both test mode and a non-empty WebDir hold; otherwise the
    // embedded table serves.
    if (!(app.TestMode && !app.WebDir.empty())) {
      t->embedded = true;
      return;
    }
    t->embedded = false;
    // O_PATH is enough, because the descriptor only anchors openat2 and is never read itself.
    int fd = ::open(app.WebDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      t->openErr = fmt::format("open {}: {}", app.WebDir, errnoText(errno));
      return;
    }
    t->dirfd = fd;
    // The closer holds a weak pointer, so the clean-up list does not keep the tree alive; if the
    // tree is already gone there is nothing to close.
    std::weak_ptr<WebTree> weak = t;
    app.addCloser([weak] {
      auto tree = weak.lock();
      if (!tree) return;
      // The unique lock waits for any lookup holding the shared lock, so the descriptor is not
      // closed while openat2 is using it.
      std::unique_lock lk(tree->mu);
      if (tree->dirfd >= 0) ::close(tree->dirfd);
      tree->dirfd = -1;
      tree->closed = true;
    });
  });
  return t;
}

const WebFile* embeddedFile(std::string_view rel) {
  static const std::map<std::string_view, const WebFile*> index = [] {
    std::map<std::string_view, const WebFile*> m;
    // kWebFiles ends with an entry whose path is null; with duplicate paths, emplace keeps the
    // first.
    for (const WebFile* f = kWebFiles; f->path; ++f) m.emplace(f->path, f);
    return m;
  }();
  auto it = index.find(rel);
  return it == index.end() ? nullptr : it->second;
}

// Opens rel beneath the web folder: no "..", no absolute or outward link,
// no /proc magic link can lead out of it. O_NONBLOCK keeps a FIFO placed in
// the folder from blocking the request; only regular files are served.
enum class ReadResult { ok, missing, closed };
ReadResult readBeneath(WebTree& t, const std::string& rel, bool wantBody, std::string& out) {
  std::shared_lock lk(t.mu);
  if (t.dirfd < 0) return t.closed ? ReadResult::closed : ReadResult::missing;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long r = ::syscall(SYS_openat2, t.dirfd, rel.c_str(), &how, sizeof how);
  // The lock only has to cover openat2 on dirfd; reading then goes through the file's own
  // descriptor, so closing can proceed meanwhile.
  lk.unlock();
  if (r < 0) return ReadResult::missing;
  Fd fd(static_cast<int>(r));
  struct stat st {};
  // A folder, FIFO or device that openat2 did open is answered as missing.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::missing;
  if (!wantBody) return ReadResult::ok;
  out.clear();
  // The size is only a capacity hint; the loop reads to end of file, so a file that grows or
  // shrinks is still read whole.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried; any other read error drops the partial body and answers
      // missing.
      if (errno == EINTR) continue;
      return ReadResult::missing;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return ReadResult::ok;
}

// fs.ValidPath-style check of a cleaned relative path, plus the rule that
// hidden files and folders are never served.
bool servablePath(std::string_view rel) {
  if (rel.empty() || rel.front() == '.') return false;
  // This catches a dot after any slash, so "a/.b" and "a/.." are both refused, as is a leading
  // dot.
  if (rel.find("/.") != std::string_view::npos) return false;
  if (rel.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = rel.find('/', start);
    std::string_view el = rel.substr(start, end == std::string_view::npos ? rel.npos : end - start);
    // An empty element, as in "a//b" or a trailing slash, is refused too.
    if (el.empty() || el == "." || el == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Lexical clean of the URL path: "." and ".." resolved, duplicate slashes
// removed; the rooted path never climbs above "/".
std::string cleanUrlPath(std::string_view p) {
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Using <= lets the last element be processed when the path has no trailing slash: for
  // "/a/./b/../c" the elements give "a", "b", a pop, then "c", so the result is "/a/c".
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view el = p.substr(i, j - i);
    if (el.empty() || el == ".") {
      // skip
    } else if (el == "..") {
      // In a rooted path a ".." at the top is dropped ("/../x" becomes "/x"); in a relative path
      // it is kept ("../x" stays "../x").
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(el);
    } else {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // A rooted path always yields at least "/", so "." comes only from an empty or wholly cancelled
  // relative path.
  if (out.empty()) out = ".";
  return out;
}

QueryValues queryOf(const urls::url_view& u) {
  QueryValues q;
  if (!u.has_query()) return q;
  // The true option makes '+' decode as a space; repeated keys gather their values in order.
  for (auto p : u.params(urls::encoding_opts(true))) q[p.key].push_back(p.value);
  return q;
}

}  // namespace

// ---- public ---------------------------------------------------------------------------

std::string_view mimeTypeFor(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> mimeTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
  };
  // Only the last path element counts, so "a.d/file" has no extension; for "Dir/Photo.JPG" the
  // extension ".JPG" is lowered to ".jpg" and gives image/jpeg, while "x.tar.gz" uses only ".gz"
  // and gets the default.
  std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(last.substr(dot));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [e, type] : mimeTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::vector<std::pair<std::string, std::string>> schemeHeaders(const SchemeResponse& r) {
  // Built fresh from the response, so Content-Length always matches the body that is actually
  // sent.
  return {
      {"Content-Type", r.contentType},
      {"Content-Length", std::to_string(r.body.size())},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
  };
}

void registerRoute(App& app, std::string prefix, RouteFn fn) {
  checkPrefix(prefix);
  auto r = std::make_shared<Route>(Route{std::move(prefix), std::move(fn)});
  std::lock_guard lk(app.mu);
  app.routes.push_back(std::move(r));
}

void registerRoute(std::string prefix, RouteFn fn) {
  checkPrefix(prefix);
  // While an App is running its start hooks, the route belongs to that App alone and does not
  // enter the process-wide list.
  if (App* starting = startingApp()) {
    registerRoute(*starting, std::move(prefix), std::move(fn));
    return;
  }
  auto r = std::make_shared<Route>(Route{std::move(prefix), std::move(fn)});
  auto& g = globalRoutes();
  std::unique_lock lk(g.mu);
  g.list.push_back(std::move(r));
}

RouteFn findRoute(App& app, std::string_view path) {
  {
    std::lock_guard lk(app.mu);
    // The function is copied out under the lock, so the caller can run it after the lock is
    // released.
    for (auto it = app.routes.rbegin(); it != app.routes.rend(); ++it)
      if (hasPrefix(path, (*it)->prefix)) return (*it)->fn;
  }
  auto& g = globalRoutes();
  std::shared_lock lk(g.mu);
  for (auto it = g.list.rbegin(); it != g.list.rend(); ++it)
    if (hasPrefix(path, (*it)->prefix)) return (*it)->fn;
  return nullptr;
}

SchemeResponse schemeBusy() { return textReply(503, "처리를 기다리는 요청이 너무 많다"); }

SchemeResponse serveScheme(App& app, std::string_view method, std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return textReply(400, "bad url");
  const urls::url_view& u = *parsed;
  std::string scheme(u.scheme());
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (scheme != "app" || !u.has_authority() || u.has_userinfo() || u.has_port() ||
      u.encoded_host() != "local")
    return textReply(400, "bad url");

  bool head = method == "HEAD";
  if (method != "GET" && !head) return textReply(405, "method not allowed");

  std::string path = u.path();
  // An empty path or "/" serves the start page.
  if (path.empty() || path == "/") path = "/index.html";

  if (hasPrefix(path, "/api/")) {
    RouteFn fn = findRoute(app, path);
    if (!fn) return notFound();
    SchemeResponse r;
    // A throwing route becomes a 500 whose message goes only to stderr, not into the response.
    try {
      r = fn(queryOf(u));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[vostrel] scheme route %s: %s\n", path.c_str(), e.what());
      return textReply(500, "internal error");
    }
    if (r.contentType.empty()) r.contentType = "application/octet-stream";
    return r;
  }

  std::string rel = cleanUrlPath(path);
  // Page paths are relative to the web root; "/" itself cleans to an empty string, which
  // servablePath refuses.
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  if (!servablePath(rel)) return notFound();

  auto tree = webFS(app);
  // The open error is read after call_once, which orders it after the one write.
  if (!tree->openErr.empty()) return textReply(500, "web: " + tree->openErr);

  SchemeResponse resp{200, std::string(mimeTypeFor(rel)), {}};
  if (tree->embedded) {
    const WebFile* f = embeddedFile(rel);
    if (!f) return notFound();
    // HEAD keeps the status and content type but leaves the body empty.
    if (!head) resp.body.assign(reinterpret_cast<const char*>(f->data), f->size);
    return resp;
  }
  // For HEAD the file is still opened and checked as a regular file, so a missing file answers 404
  // just as it does for GET.
  switch (readBeneath(*tree, rel, !head, resp.body)) {
    case ReadResult::ok:
      return resp;
    case ReadResult::closed:
      return textReply(500, "web: closed");
    case ReadResult::missing:
      break;
  }
  return notFound();
}

}  // namespace vl
