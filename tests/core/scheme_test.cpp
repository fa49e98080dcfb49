// The app: scheme server (page files, --web-dir confinement, routes,
// headers), the icon route, and the open/terminal/eject/system-trash
// commands against the recording fake.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/app.hpp"
#include "core/bridge.hpp"
#include "core/handlers_native.hpp"
#include "core/native.hpp"
#include "core/scheme.hpp"
#include "tests/core/paths_testutil.hpp"

using namespace vl;
using vl::testutil::TempTree;

namespace {

using testutil::readFile;

// Percent-encodes everything but the unreserved characters and "/".
std::string enc(std::string_view s) {
  // Each byte outside the kept set becomes '%' and two uppercase hex digits taken from this table,
  // high nibble first: a space (0x20) becomes "%20", so enc("a b/c") gives "a%20b/c", and a byte
  // such as 0xED becomes "%ED".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Width and height of a PNG, or {0,0} when it is not one.
std::pair<uint32_t, uint32_t> pngSize(const std::string& data) {
  // Twenty-four bytes is the shortest input that holds the 8-byte PNG signature, the first chunk's
  // 4-byte length and 4-byte type, and then the IHDR width at offset 16 and height at offset 20.
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // Reads four bytes as a big-endian unsigned 32-bit value. Each char goes through uint8_t first
  // so that a byte with its high bit set is not sign-extended; for example, bytes 00 00 00 40 give
  // 64.
  auto be = [&](std::size_t i) {
    return (uint32_t(uint8_t(data[i])) << 24) | (uint32_t(uint8_t(data[i + 1])) << 16) |
           (uint32_t(uint8_t(data[i + 2])) << 8) | uint32_t(uint8_t(data[i + 3]));
  };
  return {be(16), be(20)};
}

// Expected Content-Type values, written with their charset suffix exactly as serveScheme is
// expected to report them.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";

// One row of a request table. A null body stands for a per-test fallback: the index page in
// EmbeddedUrls and the three-byte blob in the web-dir test.
struct UrlCase {
  const char* method;
  const char* url;
  int status;
  std::string_view type;
  const char* body;  // nullptr: the index page's bytes
};

}  // namespace

// ---- the embedded tree ----------------------------------------------------------------

TEST(Scheme, EmbeddedUrls) {
  App app;
  // The embedded page is compared with the source tree's copy on disk. The assertion stops an
  // empty read, which would let every null-body row match an empty response.
  const std::string index = readFile(std::string(VL_SOURCE_DIR) + "/web/index.html");
  ASSERT_FALSE(index.empty());
  // The 200 rows show what is normalised: a missing root slash, an uppercase scheme, "..", doubled
  // slashes, and a query or fragment. HEAD keeps the type but sends no body. Hidden names, an
  // encoded NUL and unknown /api/ paths give 404. Another host, userinfo, a port, another scheme,
  // the opaque form and non-URLs give 400. Methods other than GET and HEAD give 405.
  const UrlCase cases[] = {
      {"GET", "app://local/", 200, kHtml, nullptr},
      {"GET", "app://local", 200, kHtml, nullptr},
      {"GET", "app://local/index.html", 200, kHtml, nullptr},
      {"GET", "APP://local/index.html", 200, kHtml, nullptr},
      {"GET", "app://local/js/../index.html", 200, kHtml, nullptr},
      {"GET", "app://local//index.html", 200, kHtml, nullptr},
      {"GET", "app://local/index.html?x=1#top", 200, kHtml, nullptr},
      {"HEAD", "app://local/index.html", 200, kHtml, ""},
      {"GET", "app://local/.hidden", 404, kTextPlain, "not found"},
      {"GET", "app://local/js/.x.js", 404, kTextPlain, "not found"},
      {"GET", "app://local/missing.js", 404, kTextPlain, "not found"},
      {"GET", "app://local/index.html%00.png", 404, kTextPlain, "not found"},
      {"GET", "app://local/api/none", 404, kTextPlain, "not found"},
      {"GET", "app://other/index.html", 400, kTextPlain, "bad url"},
      {"GET", "app://user@local/index.html", 400, kTextPlain, "bad url"},
      {"GET", "app://local:80/index.html", 400, kTextPlain, "bad url"},
      {"GET", "http://local/index.html", 400, kTextPlain, "bad url"},
      {"GET", "app:index.html", 400, kTextPlain, "bad url"},
      {"GET", "not a url", 400, kTextPlain, "bad url"},
      {"POST", "app://local/index.html", 405, kTextPlain, "method not allowed"},
      {"PUT", "app://local/", 405, kTextPlain, "method not allowed"},
      // The URL is checked before the method.
      {"POST", "app://other/", 400, kTextPlain, "bad url"},
  };
  // Every row is checked on status, content type and body, and the trace names the method and URL
  // when a row fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    auto r = serveScheme(app, c.method, c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, c.type);
    EXPECT_EQ(r.body, c.body ? std::string(c.body) : index);
  }
}

