// The contract tables, and a round trip of every argument, result and event
// record through the writer and the strict decoder.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <functional>
#include <limits>
#include <regex>
#include <set>

#include "core/contract.hpp"
#include "tools/contract_checks.hpp"

using namespace vl;

namespace {

// ---- sample records -----------------------------------------------------------------
//
// minimal: what a handler that fills nothing would send: required
//          enumerations set to a valid value, every list empty, every
//          optional and "|null" member empty.
// full:    every member set, every list with one element, so that nested
//          records and list elements are exercised too.
enum class Fill { minimal, full };

// Declared up front so that each overload's body can name the others: a record member may be an
// optional holding a vector of records, and filling recurses through every level of that nesting.
template <class T>
void fill(T& v, Fill how);
template <class T>
void fill(std::optional<T>& v, Fill how);
template <class T>
void fill(std::vector<T>& v, Fill how);
template <class T>
void fill(std::map<std::string, T>& v, Fill how);

inline void fill(std::string& v, Fill how) {
  // Full sets a non-ASCII character, a slash, quotes and a newline, so the writer's escaping and
  // the strict decoder's unescaping both run; minimal leaves the string empty.
  if (how == Fill::full) v = "가/\"x\"\n";
}
inline void fill(bool& v, Fill how) { v = how == Fill::full; }
// Full uses each integer type's extreme value, which comes back unchanged only if the encoded text
// keeps every digit; the byte-for-byte comparison in roundTrip would show any loss.
inline void fill(int64_t& v, Fill how) {
  if (how == Fill::full) v = std::numeric_limits<int64_t>::min();
}
inline void fill(uint64_t& v, Fill how) {
  if (how == Fill::full) v = std::numeric_limits<uint64_t>::max();
}
inline void fill(double& v, Fill how) {
  // -0.125 is exact in binary floating point, so the re-encoded text can be compared byte for byte
  // with the first encoding.
  if (how == Fill::full) v = -0.125;
}
inline void fill(RawJson& v, Fill how) {
  // The raw text holds an array with a null in it. This is why roundTrip scans only minimal
  // samples for nulls: the full sample always contains this one.
  if (how == Fill::full) v.text = R"({"a":[1,null,"x"]})";
}
inline void fill(Code& v, Fill how) {
  if (how == Fill::full) v = Code::E_NOT_FOUND;
}
inline void fill(WindowPatch& v, Fill how) {
  if (how == Fill::full) {
    v.present = true;
    // A negative first coordinate checks that signed values inside a nested record survive;
    // minimal leaves present false.
    v.rect = WindowRect{-1, 2, 600, 400, true};
  }
}
template <class E>
  requires wire::Enum<E>
void fillEnum(E& v, Fill how) {
  // Full takes the last value, minimal the first that is not empty
  // (only a type that accepts "" may stay empty).
  constexpr auto n = std::size(E::values);
  // For a values list of three entries, full takes values[2]; minimal takes values[0] unless the
  // type accepts "", in which case the default value is kept.
  if (how == Fill::full) {
    v = E::values[n - 1];
  } else if (!E::valid("")) {
    v = E::values[0];
  }
}
template <class T>
void fill(std::optional<T>& v, Fill how) {
  // Minimal leaves the optional disengaged; full emplaces a default value and fills it with the
  // same mode.
  if (how == Fill::minimal) return;
  v.emplace();
  fill(*v, how);
}
template <class T>
void fill(std::vector<T>& v, Fill how) {
  // Full gives exactly one element, so the element type's own fill is exercised; minimal keeps the
  // list empty.
  if (how == Fill::minimal) return;
  v.resize(1);
  fill(v[0], how);
}
template <class T>
void fill(std::map<std::string, T>& v, Fill how) {
  if (how == Fill::minimal) return;
  // operator[] inserts a default value under "k" before it is filled, so the full map has one
  // entry.
  fill(v["k"], how);
}
template <auto M, class R>
void fillMember(R& r, const wire::Field<M>&, Fill how) {
  fill(r.*M, how);
}
template <auto M, class R>
void fillMember(R& r, const wire::Embed<M>&, Fill how) {
  fill(r.*M, how);
}
template <class T>
void fill(T& v, Fill how) {
  if constexpr (wire::Enum<T>) {
    fillEnum(v, how);
  } else {
    static_assert(wire::Record<T>, "a wire type without a sample");
    std::apply([&](const auto&... f) { (fillMember(v, f, how), ...); }, T::wire());
  }
}

// Keys whose value may be null on the wire: the "|null" keys of the tables
// and the raw JSON of "test.done". Any other null in a minimal record would
// be a list or record that does not encode as itself.
const std::set<std::string> kNullableKeys = {"parent", "jail",  "window", "to",     "label",
                                             "op",     "places", "cwd",   "pins", "results"};

// Records the key under which each null sits. An array element reports its parent key with "[]"
// appended, and a top-level null reports "$". For {"a":[null]} the result is "a[]". Only the
// nearest key is kept, not the full path.
void collectNullKeys(const jsn::value& v, const std::string& key, std::set<std::string>& out) {
  if (v.is_null()) out.insert(key);
  if (v.is_object())
    for (const auto& kv : v.get_object()) collectNullKeys(kv.value(), kv.key(), out);
  if (v.is_array())
    for (const auto& e : v.get_array()) collectNullKeys(e, key + "[]", out);
}

// Encodes a sample, checks it with the table's own check function, decodes
// it strictly into a fresh record and encodes that again.
template <class T>
void roundTrip(const char* what, Fill how,
               const std::function<wire::Error(std::string_view)>& check,
               const std::function<wire::Error(const jsn::value&)>& checkValue) {
  SCOPED_TRACE(std::string(what) + (how == Fill::full ? " (full)" : " (minimal)"));
  T sample{};
  fill(sample, how);
  std::string text;
  // An encoding error ends this round trip, because every later step needs the text.
  auto encErr = encodeChecked(text, sample);
  ASSERT_FALSE(encErr) << *encErr;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{') << text;

  // A null check function is skipped. Commands check their args on the parsed value, while results
  // and payloads are checked on the text.
  if (check) {
    auto e = check(text);
    EXPECT_FALSE(e) << *e << "\n" << text;
  }
  jsn::value parsed;
  // A failure here means the writer produced text that the strict parser refuses.
  ASSERT_FALSE(strictUnmarshal(text, parsed)) << text;
  if (checkValue) {
    auto e = checkValue(parsed);
    EXPECT_FALSE(e) << *e << "\n" << text;
  }
  T back{};
  auto e = strictDecode(parsed, back);
  ASSERT_FALSE(e) << *e << "\n" << text;
  // A fresh record that is decoded and then encoded again must give identical text, so any member
  // dropped or changed by either direction shows up here.
  EXPECT_EQ(encode(back), text);

  if (how == Fill::minimal) {
    std::set<std::string> nulls;
    collectNullKeys(parsed, "$", nulls);
    for (const auto& k : nulls)
      EXPECT_TRUE(kNullableKeys.count(k)) << "null under key " << k << " in " << text;
  }
}

// The null tuple pointer exists only to deduce the pack C; f's templated call operator runs once
// per type, in tuple order.
template <class... C, class F>
void forEachCmd(std::tuple<C...>*, F&& f) {
  (f.template operator()<C>(), ...);
}

}  // namespace

// Checks the command table: names are unique and well formed, owner and tier come from fixed sets,
// findCmd returns the table's own entry, and the counts per tier are pinned, so adding or removing
// a command means updating 190 and 191.
TEST(Contract, CommandTable) {
  const auto& all = allCommands();
  std::set<std::string_view> names;
  int test = 0, other = 0;
  // "fs.listMore" and "test.done" match; "fs.List" fails because the part after the dot must start
  // lower-case.
  const std::regex shape("^[a-z]+\\.[a-z][A-Za-z]*$");
  for (const auto& c : all) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(names.insert(c.name).second) << "listed twice";
    EXPECT_TRUE(std::regex_match(std::string(c.name), shape));
    EXPECT_TRUE(c.owner == "U1" || c.owner == "U2" || c.owner == "0-G");
    EXPECT_TRUE(c.tier == "P1" || c.tier == "P2" || c.tier == "test");
    // The test tier is exactly the "test." area.
    EXPECT_EQ(c.tier == "test", c.name.starts_with("test."));
    if (c.tier == "test") {
      EXPECT_EQ(c.owner, "0-G");
      ++test;
    } else {
      ++other;
    }
    // Compared by address: the lookup must return the entry stored in the table, not an equal
    // copy.
    EXPECT_EQ(findCmd(c.name), &c);
  }
  EXPECT_EQ(other, 52);
  EXPECT_EQ(test, 14);
  EXPECT_EQ(findCmd("fs.List"), nullptr);
  EXPECT_EQ(findCmd(""), nullptr);
  for (auto n : {"job.pause", "job.resume", "undo.peek", "undo.run"})
    EXPECT_NE(findCmd(n), nullptr) << n << " belongs to the contract without a handler";
}

