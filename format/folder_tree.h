// SPDX-License-Identifier: Apache-2.0
#pragma once
// A tree of folders held as its edges: each child is found from its parent's number and its
// own component, so memory grows with the bytes of the components added, not with the bytes
// of every ancestor's path ("a/a/a/..." of n components is O(n), not O(n^2)). The export's
// folder set and its name spaces are both such trees.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorn {

// The key of the edge from `parent` to its child `component`: the parent's number
// (kFolderParentBytes, least significant first) and the component's bytes.
inline constexpr std::size_t kFolderParentBytes = 4;
std::string folder_child_key(std::uint32_t parent, std::string_view component);

template <typename Child>
class FolderChildren {
 public:
  const Child* find(std::uint32_t parent, std::string_view component) const {
    const auto it = children_.find(folder_child_key(parent, component));
    return it == children_.end() ? nullptr : &it->second;
  }

  struct Found {
    Child& child;
    bool added;
    std::string_view component;  // the stored copy: valid as long as the tree
  };
  // The child of `parent` named `component`, made from `child` if there was none.
  Found try_emplace(std::uint32_t parent, std::string_view component, Child child) {
    auto [it, added] = children_.try_emplace(folder_child_key(parent, component), std::move(child));
    return Found{it->second, added, std::string_view(it->first).substr(kFolderParentBytes)};
  }

 private:
  // Node-based: a rehash moves no key, so the components handed out stay valid.
  std::unordered_map<std::string, Child> children_;
};

}  // namespace vorn
