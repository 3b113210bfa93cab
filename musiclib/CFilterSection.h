#pragma once
// One automatic play list: a section of the filter settings file beside the program,
// with its one user parameter (kept in the user's settings under the section's key).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFilterSection {
public:
  explicit CFilterSection(std::string name) : m_name(std::move(name)) {}
  virtual ~CFilterSection() = default;
  std::string m_name;       // section name
  std::string m_caption;    // ParamName1
  std::string m_value;      // parameter value
  std::string m_key;        // ParamKey1: settings value name of the parameter
  int32_t m_kind = 2;       // "ObjectSpecId"
};

using CFilterList = std::vector<std::unique_ptr<CFilterSection>>;

// An element of the library's second object list: owned there, deleted through this.
class CMlListObject {
public:
  virtual ~CMlListObject() = default;
};

using CMlObjectList = std::vector<std::unique_ptr<CMlListObject>>;
