#pragma once
// The fixture maker: a deterministic tree for tests and benchmarks, laid
// out in tools/FIXTURE.md.
#include <optional>
#include <string>

namespace vl {

// Builds the tree inside `dir`, which is created when missing and refused
// when it exists and is not an empty folder of the current user. With
// `large` the tree also gets many100k/. Every run produces the same names,
// sizes, contents, modes and times, with the test-root marker of start-up
// (startup.hpp) at the top. Returns an error text, or nothing on
// success; a failure part-way leaves the marked, partial tree for removal.
std::optional<std::string> makeFixture(const std::string& dir, bool large);

}  // namespace vl
