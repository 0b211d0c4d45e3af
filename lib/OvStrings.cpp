#include "lib/OvStrings.h"

#include "lib/OvLib.h"

namespace {

// Blanks and control characters, the separators comma text skips. A NUL is not among them: it
// ends the text, as it ends every text the formats were first written with.
bool IsBlank(unsigned char c) {
  return c >= 1 && c <= ' ';
}

// A character of an unquoted item: anything above the blank except the comma.
bool IsPlainChar(unsigned char c) {
  return c > ' ' && c != ',';
}

bool NeedsQuotes(const std::string& item) {
  for (unsigned char c : item)
    if (IsBlank(c) || c == '"' || c == ',') return true;
  return false;
}

std::string Quoted(const std::string& item) {
  std::string result = "\"";
  for (char c : item) {
    if (c == '"') result += '"';
    result += c;
  }
  return result + '"';
}

// The quoted item starting at the opening quote at text[pos]; pos ends behind the closing quote.
// An unterminated item runs to the end of the text, every character kept.
std::string ExtractQuoted(const std::string& text, size_t& pos, size_t end) {
  std::string result;
  ++pos;
  while (pos < end) {
    char c = text[pos++];
    if (c != '"') {
      result += c;
    } else if (pos < end && text[pos] == '"') {
      result += '"';
      ++pos;
    } else {
      break;
    }
  }
  return result;
}

}  // namespace

std::string TStringList::Names(int i) const {
  const std::string& line = Lines[i];
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int i) const {
  const std::string& line = Lines[i];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStringList::IndexOfName(const std::string& name) const {
  // An item without "=" has no name, not even the empty one.
  for (int i = 0; i < Count(); ++i)
    if (Lines[i].find('=') != std::string::npos && SameTextAscii(Names(i), name)) return i;
  return -1;
}

std::string TStringList::Values(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Lines.erase(Lines.begin() + i);
  } else if (i < 0) {
    Add(name + "=" + value);
  } else {
    Lines[i] = name + "=" + value;
  }
}

std::string TStringList::CommaText() const {
  return ::CommaText(Lines);
}

void TStringList::SetCommaText(const std::string& text) {
  Lines = SplitCommaText(text);
}

std::string TStringList::Text() const {
  std::string result;
  for (const std::string& line : Lines) result += line + "\r\n";
  return result;
}

void TStringList::SetText(const std::string& text) {
  Lines.clear();
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  size_t pos = 0;
  while (pos < end) {
    size_t start = pos;
    while (pos < end && text[pos] != '\r' && text[pos] != '\n') ++pos;
    Lines.push_back(text.substr(start, pos - start));
    if (pos < end && text[pos] == '\r') ++pos;
    if (pos < end && text[pos] == '\n') ++pos;
  }
}

std::string CommaText(const std::vector<std::string>& items) {
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string result;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result += ',';
    result += NeedsQuotes(items[i]) ? Quoted(items[i]) : items[i];
  }
  return result;
}

std::vector<std::string> SplitCommaText(const std::string& text) {
  std::vector<std::string> items;
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  auto blankAt = [&](size_t p) { return p < end && IsBlank(static_cast<unsigned char>(text[p])); };
  size_t pos = 0;
  while (blankAt(pos)) ++pos;
  while (pos < end) {
    if (text[pos] == '"') {
      items.push_back(ExtractQuoted(text, pos, end));
    } else {
      size_t start = pos;
      while (pos < end && IsPlainChar(text[pos])) ++pos;
      items.push_back(text.substr(start, pos - start));
    }
    while (blankAt(pos)) ++pos;
    if (pos < end && text[pos] == ',') {
      if (pos + 1 == end) items.emplace_back();
      ++pos;
      while (blankAt(pos)) ++pos;
    }
  }
  return items;
}
