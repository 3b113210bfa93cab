#pragma once
// Scope guard of one transaction: rolls back unless Commit was called.

#include "platform/Result.h"

#include <string>

class CMlDatabaseSession;

class CTransactionGuard {
public:
  explicit CTransactionGuard(CMlDatabaseSession& session);
  virtual ~CTransactionGuard();
  CTransactionGuard(const CTransactionGuard&) = delete;
  CTransactionGuard& operator=(const CTransactionGuard&) = delete;
  // The result of beginning the transaction.
  [[nodiscard]] HRESULT Status() const noexcept { return m_begin; }
  [[nodiscard]] HRESULT Commit();

private:
  CMlDatabaseSession& m_session;
  HRESULT m_begin;
  bool m_done = false;
};

// Removes the regular file at exactly `path` (never a folder, never what a link points
// to): S_OK when it was removed, E_FAIL otherwise.
[[nodiscard]] HRESULT DeleteFileSilently(std::string path);
