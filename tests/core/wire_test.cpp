// Strict decoding of argument objects and the writer of wire records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/contract.hpp"
#include "core/json/wire.hpp"
#include "tools/contract_checks.hpp"

using namespace vl;

namespace {

// Decodes args of a contract command exactly as a typed handler does.
wire::Error decodeFor(std::string_view cmdName, std::string_view args) {
  // The contract must know the command before its args are checked; text that does not parse is
  // reported with its own prefix, so a bad test input cannot pass for a contract error.
  if (!findCmd(cmdName)) return "no such command in the contract: " + std::string(cmdName);
  jsn::value v;
  if (auto e = strictUnmarshal(args, v)) return "unparsable test input: " + *e;
  return checkArgs(cmdName, v);
}

// One argument check: the command, its args text and the expected error text.
struct DecodeCase {
  const char* cmd;
  const char* args;
  const char* want;  // nullptr: accepted
};

// Messages name the failing place from "$" with ".key" and "[index]". Unknown keys are reported
// first, in byte order, before missing or null fields; fields then fail in alphabetical key order.
// A repeated key is accepted. Enumerations and the settings window rectangle check themselves, so
// their messages carry no outer path or start again at "$".
const DecodeCase kDecodeCases[] = {
    // unknown, missing, null
    {"fs.list", R"({"path":"/x"})", nullptr},
    {"fs.list", R"({"path":"/x","extra":1})", R"($: 알 수 없는 필드 "extra")"},
    {"fs.list", R"({})", R"($: 필수 필드 "path" 가 없다)"},
    {"fs.list", R"({"path":null})", "$.path: null 을 받을 수 없다"},
    {"fs.list", R"({"Path":"/x"})", R"($: 알 수 없는 필드 "Path")"},
    {"fs.list", R"({"zz":1})", R"($: 알 수 없는 필드 "zz")"},
    {"fs.list", R"({"path":"/a","path":"/b"})", nullptr},
    {"fs.list", R"([])", "$: 객체가 아니다"},
    // unknown keys are reported in byte order, before anything else
    {"fs.list", R"({"path":null,"b":1,"a":2})", R"($: 알 수 없는 필드 "a")"},
    // among fields, the alphabetically first failing key
    {"search.start", R"({"root":null,"query":null,"showHidden":true})",
     "$.query: null 을 받을 수 없다"},
    {"fs.children", R"({"showHidden":null})", R"($: 필수 필드 "path" 가 없다)"},
    // "|null" keys must be present but may be null
    {"fs.resolve", R"({"input":"a"})", R"($: 필수 필드 "cwd" 가 없다)"},
    {"fs.resolve", R"({"input":"a","cwd":null})", nullptr},
    {"fs.complete", R"({"input":"a","cwd":"/x"})", nullptr},
    {"pins.set", R"({"pins":null})", nullptr},
    {"pins.set", R"({})", R"($: 필수 필드 "pins" 가 없다)"},
    // optional keys may be absent but not null
    {"ops.mkdir", R"({"parent":"/x"})", nullptr},
    {"ops.mkdir", R"({"parent":"/x","name":null})", "$.name: null 을 받을 수 없다"},
    {"pins.set", R"({"pins":[],"base":null})", "$.base: null 을 받을 수 없다"},
    {"test.setPerm", R"({"denyDirs":null})", "$.denyDirs: null 을 받을 수 없다"},
    // arrays
    {"ops.trash", R"({"sources":null})", "$.sources: null 을 받을 수 없다"},
    {"ops.trash", R"({"sources":[null]})", "$.sources[0]: null 을 받을 수 없다"},
    {"ops.trash", R"({"sources":{}})", "$.sources: 배열이 아니다"},
    {"ops.trash", R"({"sources":[5]})", "$.sources[0]: 객체가 아니다"},
    {"ops.trash", R"({"sources":[{"path":"/a"}]})", R"($.sources[0]: 필수 필드 "id" 가 없다)"},
    {"ops.trash", R"({"sources":[{"path":"/a","id":"1:2"},{"path":"/b","id":"1:3","x":1}]})",
     R"($.sources[1]: 알 수 없는 필드 "x")"},
    {"fs.stat", R"({"paths":["a",null]})", "$.paths[1]: null 을 받을 수 없다"},
    {"fs.stat", R"({"paths":"a"})", "$.paths: 배열이 아니다"},
    {"fs.stat", R"({"paths":["a",1]})", "$.paths[1]: 문자열이어야 한다"},
    {"drag.out", R"({"refs":[]})", nullptr},
    {"ops.rename", R"({"ref":{"path":"/a"},"newName":"b"})", R"($.ref: 필수 필드 "id" 가 없다)"},
    // enumerations decode themselves; their messages carry no path
    {"clip.write", R"({"op":"cut","refs":[{"path":"/a","id":"1:2"}]})", nullptr},
    {"clip.write", R"({"op":"move","refs":[]})", R"(허용되지 않은 값 "move")"},
    {"clip.write", R"({"op":"Cut","refs":[]})", R"(허용되지 않은 값 "Cut")"},
    {"clip.write", R"({"op":1,"refs":[]})", "문자열이 아니다: 1"},
    {"clip.write", R"({"op":null,"refs":[]})", R"(허용되지 않은 값 "")"},
    {"clip.write", R"({"refs":[]})", R"($: 필수 필드 "op" 가 없다)"},
    // the shape check runs over the whole object before any value decodes
    {"clip.write", R"({"op":"move","refs":[{"path":"/a"}]})", R"($.refs[0]: 필수 필드 "id" 가 없다)"},
    {"test.key", R"({"code":"KeyA","mods":["cmd","meta"]})", R"(허용되지 않은 값 "meta")"},
    {"test.key", R"({"code":"KeyA","mods":[null]})", "$.mods[0]: null 을 받을 수 없다"},
    {"test.setPerm", R"({"fullDisk":null})", nullptr},
    {"test.setPerm", R"({"fullDisk":"granted","parentPid":-1})", nullptr},
    {"job.resolve", R"({"jobId":"j1","conflictId":"c1","action":"keepBoth","applyToAll":false})",
     nullptr},
    {"perm.openSettings", R"({"pane":"allFiles"})", nullptr},
    // numbers
    {"test.callIn", R"({"winId":-1,"body":""})", "$.winId: 음수가 아닌 정수여야 한다"},
    {"test.callIn", R"({"winId":18446744073709551615,"body":""})", nullptr},
    {"test.setSize", R"({"w":9223372036854775808,"h":1})", "$.w: 정수 범위를 벗어났다"},
    {"test.setSize", R"({"w":1.5,"h":1})", "$.w: 정수여야 한다"},
    {"test.setSize", R"({"w":"1","h":1})", "$.w: 정수여야 한다"},
    {"test.mouse", R"({"type":"down","x":"1","y":2})", "$.x: 숫자여야 한다"},
    {"test.mouse", R"({"type":"down","x":1,"y":2.5})", nullptr},
    {"app.quitConfirm", R"({"proceed":1})", "$.proceed: true 나 false 여야 한다"},
    // any JSON value
    {"test.done", R"({"results":null})", nullptr},
    {"test.done", R"({"results":[1,{"a":null}]})", nullptr},
    {"test.done", R"({})", R"($: 필수 필드 "results" 가 없다)"},
    // the settings patch: every key optional; "window" decodes itself
    {"settings.set", R"({"patch":{}})", nullptr},
    {"settings.set", R"({})", R"($: 필수 필드 "patch" 가 없다)"},
    {"settings.set", R"({"patch":{"view":null,"permIntro":null}})", nullptr},
    {"settings.set", R"({"patch":{"view":"huge"}})", R"(허용되지 않은 값 "huge")"},
    {"settings.set", R"({"patch":{"showHidden":null}})", "$.patch.showHidden: null 을 받을 수 없다"},
    {"settings.set", R"({"patch":{"sort":{"key":"name"}}})", R"($.patch.sort: 필수 필드 "dir" 가 없다)"},
    {"settings.set", R"({"patch":{"navWidth":1.5}})", "$.patch.navWidth: 정수여야 한다"},
    {"settings.set", R"({"patch":{"pinsSaved":true}})", R"($.patch: 알 수 없는 필드 "pinsSaved")"},
    {"settings.set", R"({"patch":{"window":null}})", nullptr},
    {"settings.set", R"({"patch":{"window":{"x":1,"y":2,"w":600,"h":400,"maximized":false}}})",
     nullptr},
    // the rectangle is checked as a record of its own, from "$" again
    {"settings.set", R"({"patch":{"window":{"x":1}}})", R"($: 필수 필드 "h" 가 없다)"},
    {"settings.set", R"({"patch":{"window":{"x":1,"y":2,"w":3,"h":4,"maximized":false,"z":0}}})",
     R"($: 알 수 없는 필드 "z")"},
    {"settings.set", R"({"patch":{"window":{"x":null,"y":2,"w":3,"h":4,"maximized":false}}})",
     "$.x: null 을 받을 수 없다"},
    {"settings.set", R"({"patch":{"window":"big"}})", "$: 객체가 아니다"},
};

}  // namespace

