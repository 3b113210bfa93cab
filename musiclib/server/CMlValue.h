#pragma once
// A tagged value of the music library: empty, 32-bit integer, double, date (OLE
// automation days) or text (UTF-8). It is what a property holds in one row and what
// every statement binds; nothing is ever formatted into SQL text.

#include <cstdint>
#include <string>
#include <variant>

struct sqlite3_stmt;

enum class MlType { Empty, Long, Double, Date, Text };

struct CMlDate {
  double days = 0.0; // days since 1899-12-30, fraction = time of day
  bool operator==(const CMlDate&) const = default;
};

class CMlValue {
public:
  CMlValue() = default;
  CMlValue(int32_t v) : m_v(v) {}
  CMlValue(double v) : m_v(v) {}
  CMlValue(CMlDate v) : m_v(v) {}
  CMlValue(std::string v) : m_v(std::move(v)) {}
  CMlValue(const char* v) : m_v(std::string(v)) {}

  [[nodiscard]] MlType Type() const noexcept { return static_cast<MlType>(m_v.index()); }
  [[nodiscard]] bool IsEmpty() const noexcept { return Type() == MlType::Empty; }
  [[nodiscard]] int32_t Long() const noexcept { return std::get<int32_t>(m_v); }
  [[nodiscard]] double Double() const noexcept { return std::get<double>(m_v); }
  [[nodiscard]] CMlDate Date() const noexcept { return std::get<CMlDate>(m_v); }
  [[nodiscard]] const std::string& Text() const noexcept { return std::get<std::string>(m_v); }
  bool operator==(const CMlValue&) const = default;

  // Binds this value to parameter `index` (1-based) of a prepared statement.
  int Bind(sqlite3_stmt* stmt, int index) const;
  // Reads column `col`; `isDate` turns a stored real into a date.
  static CMlValue FromColumn(sqlite3_stmt* stmt, int col, bool isDate);

  // The current local date and time as an OLE automation date.
  static CMlDate Now();

private:
  std::variant<std::monostate, int32_t, double, CMlDate, std::string> m_v;
};
