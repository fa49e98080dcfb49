// The clipboard round trip on a real X server (run under xvfb-run): file
// lists and text put on the clipboard by our GDK code are read back by
// another process (xclip) in each form, and a write by another process is
// seen as a clipboard change. Exit 0 when every check holds, else 1 with a
// line for each failed one.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "native/linux/clipboard_gtk.hpp"

namespace {

int gFailures = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "clipcheck: FAIL %s\n", what.c_str());
  ++gFailures;
}

// Makes C-style escapes of control and non-ASCII bytes so a mismatch is
// readable in the log.
std::string shown(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// Iterates the default main context until `done` holds or `seconds` pass
// (a guard against hanging forever, not a measurement).
bool iterateUntil(const std::function<bool()>& done, guint seconds) {
  bool expired = false;
  guint guard = g_timeout_add_seconds(
      seconds,
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(guard);
  return done();
}

struct Run {
  bool ok = false;  // exited 0
  std::string out, err;
};

// Runs a child to its end while this thread keeps iterating the default
// main context: the child's requests for the selection we own are answered
// from there, so blocking here would deadlock both processes. A child that
// has not ended after a generous guard is killed and reported as failed.
Run runChild(const std::vector<const char*>& argv, const std::string* input,
             bool keepOutput = true) {
  Run r;
  std::vector<const char*> args(argv);
  args.push_back(nullptr);
  int flags = G_SUBPROCESS_FLAGS_NONE;
  if (input) flags |= G_SUBPROCESS_FLAGS_STDIN_PIPE;
  flags |= keepOutput ? (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)
                      : (G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE);
  GError* err = nullptr;
  GSubprocess* p = g_subprocess_newv(args.data(), static_cast<GSubprocessFlags>(flags), &err);
  if (!p) {
    r.err = err ? err->message : "cannot start";
    if (err) g_error_free(err);
    return r;
  }
  struct Wait {
    bool done = false;
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
  } w;
  GBytes* in = input ? g_bytes_new(input->data(), input->size()) : nullptr;
  g_subprocess_communicate_async(
      p, in, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* w = static_cast<Wait*>(d);
        g_subprocess_communicate_finish(G_SUBPROCESS(src), res, &w->out, &w->err, &w->error);
        w->done = true;
      },
      &w);
  if (in) g_bytes_unref(in);
  if (!iterateUntil([&] { return w.done; }, 30)) {
    g_subprocess_force_exit(p);
    r.err = "killed: no answer";
    if (!iterateUntil([&] { return w.done; }, 10)) {
      std::fprintf(stderr, "clipcheck: FAIL a child cannot be ended\n");
      std::exit(1);  // its callback still refers to this frame
    }
  }
  auto take = [](GBytes* b) {
    std::string s;
    if (b) {
      gsize n = 0;
      auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
      s.assign(d ? d : "", n);
      g_bytes_unref(b);
    }
    return s;
  };
  r.out = take(w.out);
  std::string e = take(w.err);
  if (w.error) {
    e += w.error->message;
    g_error_free(w.error);
  }
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  if (r.err.empty()) {
    r.err = e;
    r.ok = g_subprocess_get_if_exited(p) && g_subprocess_get_exit_status(p) == 0;
  }
  g_object_unref(p);
  return r;
}

Run readClipboard(const char* target) {
  return runChild({"xclip", "-o", "-selection", "clipboard", "-t", target}, nullptr);
}

void expectTarget(const std::string& label, const char* target, const std::string& want) {
  Run r = readClipboard(target);
  if (!r.ok) {
    fail(label + ": xclip -t " + target + " failed: " + r.err);
    return;
  }
  if (r.out != want)
    fail(label + ": " + target + " gave " + shown(r.out) + ", want " + shown(want));
}

// The targets the clipboard's owner offers, one a line.
std::vector<std::string> targets() {
  Run r = readClipboard("TARGETS");
  std::vector<std::string> out;
  if (!r.ok) return out;
  std::size_t at = 0;
  while (at < r.out.size()) {
    std::size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    if (nl > at) out.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

bool offers(const std::vector<std::string>& ts, const std::string& t) {
  for (const auto& x : ts)
    if (x == t) return true;
  return false;
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "clipcheck: no display (run under xvfb-run)\n");
    return 1;
  }
  if (gchar* xclip = g_find_program_in_path("xclip")) {
    g_free(xclip);
  } else {
    std::fprintf(stderr, "clipcheck: xclip is not installed (scripts/setup.sh installs it)\n");
    return 1;
  }
  // This thread serves the clipboard, as the program's main thread does.
  g_main_context_acquire(g_main_context_default());
  GdkClipboard* cb = gdk_display_get_clipboard(gdk_display_get_default());
  int changes = 0;
  g_signal_connect(cb, "changed", G_CALLBACK(+[](GdkClipboard*, gpointer d) {
                     ++*static_cast<int*>(d);
                   }),
                   &changes);

  // Names with a space, Korean text, and characters that mean something
  // inside a URI or a list.
  const std::vector<std::string> paths = {
      "/tmp/vl clip/보고서 2024.txt",
      "/tmp/vl clip/a#b?c%d.txt",
      "/tmp/vl clip/plain-name_1.0~",
  };
  const std::string uris[] = {
      "file:///tmp/vl%20clip/%EB%B3%B4%EA%B3%A0%EC%84%9C%202024.txt",
      "file:///tmp/vl%20clip/a%23b%3Fc%25d.txt",
      "file:///tmp/vl%20clip/plain-name_1.0~",
  };
  const std::string uriList = uris[0] + "\r\n" + uris[1] + "\r\n" + uris[2] + "\r\n";
  const std::string plain = paths[0] + "\n" + paths[1] + "\n" + paths[2];

  struct ListCase {
    const char* label;
    bool cut;
    std::string gnome, kde;
  };
  const ListCase lists[] = {
      {"cut", true, "cut\n" + uris[0] + "\n" + uris[1] + "\n" + uris[2], "1"},
      {"copy", false, "copy\n" + uris[0] + "\n" + uris[1] + "\n" + uris[2], "0"},
  };
  for (const auto& c : lists) {
    auto forms = vl::clipFileForms(paths, c.cut);
    if (!forms) {
      fail(std::string(c.label) + ": forms refused: " + forms.error());
      continue;
    }
    int beforeSet = changes;
    if (!vl::clipSetFiles(cb, *forms)) {
      fail(std::string(c.label) + ": the clipboard refused the content");
      continue;
    }
    // The core takes the change count right after its own write as the mark
    // of that write: the write must count at once, and serving it to other
    // programs must not count again, or the core would drop its own list.
    int afterSet = changes;
    if (afterSet == beforeSet) fail(std::string(c.label) + ": our own write was not counted at once");
    std::vector<std::string> ts = targets();
    for (const char* t : {"x-special/gnome-copied-files", "text/uri-list",
                          "application/x-kde-cutselection", "text/plain;charset=utf-8"})
      if (!offers(ts, t)) fail(std::string(c.label) + ": target " + t + " not offered");
    expectTarget(c.label, "x-special/gnome-copied-files", c.gnome);
    expectTarget(c.label, "text/uri-list", uriList);
    expectTarget(c.label, "application/x-kde-cutselection", c.kde);
    expectTarget(c.label, "text/plain;charset=utf-8", plain);
    if (changes != afterSet)
      fail(std::string(c.label) + ": serving our own list counted as a change");
  }

  // What a GLib program pasting the list gets back: the very same paths.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    gchar* back = g_filename_from_uri(uris[i].c_str(), nullptr, nullptr);
    if (!back || paths[i] != back)
      fail("decoding " + uris[i] + " gave " + (back ? shown(back) : "an error"));
    g_free(back);
  }

  // Text replaces the file list: a paste elsewhere must not find files
  // that the user has since overwritten with text.
  const std::string text = "/tmp/vl clip/보고서 2024.txt\n/tmp/vl clip/a#b?c%d.txt";
  if (!vl::clipSetText(cb, text)) {
    fail("text: the clipboard refused the text");
  } else {
    expectTarget("text", "UTF8_STRING", text);
    expectTarget("text", "text/plain;charset=utf-8", text);
    if (offers(targets(), "x-special/gnome-copied-files"))
      fail("text: the earlier file list is still offered");
  }

  // Another program taking the clipboard is seen as a change, which is
  // how the core learns that its own cut or copy no longer stands. xclip
  // keeps serving its text from the background until we take the
  // clipboard back below, which ends it.
  int before = changes;
  const std::string outside = "from another program";
  Run w = runChild({"xclip", "-i", "-selection", "clipboard"}, &outside, false);
  if (!w.ok) {
    fail("outside write: xclip -i failed: " + w.err);
  } else {
    if (!iterateUntil([&] { return changes != before; }, 10)) fail("outside write: no clipboard change seen");
    if (gdk_clipboard_is_local(cb)) fail("outside write: the clipboard still counts as ours");
    expectTarget("outside write", "UTF8_STRING", outside);
  }
  vl::clipSetText(cb, "");

  if (gFailures) {
    std::fprintf(stderr, "clipcheck: %d check(s) failed\n", gFailures);
    return 1;
  }
  std::printf("clipcheck: ok (cut and copy file lists, text, an outside write)\n");
  return 0;
}
