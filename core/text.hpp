#pragma once
// Small text helpers shared by every unit.
#include <string>
#include <string_view>

namespace vl {

// A text in double quotes with escapes: \" \\ \a \b \f \n \r \t \v, other
// non-printable characters as \xNN (invalid UTF-8 bytes, controls below
// U+0080), \uNNNN or \UNNNNNNNN; printable text such as Hangul stays as is.
std::string quote(std::string_view s);

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns -1 and advances by one byte when the sequence is invalid.
int32_t decodeUtf8(std::string_view s, std::size_t& i);
void appendUtf8(std::string& out, int32_t cp);

bool isValidUtf8(std::string_view s);

std::string_view trimSpace(std::string_view s);

// The comparison form of a name: lower-cased per code point, and composed
// (NFC) when it carries combining marks or conjoining Jamo, so that a name
// stored decomposed matches and sorts like its composed spelling.
// Diacritics are kept.
std::string foldName(std::string_view s);
// Does the folded form of `name` contain `foldedQuery` (already folded)?
// Avoids building the folded name for plain ASCII names.
bool foldedContains(std::string_view name, std::string_view foldedQuery);

}  // namespace vl
