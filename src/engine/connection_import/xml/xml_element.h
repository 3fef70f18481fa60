#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vesk::engine::connection_import {

// One element of a parsed XML document. Names are kept as written (case and
// any namespace prefix); attributes in written order, a repeated name listed
// each time; `text` is all character data and CDATA directly inside the
// element, untrimmed, the white space between children included.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlElement> children;
};

}  // namespace vesk::engine::connection_import
