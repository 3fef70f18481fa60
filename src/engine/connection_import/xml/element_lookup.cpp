/*
 * Finds elements in a parsed tree, either by name in one flat list or by a test over a whole
 * subtree. Neither search changes or copies elements; the subtree walk hands out pointers into the
 * tree it was given.
 */
#include "engine/connection_import/xml/element_lookup.h"

#include "base/text/white_space.h"

namespace vesk::engine::connection_import {

std::optional<std::string> lookup_import_field(std::span<const XmlElement> elements, std::string_view name) {
  for (const XmlElement& element : elements) {
    if (element.name != name) continue;
    const std::string_view value = base::trim_white_space(element.text);
    // Returning here, not continuing, is what lets a blank first element hide later ones.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<const XmlElement*> collect_matching_nodes(const XmlElement& root,
                                                      const std::function<bool(const XmlElement&)>& test) {
  std::vector<const XmlElement*> matches;
  // A last-in, first-out list gives document order: a whole branch is finished before its next
  // sibling is taken.
  std::vector<const XmlElement*> pending{&root};
  while (!pending.empty()) {
    const XmlElement* element = pending.back();
    pending.pop_back();
    if (test(*element)) matches.push_back(element);
    // Reversed, so that the first child is taken next.
    for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
      pending.push_back(&*child);
  }
  return matches;
}

}  // namespace vesk::engine::connection_import
