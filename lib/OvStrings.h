#pragma once
#include <string>
#include <vector>

// Ordered lines of text; lines of the form name=value act as a name=value list whose names match
// without regard to ASCII case, the first match winning.
class TStringList {
 public:
  std::vector<std::string> Lines;

  int Count() const { return static_cast<int>(Lines.size()); }
  void Add(const std::string& line) { Lines.push_back(line); }
  void Clear() { Lines.clear(); }
  // Name of line i: the text before its first "="; a line without one has no name (empty, and
  // IndexOfName never finds it).
  std::string Names(int i) const;
  // Value of line i: everything after its first "=" (empty when it has none).
  std::string ValueFromIndex(int i) const;
  // Index of the first line whose name equals name ignoring case, or -1.
  int IndexOfName(const std::string& name) const;
  // Value of the first line named name; empty when there is none.
  std::string Values(const std::string& name) const;
  // Sets the value of the first line named name in place (the line takes the name as passed),
  // appends name=value when absent, and deletes the line when value is empty.
  void SetValues(const std::string& name, const std::string& value);
  // Lines as comma text; see CommaText below.
  std::string CommaText() const;
  // Replaces the lines with the items of a comma text.
  void SetCommaText(const std::string& text);
  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the lines with text split at CR LF, LF or CR (a NUL ends the text).
  void SetText(const std::string& text);
};

// Items joined by ","; an item holding a control character, blank, double quote or comma is
// enclosed in double quotes with inner quotes doubled; a single empty item gives "".
std::string CommaText(const std::vector<std::string>& items);
// The items of a comma text: blanks and control characters around items are skipped, a blank also
// ends an unquoted item, a quoted item may hold anything, a trailing comma adds an empty item.
std::vector<std::string> SplitCommaText(const std::string& text);