// The mapping is case-insensitive ("dir/A.JS") and looks only at the last component ("x.js/noext")
// and its last extension ("a.tar.gz"). ".jpeg" is not mapped even though ".jpg" is, and ".md"
// falls back to plain text.
TEST(Scheme, ContentTypesByExtension) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"a.html", kHtml},
      {"a.js", kJs},
      {"a.mjs", kJs},
      {"dir/A.JS", kJs},
      {"a.css", "text/css; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.ico", "image/x-icon"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.ttf", "font/ttf"},
      {"a.txt", kTextPlain},
      {"README.md", kTextPlain},
      {"a.jpeg", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"x.js/noext", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mimeTypeFor(name), type) << name;
}

// The header list is compared as an ordered vector, so both the order and the exact set of headers
// are fixed. Later lines index into it by position.
TEST(Scheme, HeadersOfEveryResponse) {
  using H = std::vector<std::pair<std::string, std::string>>;
  // The policy allows only same-origin scripts, styles, fonts and connections, plus data: images,
  // and blocks everything else.
  const std::string csp =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'self'";
  App app;
  auto get = serveScheme(app, "GET", "app://local/index.html");
  EXPECT_EQ(schemeHeaders(get), (H{{"Content-Type", std::string(kHtml)},
                                   {"Content-Length", std::to_string(get.body.size())},
                                   {"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"Content-Security-Policy", csp}}));
  // HEAD keeps an empty body, so the second header, Content-Length, reads "0" and not the page
  // size.
  auto head = serveScheme(app, "HEAD", "app://local/index.html");
  EXPECT_EQ(schemeHeaders(head)[1].second, "0");
  // A 404 still carries all the headers, with plain text as the type and a length of 9, the size
  // of "not found".
  auto bad = serveScheme(app, "GET", "app://local/nope");
  EXPECT_EQ(schemeHeaders(bad)[0].second, std::string(kTextPlain));
  EXPECT_EQ(schemeHeaders(bad)[1].second, "9");
}

// ---- --web-dir --------------------------------------------------------------------------

namespace {
// The fixture builds a web root with ordinary files, a hidden file, a subfolder, an in-tree link,
// a FIFO, and several links that escape to a second temporary tree: by absolute path, by relative
// path, by nested relative path, through /proc/self/root, and through a linked folder.
struct WebDirApp {
  TempTree web;
  TempTree outside;
  App app;
  WebDirApp() {
    // The web-dir is only honoured in test mode, as WebDirOutsideTestModeIsNotUsed shows.
    app.TestMode = true;
    app.WebDir = web.root;
    web.file("index.html", "<p>disk</p>");
    web.dir("js");
    web.file("js/app.JS", "export {};");
    web.file("data.bin", std::string("\0\1\2", 3));
    web.file(".env", "SECRET=1");
    web.dir("sub");
    web.link("alias.html", "index.html");
    outside.file("secret.txt", "outside");
    web.link("abs-out.txt", outside.p("secret.txt"));
    // The relative link reaches outside's file only when both temporary roots share a parent,
    // because it climbs one level and names outside's last path component.
    web.link("rel-out.txt", "../" + outside.root.substr(outside.root.rfind('/') + 1) + "/secret.txt");
    web.link("js/up.txt", "../../" + outside.root.substr(outside.root.rfind('/') + 1) + "/secret.txt");
    // Prefixing an absolute path with /proc/self/root names the same file through procfs, a route
    // outside the web root that a plain prefix check on the link text would not catch.
    web.link("proc.txt", "/proc/self/root" + outside.p("secret.txt"));
    web.link("linkdir", outside.root);
    ::mkfifo(web.p("pipe.js").c_str(), 0644);
  }
};
}  // namespace

// Null-body rows here expect the three raw bytes of data.bin, which are served as
// application/octet-stream because .bin is not mapped.
TEST(Scheme, WebDirServesOnlyWhatIsBeneathIt) {
  WebDirApp w;
  const UrlCase cases[] = {
      {"GET", "app://local/", 200, kHtml, "<p>disk</p>"},
      {"GET", "app://local/js/app.JS", 200, kJs, "export {};"},
      {"HEAD", "app://local/js/app.JS", 200, kJs, ""},
      {"GET", "app://local/data.bin", 200, "application/octet-stream", nullptr},
      {"GET", "app://local/alias.html", 200, kHtml, "<p>disk</p>"},
      {"GET", "app://local/.env", 404, kTextPlain, "not found"},
      {"GET", "app://local/sub", 404, kTextPlain, "not found"},
      {"GET", "app://local/abs-out.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/rel-out.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/js/up.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/proc.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/linkdir/secret.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/../secret.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/%2e%2e/secret.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/js/%2E%2E/%2E%2E/secret.txt", 404, kTextPlain, "not found"},
      {"GET", "app://local/..%2fsecret.txt", 404, kTextPlain, "not found"},
      // A FIFO must neither block the request nor be served.
      {"GET", "app://local/pipe.js", 404, kTextPlain, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    auto r = serveScheme(w.app, c.method, c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, c.type);
    EXPECT_EQ(r.body, c.body ? std::string(c.body) : std::string("\0\1\2", 3));
    // No response, not even a 404, may contain the escaped file's text.
    EXPECT_EQ(r.body.find("outside"), std::string::npos);
  }
}

// The second read sees the new content, so the served bytes come from disk on each request and are
// not cached.
TEST(Scheme, WebDirReflectsEditsOnDisk) {
  WebDirApp w;
  EXPECT_EQ(serveScheme(w.app, "GET", "app://local/index.html").body, "<p>disk</p>");
  w.web.file("index.html", "<p>edited</p>");
  EXPECT_EQ(serveScheme(w.app, "GET", "app://local/index.html").body, "<p>edited</p>");
}

// The web-dir does not exist at the first request, so opening fails with 500 and the system error
// text after "web: ". Creating the folder afterwards still gives 500 because the failure is kept.
// The hidden-name 404 is decided before the tree is needed.
TEST(Scheme, WebDirOpeningErrorIsRemembered) {
  TempTree t;
  App app;
  app.TestMode = true;
  app.WebDir = t.p("later");
  auto r = serveScheme(app, "GET", "app://local/index.html");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.contentType, kTextPlain);
  EXPECT_EQ(r.body.rfind("web: ", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("no such file or directory"), std::string::npos) << r.body;
  t.dir("later");
  t.file("later/index.html", "x");
  EXPECT_EQ(serveScheme(app, "GET", "app://local/index.html").status, 500);
  // Routes and refusals do not need the tree.
  EXPECT_EQ(serveScheme(app, "GET", "app://local/.x").status, 404);
}

// With test mode off, WebDir is ignored and the embedded index page is served.
TEST(Scheme, WebDirOutsideTestModeIsNotUsed) {
  WebDirApp w;
  w.app.TestMode = false;
  auto r = serveScheme(w.app, "GET", "app://local/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, readFile(std::string(VL_SOURCE_DIR) + "/web/index.html"));
}

// After close(), requests that need the tree get 500 with "web: closed" instead of reopening it.
TEST(Scheme, WebDirClosedAtShutdown) {
  WebDirApp w;
  EXPECT_EQ(serveScheme(w.app, "GET", "app://local/").status, 200);
  w.app.close();
  auto r = serveScheme(w.app, "GET", "app://local/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "web: closed");
}

// Sixteen requests race for the first open of the tree. Exactly one closer entry proves a single
// open. app.mu is held while reading closers because the serving threads use that lock for the
// list.
TEST(Scheme, WebTreeOpenedOnceUnderConcurrentRequests) {
  WebDirApp w;
  std::vector<std::future<int>> rs;
  for (int i = 0; i < 16; ++i)
    rs.push_back(std::async(std::launch::async,
                            [&] { return serveScheme(w.app, "GET", "app://local/js/app.JS").status; }));
  for (auto& f : rs) EXPECT_EQ(f.get(), 200);
  // One clean-up step for the one opened tree.
  std::lock_guard lk(w.app.mu);
  EXPECT_EQ(w.app.closers.size(), 1u);
}

// ---- routes ------------------------------------------------------------------------------

TEST(Scheme, RoutesNewestFirstAppBeforeGlobal) {
  // Builds a handler that ignores its query and answers 200 with the given body and type; the type
  // defaults to a test-only value.
  auto answer = [](std::string body, std::string type = "text/x-test") {
    return [body, type](const QueryValues&) { return SchemeResponse{200, type, body}; };
  };
  // Routes match by prefix, and "/api/scheme-test/xyz" matches both global prefixes, so the result
  // shows which one wins.
  registerRoute("/api/scheme-test/", answer("global-old"));
  registerRoute("/api/scheme-test/x", answer("global-new"));
  App app, other;
  registerRoute(app, "/api/scheme-test/", answer("app-old"));
  registerRoute(app, "/api/scheme-test/x", answer("app-new", ""));

  // Both app routes match; the newer one, "x", wins, and app routes are tried before global ones.
  EXPECT_EQ(serveScheme(app, "GET", "app://local/api/scheme-test/xyz").body, "app-new");
  // A route that gives an empty content type is sent as application/octet-stream.
  EXPECT_EQ(serveScheme(app, "GET", "app://local/api/scheme-test/xyz").contentType,
            "application/octet-stream");
  EXPECT_EQ(serveScheme(app, "GET", "app://local/api/scheme-test/y").body, "app-old");
  // An app with no routes of its own falls back to the global list, again choosing the newest
  // match.
  EXPECT_EQ(serveScheme(other, "GET", "app://local/api/scheme-test/xyz").body, "global-new");
  EXPECT_EQ(serveScheme(other, "GET", "app://local/api/scheme-test/y").body, "global-old");
  // Routes answer HEAD as well.
  EXPECT_EQ(serveScheme(other, "HEAD", "app://local/api/scheme-test/y").status, 200);
  // A path shorter than every registered prefix matches none of them and gives 404.
  EXPECT_EQ(serveScheme(other, "GET", "app://local/api/scheme-tes").status, 404);
}

// Repeated keys collect their values in order. Values are percent-decoded with '+' read as a
// space, and a key with no '=' or an empty value maps to one empty string.
TEST(Scheme, RouteGetsEveryQueryValueDecoded) {
  App app;
  QueryValues seen;
  registerRoute(app, "/api/q", [&](const QueryValues& q) {
    seen = q;
    return SchemeResponse{204, "text/plain", ""};
  });
  auto r = serveScheme(app, "GET", "app://local/api/q?a=1&a=2&p=%2Ftmp%2F%ED%95%9C+b&flag&v=");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(seen["a"], (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen["p"], (std::vector<std::string>{"/tmp/한 b"}));
  EXPECT_EQ(seen["flag"], (std::vector<std::string>{""}));
  EXPECT_EQ(seen["v"], (std::vector<std::string>{""}));
}

// An exception from a handler is caught and becomes a plain-text 500 instead of escaping
// serveScheme.
TEST(Scheme, RouteThatThrowsAnswers500) {
  App app;
  registerRoute(app, "/api/boom", [](const QueryValues&) -> SchemeResponse {
    throw std::runtime_error("boom");
  });
  auto r = serveScheme(app, "GET", "app://local/api/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.contentType, kTextPlain);
}

// The global registerRoute, when called inside a start hook, attaches the route to the app being
// started, so another App gets 404 for the same path.
TEST(Scheme, RoutesRegisteredDuringStartBelongToThatApp) {
  App app, other;
  auto err = app.startWith({[](App&) -> std::optional<std::string> {
    registerRoute("/api/scheme-start", [](const QueryValues&) {
      return SchemeResponse{200, "text/plain", "mine"};
    });
    return std::nullopt;
  }});
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(serveScheme(app, "GET", "app://local/api/scheme-start").body, "mine");
  EXPECT_EQ(serveScheme(other, "GET", "app://local/api/scheme-start").status, 404);
}

// Registering a prefix outside /api/ aborts the process, and the message names the rejected
// prefix.
TEST(SchemeDeathTest, RoutePrefixMustBeUnderApi) {
  EXPECT_DEATH(registerRoute("/icons", [](const QueryValues&) { return SchemeResponse{}; }),
               "registerRoute: /api/ 로 시작해야 한다: /icons");
}

// ---- the icon route and the open commands ---------------------------------------------

namespace {

// A fake whose desktop actions can be made to fail, to see how failures
// are reported.
struct FailingFake : fakeNative {
  using fakeNative::fakeNative;
  // When set, every overridden desktop action fails with its own detail text; otherwise the call
  // goes to the recording fake.
  bool fail = false;
  NResult<> OpenDefault(const std::string& p) override {
    return fail ? NResult<>(std::unexpected(std::string("no handler"))) : fakeNative::OpenDefault(p);
  }
  NResult<> OpenTerminal(const std::string& p) override {
    return fail ? NResult<>(std::unexpected(std::string("no terminal"))) : fakeNative::OpenTerminal(p);
  }
  NResult<> OpenFinderTrash() override {
    return fail ? NResult<>(std::unexpected(std::string("no browser"))) : fakeNative::OpenFinderTrash();
  }
  NResult<std::vector<uint8_t>> IconPNG(const std::string& p, int size) override {
    // A failed icon is an empty image and not an error value; the route turns it into 500 "icon
    // failed".
    if (fail) return std::vector<uint8_t>{};
    return fakeNative::IconPNG(p, size);
  }
};

// Jail and Home both point at the tree. The files cover an executable, a non-executable .sh, a
// plain file and "Build.Tool". The package-like folders and a file named .app sit beside links
// that stay inside the jail and one that leaves it.
struct JailApp {
  TempTree tree;
  TempTree outside;
  App app;
  std::shared_ptr<FailingFake> fake;
  JailApp() {
    fake = std::make_shared<FailingFake>(tree.root);
    app.native = fake;
    app.TestMode = true;
    app.Jail = tree.root;
    app.Home = tree.root;
    tree.dir("Docs");
    tree.file("Docs/note.txt", "hi");
    tree.file("Docs/run", "#!/bin/sh\n", 0755);
    tree.file("Docs/tool.sh", "#!/bin/sh\n", 0644);
    tree.file("Docs/plain", "data", 0644);
    tree.file("Docs/Build.Tool", "x", 0644);
    tree.dir("Apps");
    tree.dir("Apps/Calc.app");
    tree.dir("Apps/Notes.bundle");
    tree.file("Apps/fake.app", "not a folder");
    tree.link("DocsLink", tree.p("Docs"));
    tree.link("AppLink", tree.p("Apps/Calc.app"));
    outside.file("x.txt", "outside");
    outside.dir("Out.app");
    tree.link("OutLink", outside.p("Out.app"));
  }
  // Wraps a command in the bridge envelope with version 1. args is spliced in unquoted, so it must
  // already be JSON.
  std::string call(std::string_view cmd, const std::string& args) {
    return DispatchFrom(app, 1, std::string(R"({"v":1,"cmd":")") + std::string(cmd) +
                                    R"(","args":)" + args + "}");
  }
  // quote() JSON-quotes the path. extra is inserted before the closing brace, so it must begin
  // with a comma.
  std::string pathArg(std::string_view key, const std::string& p, std::string_view extra = "") {
    return "{\"" + std::string(key) + "\":" + quote(p) + std::string(extra) + "}";
  }
};

}  // namespace

TEST(SchemeIcon, QueryChecksAndAnswers) {
  JailApp j;
  // The icon route is installed by a start hook taken from its slot; startWith returns nothing on
  // success.
  auto hook = startHooks()[static_cast<std::size_t>(HookSlot::icons)];
  ASSERT_TRUE(hook);
  ASSERT_FALSE(j.app.startWith({hook}));
  const std::string calc = enc(j.tree.p("Apps/Calc.app"));
  struct Case {
    std::string query;
    int status;
    const char* body;  // nullptr: a PNG
  };
  // size is required, and 16, 32, 48 and 256 are accepted while 20, 64 and non-numbers are not.
  // scale may be 1 or 2 but not 3 or empty. A missing or empty path gives 400, a relative path or
  // a non-package gives 404, and anything outside the jail (directly, through a link, or "/")
  // gives 403. Unknown keys such as v are ignored.
  const Case cases[] = {
      {"path=" + calc, 400, "bad request"},
      {"path=" + calc + "&size=64", 400, "bad request"},
      {"path=" + calc + "&size=20", 400, "bad request"},
      {"path=" + calc + "&size=abc", 400, "bad request"},
      {"path=" + calc + "&size=32x", 400, "bad request"},
      {"path=" + calc + "&size=32&scale=3", 400, "bad request"},
      {"path=" + calc + "&size=32&scale=", 400, "bad request"},
      {"size=32", 400, "bad request"},
      {"path=&size=32", 400, "bad request"},
      {"path=relative.app&size=32", 404, "not found"},
      {"path=" + enc(j.tree.p("Docs/note.txt")) + "&size=32", 404, "not found"},
      {"path=" + enc(j.tree.p("Docs")) + "&size=32", 404, "not found"},
      {"path=" + enc(j.tree.p("Apps/fake.app")) + "&size=32", 404, "not found"},
      {"path=" + enc(j.tree.p("Apps/Gone.app")) + "&size=32", 404, "not found"},
      {"path=" + enc(j.outside.p("Out.app")) + "&size=32", 403, "forbidden"},
      {"path=" + enc(j.tree.p("OutLink")) + "&size=32", 403, "forbidden"},
      {"path=/&size=32", 403, "forbidden"},
      {"path=" + calc + "&size=16&v=7", 200, nullptr},
      {"path=" + enc(j.tree.p("AppLink")) + "&size=48&scale=1", 200, nullptr},
      {"path=" + enc(j.tree.p("Apps/Notes.bundle")) + "&size=256", 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = serveScheme(j.app, "GET", "app://local/api/icon?" + c.query);
    EXPECT_EQ(r.status, c.status);
    // Error rows expect plain text with the given body; success rows only check that the type is
    // image/png.
    if (c.body) {
      EXPECT_EQ(r.contentType, kTextPlain);
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(r.contentType, "image/png");
    }
  }
}

TEST(SchemeIcon, ScaleTwoAsksForTwiceThePixels) {
  JailApp j;
  const std::string calc = j.tree.p("Apps/Calc.app");
  // With scale 2, the native layer is asked for 64 pixels for a 32-pixel icon, and the fake's PNG
  // is 64 by 64.
  auto r = iconRoute(j.app, {{"path", {calc}}, {"size", {"32"}}, {"scale", {"2"}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(pngSize(r.body), (std::pair<uint32_t, uint32_t>{64, 64}));
  auto log = j.fake->NativeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().method, "IconPNG");
  EXPECT_EQ(log.back().args, (std::vector<std::string>{calc, "64"}));

  // Through a link: the checked folder is drawn, not the link text.
  r = iconRoute(j.app, {{"path", {j.tree.p("AppLink")}}, {"size", {"16"}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(j.fake->NativeLog().back().args, (std::vector<std::string>{calc, "16"}));

  // With fail set, the native layer returns an empty image.
  j.fake->fail = true;  // an empty image
  r = iconRoute(j.app, {{"path", {calc}}, {"size", {"32"}}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "icon failed");
}

// IsPackage drops app->native halfway through the request while keeping the object alive in keep.
// iconRoute therefore has to read the service again before drawing and answer 500 when it is gone.
TEST(SchemeIcon, ServiceGoneDuringTheRequest) {
  // The package check still had a service; the drawing step finds none.
  struct Vanishing : fakeNative {
    using fakeNative::fakeNative;
    App* app = nullptr;
    std::shared_ptr<Native> keep;
    bool IsPackage(const std::string& p) override {
      keep = app->native;
      app->native.reset();
      return fakeNative::IsPackage(p);
    }
  };
  JailApp j;
  auto v = std::make_shared<Vanishing>(j.tree.root);
  v->app = &j.app;
  j.app.native = v;
  auto r = iconRoute(j.app, {{"path", {j.tree.p("Apps/Calc.app")}}, {"size", {"32"}}});
  EXPECT_EQ(r.status, 500);
  // keep is a shared_ptr the object holds to itself; resetting it breaks the cycle so the fake is
  // freed when v goes away.
  v->keep.reset();  // it held itself
}

TEST(SchemeOpen, OpenItemDecidesNavigateExcludeOrOpen) {
  JailApp j;
  struct Case {
    std::string path;
    bool noLaunch;
    std::string reply;  // the data of the reply
    std::string opened;  // what OpenDefault was asked to open; empty: nothing
  };
  const std::string docs = j.tree.p("Docs");
  const std::string link = j.tree.p("DocsLink");
  const std::string calc = j.tree.p("Apps/Calc.app");
  // Folders, and links to folders, are navigated to under the path as given. With noLaunch,
  // Calc.app, the executable, the .sh file and Build.Tool are excluded, while Notes.bundle and
  // plain files are still opened. Without noLaunch they are opened through OpenDefault.
  const Case cases[] = {
      {docs, false, "{\"navigateTo\":" + quote(docs) + "}", ""},
      {docs, true, "{\"navigateTo\":" + quote(docs) + "}", ""},
      {link, false, "{\"navigateTo\":" + quote(link) + "}", ""},
      {calc, true, R"({"excluded":true})", ""},
      {calc, false, "{}", calc},
      {j.tree.p("AppLink"), true, R"({"excluded":true})", ""},
      // The checked target, not the link text that would be followed again.
      {j.tree.p("AppLink"), false, "{}", calc},
      {j.tree.p("Apps/Notes.bundle"), true, "{}", j.tree.p("Apps/Notes.bundle")},
      {j.tree.p("Docs/run"), true, R"({"excluded":true})", ""},
      {j.tree.p("Docs/run"), false, "{}", j.tree.p("Docs/run")},
      {j.tree.p("Docs/tool.sh"), true, R"({"excluded":true})", ""},
      {j.tree.p("Docs/Build.Tool"), true, R"({"excluded":true})", ""},
      {j.tree.p("Docs/plain"), true, "{}", j.tree.p("Docs/plain")},
      {j.tree.p("Docs/note.txt"), true, "{}", j.tree.p("Docs/note.txt")},
      {j.tree.p("Docs/note.txt"), false, "{}", j.tree.p("Docs/note.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.noLaunch ? " noLaunch" : ""));
    // Comparing counts before and after keeps earlier rows' calls from affecting this row's check.
    int before = j.fake->Calls("OpenDefault");
    auto r = j.call("open.item", j.pathArg("path", c.path, c.noLaunch ? ",\"noLaunch\":true" : ""));
    EXPECT_EQ(r, R"({"ok":true,"data":)" + c.reply + "}");
    EXPECT_EQ(j.fake->Calls("OpenDefault") - before, c.opened.empty() ? 0 : 1);
    if (!c.opened.empty()) {
      auto log = j.fake->NativeLog();
      EXPECT_EQ(log.back().args, std::vector<std::string>{c.opened});
    }
  }
}

TEST(SchemeOpen, RefusalsAndNativeFailures) {
  JailApp j;
  struct Case {
    std::string cmd;
    std::string args;
    bool fail;  // the desktop action fails
    std::string code;
    std::string path;
    std::string detail;
  };
  const std::string note = j.tree.p("Docs/note.txt");
  const std::string docs = j.tree.p("Docs");
  // Each error echoes the path it concerns, and native failures give E_IO with the fake's text as
  // detail. The Korean messages are compared byte for byte.
  const Case cases[] = {
      {"open.item", j.pathArg("path", j.outside.p("x.txt")), false, "E_OUTSIDE", j.outside.p("x.txt"), ""},
      {"open.item", j.pathArg("path", j.tree.p("gone.txt")), false, "E_NOT_FOUND", j.tree.p("gone.txt"), ""},
      {"open.item", j.pathArg("path", "rel/x"), false, "E_PATH_INVALID", "rel/x", ""},
      {"open.item", j.pathArg("path", note), true, "E_IO", note, "no handler"},
      {"open.terminal", j.pathArg("dir", note), false, "E_NOT_DIR", note, ""},
      {"open.terminal", j.pathArg("dir", j.outside.root), false, "E_OUTSIDE", j.outside.root, ""},
      {"open.terminal", j.pathArg("dir", docs), true, "E_IO", docs, "no terminal"},
      {"vol.eject", R"({"volumeId":""})", false, "E_INVALID_ARG", "", "volumeId 가 비었다"},
      {"vol.eject", R"({"volumeId":"jail"})", false, "E_UNSUPPORTED", "", "jail 모드에서는 꺼낼 수 없다"},
      {"open.finderTrash", "{}", true, "E_IO", "", "no browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args);
    // fail is set on every row, so a failing row does not carry over into the next one.
    j.fake->fail = c.fail;
    jsn::value v = jsn::parse(j.call(c.cmd, c.args));
    ASSERT_FALSE(v.at("ok").as_bool());
    const auto& e = v.at("error").as_object();
    EXPECT_EQ(e.at("code").as_string(), c.code);
    // Rows with no path expect the key to be missing, which is treated as an empty string.
    EXPECT_EQ(e.contains("path") ? std::string(e.at("path").as_string()) : "", c.path);
    if (!c.detail.empty()) {
      EXPECT_EQ(e.at("detail").as_string(), c.detail);
    }
  }
}

TEST(SchemeOpen, TerminalAndSystemTrashReachTheFake) {
  JailApp j;
  // The terminal is opened on the link's resolved folder, and the reply data is empty.
  EXPECT_EQ(j.call("open.terminal", j.pathArg("dir", j.tree.p("DocsLink"))), R"({"ok":true,"data":{}})");
  auto log = j.fake->NativeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().method, "OpenTerminal");
  // The resolved folder, not the link.
  EXPECT_EQ(log.back().args, std::vector<std::string>{j.tree.p("Docs")});
  EXPECT_EQ(j.call("open.finderTrash", "{}"), R"({"ok":true,"data":{}})");
  EXPECT_EQ(j.fake->Calls("OpenFinderTrash"), 1);
}

TEST(SchemeOpen, EjectWithoutJailChecksTheVolume) {
  // Volume ids are checked against the real machine, so an unknown id gives E_NOT_FOUND and an
  // empty id gives E_INVALID_ARG.
  App app;  // no jail: the machine's own volumes; nothing reaches a native service
  const std::pair<std::string, std::string> cases[] = {
      {R"({"volumeId":"no-such-volume"})", R"("code":"E_NOT_FOUND")"},
      {R"({"volumeId":""})", R"("code":"E_INVALID_ARG")"},
  };
  for (const auto& [args, want] : cases) {
    auto r = DispatchFrom(app, 1, R"({"v":1,"cmd":"vol.eject","args":)" + args + "}");
    EXPECT_NE(r.find(want), std::string::npos) << r;
  }
  auto r = DispatchFrom(app, 1, R"({"v":1,"cmd":"vol.eject","args":{"volumeId":"no-such-volume"}})");
  EXPECT_NE(r.find("볼륨 no-such-volume 가 없다"), std::string::npos) << r;

  // The system volume is never ejected.
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  // The system volume's id is taken from fs.volumes. The test is skipped where none is listed,
  // since the id varies between machines.
  jsn::value vols = jsn::parse(DispatchFrom(app, 1, R"({"v":1,"cmd":"fs.volumes"})"));
  std::string rootId;
  if (vols.at("ok").as_bool())
    for (const auto& v : vols.at("data").at("volumes").as_array())
      if (v.at("system").as_bool()) rootId = std::string(v.at("id").as_string());
  if (rootId.empty()) GTEST_SKIP() << "no system volume visible here";
  // Ejecting the system volume is refused with E_UNSUPPORTED, the error message, and "/" as its
  // path.
  r = DispatchFrom(app, 1, R"({"v":1,"cmd":"vol.eject","args":{"volumeId":)" + quote(rootId) + "}}");
  EXPECT_NE(r.find(R"("code":"E_UNSUPPORTED")"), std::string::npos) << r;
  EXPECT_NE(r.find("외장·디스크 이미지만 꺼낼 수 있다"), std::string::npos) << r;
  EXPECT_NE(r.find(R"("path":"/")"), std::string::npos) << r;
}
