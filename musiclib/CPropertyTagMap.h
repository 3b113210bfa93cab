#pragma once
// Fixed map from library property numbers to the tag numbers of media files.

#include <cstdint>
#include <map>
#include <span>
#include <utility>

class CPropertyTagMap {
public:
  virtual ~CPropertyTagMap() = default;
  [[nodiscard]] virtual std::span<const std::pair<int32_t, int32_t>> GetTable() const;
  void Fill();
  // The tag of a property, 0 when it has none; fills the map on first use.
  [[nodiscard]] int32_t Lookup(int32_t property);

private:
  std::map<int32_t, int32_t> m_map;
};
