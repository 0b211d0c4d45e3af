#pragma once
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Real files as tests read and write them, byte for byte; a file that cannot be read reads empty.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A listing in a fixed order, for comparing listings whose order a system does not promise.
template <class T>
std::vector<T> Sorted(std::vector<T> items) {
  std::sort(items.begin(), items.end());
  return items;
}
