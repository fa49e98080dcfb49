/*
 * UTF-8 helpers that the rest of the code builds on: strict decoding and plain encoding of one
 * code point, whole-string validation, quoting text for display with escapes, and ASCII whitespace
 * trimming. Name folding turns names into case-insensitive keys. ASCII is lowercased directly;
 * other text is composed to NFC through utf8proc, but only when it holds a combining mark or
 * conjoining Jamo, and is then lowercased one code point at a time. foldedContains tests for a
 * substring on such keys and expects its query to be folded already.
 */
#include "core/text.hpp"

#include <fmt/core.h>
#include <utf8proc.h>

#include <cstdlib>

namespace vl {

// Returns the code point at s[i] and moves i past it; on a malformed sequence it returns -1 and
// moves only one byte, so callers resume at the next byte. i must be below s.size().
int32_t decodeUtf8(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = 0;
  int32_t cp = 0;
  int32_t min = 0;
  // The lead byte fixes the length, the payload bits and the least value that length may encode;
  // continuation bytes and 0xF8 or higher are not valid leads.
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, values beyond U+10FFFF and surrogates are refused: C0 80 decodes to 0, below
  // the minimum 0x80, and fails.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, int32_t cp) {
  // Writes one to four bytes by range with no checks of its own, so callers pass valid scalars;
  // U+00E9 gives C3 A9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (decodeUtf8(s, i) < 0) return false;
  }
  return true;
}

namespace {
bool printable(int32_t cp) {
  // ASCII controls and DEL are unprintable. Beyond ASCII, unassigned, control, format, surrogate
  // and private-use code points and every separator, non-ASCII spaces included, are escaped.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}
}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    int32_t cp = decodeUtf8(s, i);
    // A byte that starts no valid sequence is shown as \x and two hex digits, and decoding resumes
    // at the next byte.
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[start]));
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (printable(cp)) {
      out.append(s.substr(start, i - start));
    } else if (cp < 0x80) {
      out += fmt::format("\\x{:02x}", cp);
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out += fmt::format("\\U{:08x}", cp);
    }
  }
  out += '"';
  return out;
}

std::string_view trimSpace(std::string_view s) {
  // Only the six ASCII whitespace characters are trimmed; non-ASCII spaces stay.
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

// ---- folding ----------------------------------------------------------------------

namespace {

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Combining marks and conjoining Jamo: only names carrying one of these can
// differ from their composed form, so only they pay for composition.
bool needsComposition(int32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1100 && cp <= 0x11FF) ||
         (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
         (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0x3099 && cp <= 0x309A) ||
         (cp >= 0xD7B0 && cp <= 0xD7FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string foldName(std::string_view s) {
  // All-ASCII names take a fast path that lowercases only A to Z.
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
  }
  std::string text(s);
  bool compose = false;
  // Stops at the first code point that needs composition; malformed bytes decode to -1, which
  // never matches.
  for (std::size_t i = 0; i < s.size() && !compose;) compose = needsComposition(decodeUtf8(s, i));
  // utf8proc reads up to the first NUL, so a text holding one would come
  // back cut short: such a text is left uncomposed, as is one utf8proc
  // refuses (invalid UTF-8).
  if (compose && text.find('\0') == std::string::npos) {
    if (utf8proc_uint8_t* nfc =
            utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()))) {
      text = reinterpret_cast<const char*>(nfc);
      std::free(nfc);
    }
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    int32_t cp = decodeUtf8(text, i);
    // Bytes still malformed become U+FFFD, and every other code point is lowercased by utf8proc,
    // so "É" folds to "é".
    appendUtf8(out, cp < 0 ? 0xFFFD : utf8proc_tolower(cp));
  }
  return out;
}

bool foldedContains(std::string_view name, std::string_view foldedQuery) {
  // A file name is at most 255 bytes; an ASCII one is folded on the stack.
  char buf[256];
  // A name of up to 256 bytes that is all ASCII is lowercased in the stack buffer; a longer or
  // non-ASCII name goes through foldName.
  if (name.size() <= sizeof buf) {
    bool ascii = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
      buf[i] = lowerAscii(c);
    }
    if (ascii) return std::string_view(buf, name.size()).find(foldedQuery) != std::string_view::npos;
  }
  return foldName(name).find(foldedQuery) != std::string::npos;
}

}  // namespace vl