// Every event must be unique, in tier P1 and found by findEvent; the total is pinned.
TEST(Contract, EventTable) {
  std::set<std::string_view> names;
  for (const auto& e : allEvents()) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_TRUE(names.insert(e.name).second) << "listed twice";
    EXPECT_EQ(e.tier, "P1");
    EXPECT_EQ(findEvent(e.name), &e);
  }
  EXPECT_EQ(names.size(), 15u);
  EXPECT_EQ(findEvent("fs.list"), nullptr);
}

TEST(Contract, EveryCommandRecordRoundTrips) {
  // Runs over every type in cmd::All. Each type's static owner and tier must agree with its table
  // entry, and then both its args and its result round trip in both fill modes.
  forEachCmd(static_cast<cmd::All*>(nullptr), [&]<class C>() {
    const CmdSpec* entry = findCmd(C::name);
    ASSERT_NE(entry, nullptr) << C::name;
    EXPECT_EQ(entry->owner, C::owner);
    EXPECT_EQ(entry->tier, C::tier);
    std::string name(C::name);
    for (Fill how : {Fill::minimal, Fill::full}) {
      roundTrip<typename C::Args>((name + " args").c_str(), how, nullptr,
                                  [&](const jsn::value& v) { return checkArgs(name, v); });
      roundTrip<typename C::Result>((name + " result").c_str(), how,
                                    [&](std::string_view t) { return checkResult(name, t); },
                                    nullptr);
    }
  });
}

