/*
 * Translates property numbers into tag numbers through a map that the first lookup fills from a
 * constant table. Filling goes through the virtual GetTable, so a derived class can supply other
 * pairs without changing the lookup.
 */
#include "musiclib/CPropertyTagMap.h"

namespace {
constexpr std::pair<int32_t, int32_t> kTable[] = {
    {106, 0x1105},  {200, 0x1208},  {201, 0x1210},  {202, 0x1220},  {206, 0x120C},
    {207, 0x1227},  {301, 0x1400},  {302, 0x1403},  {1202, 0x1200}, {1203, 0x1201},
    {1204, 0x1202}, {1205, 0x1203}, {-3, 0x1207},   {1211, 0x1209}, {1213, 0x1211},
    {1214, 0x1212}, {1215, 0x1213}, {1216, 0x1214}, {1217, 0x1215}, {1218, 0x1216},
    {1219, 0x1217}, {1220, 0x1218}, {1221, 0x1219}, {1222, 0x121A}, {1223, 0x121B},
    {1224, 0x1230}, {1225, 0x1232}, {1232, 0x1221}, {1233, 0x1222}, {1234, 0x1223},
    {1235, 0x1224}, {1236, 0x1225}, {1237, 0x1226}, {1242, 0x120A}, {1262, 0x1204},
    {1263, 0x1206}, {1271, 0x1510}, {1272, 0x1511}, {1273, 0x1512}, {1274, 0x1513},
    {1275, 0x1514}, {1276, 0x1515}, {1277, 0x1516}, {1278, 0x1517}, {1279, 0x1518},
    {1280, 0x1519}, {1281, 0x151A}, {1282, 0x151B}, {1283, 0x1509}, {1284, 0x1532},
    {1285, 0x150A},
};
} // namespace

std::span<const std::pair<int32_t, int32_t>> CPropertyTagMap::GetTable() const { return kTable; }

void CPropertyTagMap::Fill() {
  // Assignment lets a later pair replace an earlier one with the same property.
  for (const auto& [p, t] : GetTable()) m_map[p] = t;
}

int32_t CPropertyTagMap::Lookup(int32_t property) {
  // Filling here, not in a constructor, lets the virtual call reach an override.
  if (m_map.empty()) Fill();
  const auto it = m_map.find(property);
  // For example, 106 gives 0x1105, while 107 is not in the table and gives 0.
  return it == m_map.end() ? 0 : it->second;
}
