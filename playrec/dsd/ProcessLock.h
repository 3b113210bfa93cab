#pragma once
// The DSD engine's process lock for one scope.

#include "dsd-engine/chain/CProcessProc.h"

class CProcessLock {
public:
    explicit CProcessLock(CProcessProc& engine) : m_engine(engine) { (void)m_engine.LockProcess(); }
    ~CProcessLock() { (void)m_engine.UnlockProcess(); }
    CProcessLock(const CProcessLock&) = delete;
    CProcessLock& operator=(const CProcessLock&) = delete;

private:
    CProcessProc& m_engine;
};
