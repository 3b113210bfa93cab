// Index-letter columns of the library: bulk fills in SQL, the per-value fill through the
// initials table, prefix stripping and the table pass over "ZZ" initials. Column names
// come from our own property numbers; every value, the prefix included, is bound.

#include "musiclib/CBwSummaryList.h"
#include "musiclib/CInitialsTable.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/CTransactionGuard.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "musiclib/server/MlResults.h"

#include <sqlite3.h>

#include <new>
#include <vector>

namespace {

// A text column of t_object: the only kind of property an index letter is read from or
// written to.
std::string TextColumn(int32_t id) {
  if (id <= 0 || CMlDatabaseSession::IsListProperty(id) || !CMlDatabaseSession::IsColumnProperty(id))
    return {};
  return CBwRecordSet::ColumnName(id);
}

// The letter rule in SQL for the character at `pos` (an SQL expression) of column `src`;
// ?2 is the "other" initial.
// The column as the target of SET (SQLite takes no table name there).
std::string SetTarget(int32_t id) { return "[" + std::to_string(id) + "]"; }

std::string LetterAt(const std::string& src, const std::string& pos) {
  const std::string ch = "upper(substr(" + src + ", " + pos + ", 1))";
  return "CASE WHEN " + ch + " BETWEEN 'A' AND 'Z' THEN " + ch + " ELSE ?2 END";
}

// Runs `body` in one transaction; exceptions become E_UNEXPECTED (E_OUTOFMEMORY for
// allocation failures) and roll everything back.
template <class Body> HRESULT Guarded(CMlDatabaseSession& s, Body&& body) {
  try {
    CTransactionGuard guard(s);
    if (FAILED(guard.Status())) return guard.Status();
    if (HRESULT hr = body(); FAILED(hr)) return hr;
    return guard.Commit();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

} // namespace

CInitialsTable& CLibraryDatabase::Initials() {
  if (!m_initials) {
    m_initials = std::make_unique<CInitialsTable>();
    (void)m_initials->Load(); // a missing table leaves only the letter rule
  }
  return *m_initials;
}

void CLibraryDatabase::SetInitialsTable(std::unique_ptr<CInitialsTable> table) {
  m_initials = std::move(table);
}

HRESULT CLibraryDatabase::FillInitials(int32_t kind, int32_t source, int32_t dest,
                                       const std::string& prefix, int32_t overwrite) {
  if (!IsOpen()) return E_FAIL;
  const std::string d = TextColumn(dest);
  const std::string s = source == 0 ? std::string("NULL") : TextColumn(source);
  if (d.empty() || s.empty()) return E_INVALIDARG;
  const std::string only = overwrite == 0 ? " AND " + d + " IS NULL" : std::string();
  return Guarded(*m_session, [&]() -> HRESULT {
    if (source == 0)
      return m_session->Execute("UPDATE t_object SET " + SetTarget(dest) + " = NULL WHERE t_object.ObjectSpecId = ?1" + only,
                                {CMlValue(kind)});
    std::string value = LetterAt(s, "1");
    std::vector<CMlValue> binds{CMlValue(kind), CMlValue(CInitialsTable::kOther)};
    if (!prefix.empty()) {
      value = "CASE WHEN substr(" + s + ", 1, length(?3)) = ?3 COLLATE NOCASE THEN " +
              LetterAt(s, "length(?3) + 1") + " ELSE " + value + " END";
      binds.emplace_back(prefix);
    }
    if (HRESULT hr = m_session->Execute("UPDATE t_object SET " + SetTarget(dest) + " = " + value +
                                            " WHERE t_object.ObjectSpecId = ?1" + only,
                                        binds);
        FAILED(hr))
      return hr;
    return RefineOtherInitials(kind, source, dest, prefix);
  });
}

HRESULT CLibraryDatabase::StripInitialPrefix(int32_t kind, int32_t source, int32_t dest,
                                             const std::string& prefix, int32_t overwrite) {
  if (!IsOpen()) return E_FAIL;
  if (prefix.empty()) return S_OK;
  const std::string d = TextColumn(dest), s = TextColumn(source);
  if (d.empty() || s.empty()) return E_INVALIDARG;
  const std::string sql = "UPDATE t_object SET " + SetTarget(dest) + " = CASE WHEN substr(" + s +
                          ", 1, length(?2)) = ?2 COLLATE NOCASE THEN substr(" + s +
                          ", length(?2) + 1) ELSE " + s + " END WHERE t_object.ObjectSpecId = ?1" +
                          (overwrite == 0 ? " AND " + d + " IS NULL" : std::string());
  return Guarded(*m_session, [&] { return m_session->Execute(sql, {CMlValue(kind), CMlValue(prefix)}); });
}

HRESULT CLibraryDatabase::FillInitialsFromTable(int32_t kind, int32_t source, int32_t dest,
                                                const std::string& prefix) {
  if (!IsOpen()) return E_FAIL;
  const std::string d = TextColumn(dest), s = TextColumn(source);
  if (d.empty() || s.empty()) return E_INVALIDARG;
  return Guarded(*m_session, [&]() -> HRESULT {
    CBwSummaryList needed;
    if (HRESULT hr = needed.Attach(this, m_session.get(), nullptr); FAILED(hr)) return hr;
    if (HRESULT hr = needed.ListValueConflicts(kind, source, dest); FAILED(hr)) return hr;
    // Read every value first: the updates below change what the listing was made from.
    std::vector<std::string> values;
    if (HRESULT hr = needed.MoveFirst(); FAILED(hr)) return hr;
    while (!needed.IsEOF()) {
      CMlValue v; // the stored value, not its display form
      if (HRESULT hr = needed.GetValue(-1, source, v); FAILED(hr) && hr != ml::E_NOVALUE) return hr;
      values.push_back(v.Type() == MlType::Text ? v.Text() : std::string());
      if (HRESULT hr = needed.MoveNext(); FAILED(hr)) return hr;
    }
    for (const std::string& v : values) {
      // An empty value stands for the objects without a source text.
      const std::string match = v.empty() ? "(" + s + " IS NULL OR " + s + " = '')" : s + " = ?2";
      std::vector<CMlValue> binds{CMlValue(kind)};
      if (!v.empty()) binds.emplace_back(v);
      std::string initial;
      bool found = false;
      if (HRESULT hr = m_session->Query("SELECT MIN(" + d + ") FROM t_object WHERE t_object.ObjectSpecId = ?1 AND " +
                                            match + " AND " + d + " IS NOT NULL",
                                        binds,
                                        [&](sqlite3_stmt* st) {
                                          if (const auto* t = sqlite3_column_text(st, 0)) {
                                            initial = reinterpret_cast<const char*>(t);
                                            found = true;
                                          }
                                        });
          FAILED(hr))
        return hr;
      if (!found)
        if (HRESULT hr = Initials().GetInitial(v, prefix, initial); FAILED(hr)) return hr;
      binds.emplace_back(initial);
      const std::string at = "?" + std::to_string(binds.size());
      if (HRESULT hr = m_session->Execute("UPDATE t_object SET " + SetTarget(dest) + " = " + at +
                                              " WHERE t_object.ObjectSpecId = ?1 AND " + match,
                                          binds);
          FAILED(hr))
        return hr;
    }
    return RefineOtherInitials(kind, source, dest, prefix);
  });
}

HRESULT CLibraryDatabase::RefineOtherInitials(int32_t kind, int32_t source, int32_t dest,
                                              const std::string& prefix) {
  const std::string d = TextColumn(dest), s = TextColumn(source);
  if (d.empty() || s.empty()) return E_INVALIDARG;
  // Rows the letter rule gave "ZZ" while the table (other scripts, full-width forms)
  // knows better.
  std::vector<std::pair<int32_t, std::string>> rows;
  const std::vector<CMlValue> binds{CMlValue(kind), CMlValue(CInitialsTable::kOther)};
  if (HRESULT hr = m_session->Query("SELECT t_object.ObjectId, " + s + " FROM t_object WHERE"
                                    " t_object.ObjectSpecId = ?1 AND " + d + " = ?2 AND " + s + " <> ''",
                                    binds, [&](sqlite3_stmt* st) {
                                      const auto* t = sqlite3_column_text(st, 1);
                                      rows.emplace_back(sqlite3_column_int(st, 0),
                                                        t ? reinterpret_cast<const char*>(t) : "");
                                    });
      FAILED(hr))
    return hr;
  for (const auto& [id, text] : rows) {
    std::string initial;
    if (HRESULT hr = Initials().GetInitial(text, prefix, initial); FAILED(hr)) return hr;
    if (initial == CInitialsTable::kOther) continue;
    if (HRESULT hr = m_session->Execute("UPDATE t_object SET " + SetTarget(dest) + " = ?1 WHERE t_object.ObjectId = ?2",
                                        {CMlValue(initial), CMlValue(id)});
        FAILED(hr))
      return hr;
  }
  return S_OK;
}