// A null want means the args must be accepted; otherwise an error must exist before its text is
// compared.
TEST(Wire, StrictDecodingOfArguments) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    auto got = decodeFor(c.cmd, c.args);
    if (!c.want) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Repeated keys keep the last value, e.g. "/a" then "/b" decodes to "/b".
TEST(Wire, DecodedValues) {
  FsListArgs l;
  ASSERT_FALSE(strictUnmarshal(R"({"path":"/a","path":"/b"})", l));
  EXPECT_EQ(l.path, "/b") << "the last of repeated keys is the one decoded";

  // A "|null" field decodes null as empty and "" as a present empty string, so the two stay apart.
  FsResolveArgs r;
  ASSERT_FALSE(strictUnmarshal(R"({"input":"a","cwd":null})", r));
  EXPECT_FALSE(r.cwd.has_value());
  ASSERT_FALSE(strictUnmarshal(R"({"input":"a","cwd":""})", r));
  ASSERT_TRUE(r.cwd.has_value());
  EXPECT_EQ(*r.cwd, "");

  PinsSetArgs p;
  ASSERT_FALSE(strictUnmarshal(R"({"pins":null})", p));
  EXPECT_FALSE(p.pins);
  EXPECT_FALSE(p.base);
  ASSERT_FALSE(strictUnmarshal(R"({"pins":[],"base":[]})", p));
  ASSERT_TRUE(p.pins && p.base);
  EXPECT_TRUE(p.pins->empty());

  // Optional fields left out stay empty, while present false and 0 are kept as set values.
  TestSetPermArgs sp;
  ASSERT_FALSE(strictUnmarshal(R"({"bundlePath":"","denyTrash":false,"parentPid":0})", sp));
  EXPECT_FALSE(sp.fullDisk);
  EXPECT_FALSE(sp.bundleId);
  EXPECT_FALSE(sp.denyDirs);
  ASSERT_TRUE(sp.bundlePath && sp.denyTrash && sp.parentPid);
  EXPECT_EQ(*sp.parentPid, 0);

  TestDoneArgs d;
  // Raw JSON is kept as compact text, with the input's spaces removed.
  ASSERT_FALSE(strictUnmarshal(R"({"results": [ 1, {"a" : null} ] })", d));
  EXPECT_EQ(d.results.text, R"([1,{"a":null}])");
}

