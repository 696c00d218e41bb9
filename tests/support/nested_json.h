#pragma once
// JSON nested far deeper than any stack would take if it were copied (plain C++, header only).

#include <cstddef>
#include <string>

namespace oq::test {

// {"a":{"a":…1…}}, `depth` objects deep: valid JSON.
inline std::string nestedObjects(size_t depth) {
  std::string text;
  text.reserve(depth * 6 + 1);
  for (size_t i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(depth, '}');
}

}  // namespace oq::test
