/*
 * Binds a database transaction to a scope: construction begins it, Commit ends it, and destruction
 * rolls it back if Commit never got that far. A separate helper deletes a single file.
 */
#include "musiclib/CTransactionGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include "musiclib/server/CMlDatabaseSession.h"

CTransactionGuard::CTransactionGuard(CMlDatabaseSession& session)
    : m_session(session), m_begin(session.Begin()) {}

CTransactionGuard::~CTransactionGuard() {
  if (!m_done && SUCCEEDED(m_begin)) (void)m_session.Rollback();
}

HRESULT CTransactionGuard::Commit() {
  if (FAILED(m_begin)) return m_begin;
  if (m_done) return E_UNEXPECTED;
  // Set before the attempt, so that after a failed commit the destructor does not repeat the
  // rollback below.
  m_done = true;
  const HRESULT hr = m_session.Commit();
  if (FAILED(hr)) (void)m_session.Rollback();
  return hr;
}

HRESULT DeleteFileSilently(std::string path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return E_FAIL;
  return ::unlink(path.c_str()) == 0 ? S_OK : E_FAIL;
}