// A patch re-encodes with only the keys that were present. A null enumeration counts as absent,
// while a null window is kept as an explicit clear, and false, 0, "" and [] are real values. apply
// returns base with those keys replaced.
TEST(Wire, SettingsPatchPresenceAndApply) {
  Settings base;
  base.window = WindowRect{1, 2, 600, 400, false};
  base.permIntro = "all";
  base.pins = {"/a"};

  struct Case {
    const char* name;
    const char* patch;
    const char* reencoded;
    std::function<void(const Settings&)> check;
  };
  const Case cases[] = {
      {"empty patch changes nothing", "{}", "{}",
       [&](const Settings& s) { EXPECT_EQ(encode(s), encode(base)); }},
      {"null window clears the frame", R"({"window":null})", R"({"window":null})",
       [](const Settings& s) { EXPECT_FALSE(s.window); }},
      {"a window object replaces it",
       R"({"window":{"x":-5,"y":6,"w":700,"h":500,"maximized":true}})",
       R"({"window":{"x":-5,"y":6,"w":700,"h":500,"maximized":true}})",
       [](const Settings& s) {
         ASSERT_TRUE(s.window);
         EXPECT_EQ(*s.window, (WindowRect{-5, 6, 700, 500, true}));
       }},
      {"null enumeration is absent", R"({"view":null,"permIntro":null})", "{}",
       [](const Settings& s) {
         EXPECT_EQ(s.view, "details");
         EXPECT_EQ(s.permIntro, "all");
       }},
      {"the empty choice is a value", R"({"permIntro":""})", R"({"permIntro":""})",
       [](const Settings& s) { EXPECT_EQ(s.permIntro, ""); }},
      {"false and zero are values", R"({"showExt":false,"navWidth":0})",
       R"({"showExt":false,"navWidth":0})",
       [](const Settings& s) {
         EXPECT_FALSE(s.showExt);
         EXPECT_EQ(s.navWidth, 0);
       }},
      {"an empty pin list is present", R"({"pins":[]})", R"({"pins":[]})",
       [](const Settings& s) { EXPECT_TRUE(s.pins.empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsPatch p;
    auto e = strictUnmarshal(c.patch, p);
    ASSERT_FALSE(e) << *e;
    EXPECT_EQ(encode(p), c.reencoded);
    c.check(p.apply(base));
  }
}

// A default Settings encodes exactly to this text, with "window" null and "permIntro" empty.
TEST(Wire, SettingsDefaults) {
  // A fresh record is the default settings, and a required PermIntroChoice
  // given null is the empty choice.
  EXPECT_EQ(encode(Settings{}),
            R"({"view":"details","sort":{"key":"name","dir":"asc"},"showHidden":false,)"
            R"("showExt":true,"compact":false,"navPane":true,"navWidth":160,"detailsOpen":false,)"
            R"("detailsWidth":300,"columns":{"name":280,"mtime":160,"type":130,"size":90},)"
            R"("pins":[],"window":null,"pinsSaved":false,"permIntro":"","permIntroOff":false})");
  std::string text = encode(Settings{});
  auto pos = text.find(R"("permIntro":"")");
  ASSERT_NE(pos, std::string::npos);
  // Replaces the 14 characters of "permIntro":"" with a null; permIntro starts as "all" so the
  // check shows null decodes to the empty choice.
  text.replace(pos, 14, R"("permIntro":null)");
  Settings s;
  s.permIntro = "all";
  auto e = strictUnmarshal(text, s);
  ASSERT_FALSE(e) << *e;
  EXPECT_EQ(s.permIntro, "");
}

// The writer leaves out unset optional keys, writes empty lists as [] and unset "|null" keys as
// null, and writes a StatItem's Entry keys first and then its own. The error record loses its two
// empty strings. Each invalid byte in the input becomes one U+FFFD: two in the label, one in the
// path.
TEST(Wire, WriterShapes) {
  struct Case {
    const char* name;
    std::string got;
    const char* want;
  };
  Entry link;
  link.name = "l";
  link.path = "/l";
  link.id = "1:2";
  link.kind = "link";
  link.linkTarget = "../t";
  link.broken = true;
  StatItem st;
  st.entry.name = "f";
  st.entry.kind = "file";
  st.mode = "-rw-r--r--";
  JobResult jr;
  jr.src = "/a";
  jr.status = "failed";
  jr.error = Err{Code::E_LOCKED, "m", "", ""};
  ClipReadResult cr;
  OpenItemResult opened;
  Crumb bad{"\xff\xfe" "x", "/\xc3"};
  const Case cases[] = {
      {"Entry: optional keys left out", encode(Entry{}),
       R"({"name":"","path":"","id":"","kind":"","isDir":false,"pkg":false,"size":0,)"
       R"("mtimeMs":0,"btimeMs":0,"ext":"","hidden":false,"readOnly":false,"exec":false})"},
      {"Entry: link keys present", encode(link),
       R"({"name":"l","path":"/l","id":"1:2","kind":"link","isDir":false,"pkg":false,"size":0,)"
       R"("mtimeMs":0,"btimeMs":0,"ext":"","hidden":false,"readOnly":false,"exec":false,)"
       R"("linkTarget":"../t","broken":true})"},
      {"StatItem: Entry keys in place, then its own", encode(st),
       R"({"name":"f","path":"","id":"","kind":"file","isDir":false,"pkg":false,"size":0,)"
       R"("mtimeMs":0,"btimeMs":0,"ext":"","hidden":false,"readOnly":false,"exec":false,)"
       R"("atimeMs":0,"allocSize":0,"mode":"-rw-r--r--","owner":""})"},
      {"empty lists are [] and |null keys null", encode(FsListResult{}),
       R"({"listId":"","path":"","parent":null,"crumbs":[],"volumeId":"","writable":false,)"
       R"("mtimeMs":0,"entries":[],"done":false,"truncated":false})"},
      {"optional record present", encode(jr),
       R"({"src":"/a","status":"failed","error":{"code":"E_LOCKED","message":"m"}})"},
      {"|null enumeration", encode(cr), R"({"op":null,"refs":[],"external":false})"},
      {"all keys optional", encode(opened), "{}"},
      {"invalid UTF-8 becomes U+FFFD", encode(bad),
       "{\"label\":\"\xef\xbf\xbd\xef\xbf\xbdx\",\"path\":\"/\xef\xbf\xbd\"}"},
      {"raw JSON absent is null", encode(TestDoneArgs{}), R"({"results":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// encodeChecked returns an error for NaN or either infinity instead of writing it; finite values,
// including 3e20, are written and decode back unchanged.
TEST(Wire, NonFiniteNumbersAreNotWrittenSilently) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    TestWindowFrameResult r;
    r.w = bad;
    std::string out;
    EXPECT_TRUE(encodeChecked(out, r));
  }
  TestWindowFrameResult ok{1.5, -2, 3e20, 0};
  std::string out;
  EXPECT_FALSE(encodeChecked(out, ok));
  TestWindowFrameResult back;
  ASSERT_FALSE(strictUnmarshal(out, back));
  EXPECT_EQ(back.x, 1.5);
  EXPECT_EQ(back.w, 3e20);
}

// Whitespace around the single value is allowed, but any text after it is refused. A number too
// large for a double is refused as non-finite rather than decoded as infinity.
TEST(Wire, WholeTextRules) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: accepted
  };
  const Case cases[] = {
      {" \n{\"path\":\"/x\"}\t\n", nullptr},
      {R"({"path":"/x"} {"path":"/y"})", "뒤에 남은 데이터가 있다"},
      {R"({"path":"/x"}})", "뒤에 남은 데이터가 있다"},
      {R"({"path":1e400})", "유한하지 않은 숫자"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FsListArgs a;
    auto got = strictUnmarshal(c.text, a);
    if (!c.want) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
  // Malformed text and nesting beyond the bound fail with the parser's text.
  FsListArgs a;
  // Cut-off text, 200 levels of nesting and an invalid UTF-8 byte in a string each fail with the
  // parser's own message.
  EXPECT_TRUE(strictUnmarshal(R"({"path":)", a));
  EXPECT_TRUE(strictUnmarshal(std::string(200, '[') + std::string(200, ']'), a));
  EXPECT_TRUE(strictUnmarshal("{\"path\":\"\xff\"}", a));
}

namespace {
// A record with a map, which no contract record has but the decoder serves.
struct MapHolder {
  std::map<std::string, std::vector<int64_t>> m;
  // Declares the record's single wire field, the map under the JSON key "m".
  static constexpr auto wire() { return std::tuple{wire::field<&MapHolder::m>("m")}; }
};
}  // namespace

// A map decodes from a JSON object whose values keep the usual null rules; a null value gets its
// own hint text. An accepted input writes back byte for byte, its keys already in the map's order.
TEST(Wire, MapPaths) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {R"({"m":{"a":[1],"b":[]}})", nullptr},
      {R"({"m":null})", "$.m: null 을 받을 수 없다"},
      {R"({"m":[]})", "$.m: 객체가 아니다"},
      {R"({"m":{"k":null}})", "$.m.k: null 을 받을 수 없다(빈 배열을 쓴다)"},
      {R"({"m":{"k":[1,null]}})", "$.m.k[1]: null 을 받을 수 없다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MapHolder h;
    auto got = strictUnmarshal(c.text, h);
    if (!c.want) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(encode(h), c.text);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}
