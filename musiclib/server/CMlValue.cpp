/*
 * Moves tagged values into SQLite parameters and back out of result columns, and reads the clock
 * for date values. SQLite has no date storage class, so a date is bound as a plain real and comes
 * back as a date only if the caller passes isDate.
 */
#include "musiclib/server/CMlValue.h"

#include <sqlite3.h>

#include <ctime>

int CMlValue::Bind(sqlite3_stmt* stmt, int index) const {
  switch (Type()) {
  case MlType::Empty: return sqlite3_bind_null(stmt, index);
  case MlType::Long: return sqlite3_bind_int(stmt, index, Long());
  case MlType::Double: return sqlite3_bind_double(stmt, index, Double());
  case MlType::Date: return sqlite3_bind_double(stmt, index, Date().days);
  case MlType::Text:
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so this value may go away before the statement
    // runs.
    return sqlite3_bind_text(stmt, index, Text().data(), static_cast<int>(Text().size()),
                             SQLITE_TRANSIENT);
  }
  return SQLITE_MISUSE;
}

CMlValue CMlValue::FromColumn(sqlite3_stmt* stmt, int col, bool isDate) {
  switch (sqlite3_column_type(stmt, col)) {
  case SQLITE_INTEGER: {
    const sqlite3_int64 v = sqlite3_column_int64(stmt, col);
    if (isDate) return CMlDate{static_cast<double>(v)};
    // An integer that does not fit 32 bits becomes a double: 3000000000 reads back as 3000000000.0
    // instead of wrapping.
    if (v >= INT32_MIN && v <= INT32_MAX) return CMlValue(static_cast<int32_t>(v));
    return CMlValue(static_cast<double>(v));
  }
  case SQLITE_FLOAT: {
    const double v = sqlite3_column_double(stmt, col);
    return isDate ? CMlValue(CMlDate{v}) : CMlValue(v);
  }
  case SQLITE_TEXT: {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return CMlValue(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
  }
  case SQLITE_BLOB: {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
    return CMlValue(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))));
  }
  default: return CMlValue();
  }
}

CMlDate CMlValue::Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // Seconds of the local wall clock since the epoch, then the automation-date origin.
  const double localSeconds = static_cast<double>(t) + static_cast<double>(local.tm_gmtoff);
  // 25569 days lie between 1899-12-30 and 1970-01-01, so local noon on the latter gives 0.5 +
  // 25569 = 25569.5.
  return CMlDate{localSeconds / 86400.0 + 25569.0};
}