TEST(Contract, EveryEventPayloadRoundTrips) {
  // Reuses forEachCmd for event types; each payload is checked as text by checkPayload.
  forEachCmd(static_cast<ev::All*>(nullptr), [&]<class E>() {
    ASSERT_NE(findEvent(E::name), nullptr) << E::name;
    for (Fill how : {Fill::minimal, Fill::full})
      roundTrip<typename E::Payload>(
          std::string(E::name).c_str(), how,
          [&](std::string_view t) { return checkPayload(E::name, t); }, nullptr);
  });
}

TEST(Contract, ResultChecksRefuseWhatTheSelfTestMustCatch) {
  struct Case {
    const char* cmd;
    const char* result;
    const char* want;
  };
  // These cases cover a null list, a missing required field, an unknown code nested in a list
  // element, and an enumeration value outside its set. For clip.read, "op" accepts null but
  // refuses "", so null and empty are not the same there.
  const Case cases[] = {
      {"fs.listMore", R"({"entries":null,"done":true,"truncated":false})",
       "$.entries: null 을 받을 수 없다"},
      {"fs.stat", R"({"items":[]})", R"($: 필수 필드 "errors" 가 없다)"},
      {"fs.stat", R"({"items":[],"errors":[{"path":"/a","error":{"code":"E_X","message":""}}]})",
       R"(알 수 없는 오류 코드 "E_X")"},
      {"trash.list", R"({"status":"maybe","entries":[]})", R"(허용되지 않은 값 "maybe")"},
      {"undo.peek", R"({"label":null})", nullptr},
      {"clip.read", R"({"op":null,"refs":[],"external":true})", nullptr},
      {"clip.read", R"({"op":"","refs":[],"external":true})", R"(허용되지 않은 값 "")"},
      {"app.init", R"({"version":"0.1.2"})", R"($: 필수 필드 "appearance" 가 없다)"},
      {"open.item", "{}", nullptr},
      {"perm.status", R"({"fullDisk":"granted","launch":{"kind":"notBundle","path":""}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.result);
    ASSERT_NE(findCmd(c.cmd), nullptr);
    auto got = checkResult(c.cmd, c.result);
    // A null want means the result must be accepted; otherwise the whole message must match
    // exactly.
    if (!c.want) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}
