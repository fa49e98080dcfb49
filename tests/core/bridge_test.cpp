#include <gtest/gtest.h>

#include "core/bridge.hpp"

using namespace vl;

TEST(Bridge, Smoke) {
  App app;
  auto r = DispatchFrom(app, 1, R"({"v":1,"cmd":"undo.peek"})");
  EXPECT_EQ(r, R"({"ok":false,"error":{"code":"E_UNSUPPORTED","message":"지원하지 않는 작업입니다.","detail":"등록되지 않은 명령 \"undo.peek\""}})");
  ClipWriteArgs a;
  auto e = strictUnmarshal(R"({"op":"move","refs":[]})", a);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "허용되지 않은 값 \"move\"");
  e = strictUnmarshal(R"({"op":"cut","refs":[{"path":"/a"}], "zz":1})", a);
  EXPECT_EQ(*e, "$: 알 수 없는 필드 \"zz\"");
  e = strictUnmarshal(R"({"op":"cut","refs":[{"path":"/a"}]})", a);
  EXPECT_EQ(*e, "$.refs[0]: 필수 필드 \"id\" 가 없다");
  e = strictUnmarshal(R"({"op":"cut","refs":[{"path":"/a","id":"1:2"}]})", a);
  EXPECT_FALSE(e);
  EXPECT_EQ(encode(a), R"({"op":"cut","refs":[{"path":"/a","id":"1:2"}]})");
}
