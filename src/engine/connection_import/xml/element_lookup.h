#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connection_import/xml/xml_element.h"

namespace vesk::engine::connection_import {

// The trimmed text of the first element named `name` (exact bytes, case
// kept) in `elements`; absent when there is none or its text is blank. Only
// the first such element counts: a blank one hides later ones.
std::optional<std::string> lookup_import_field(std::span<const XmlElement> elements, std::string_view name);

// Every element of the subtree at `root` (itself included) that `test`
// accepts, in document order, as pointers into the tree, which must outlive
// the list. The test sees each element once, in that order. The walk keeps
// its own stack: a deep tree costs no call frames.
template <class Context>
std::vector<const XmlElement*> collect_matching_nodes(const XmlElement& root, const Context& context,
                                                      bool (*test)(const Context&, const XmlElement&));

// The same with any callable test.
std::vector<const XmlElement*> collect_matching_nodes(const XmlElement& root,
                                                      const std::function<bool(const XmlElement&)>& test);

template <class Context>
std::vector<const XmlElement*> collect_matching_nodes(const XmlElement& root, const Context& context,
                                                      bool (*test)(const Context&, const XmlElement&)) {
  return collect_matching_nodes(root, [&](const XmlElement& element) { return test(context, element); });
}

}  // namespace vesk::engine::connection_import
