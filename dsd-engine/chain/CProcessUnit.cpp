/*
 * Keeps the settings that units share; Initialize passes them through the virtual setters, so an
 * override sees each value before the unit counts as initialised.
 */
#include "dsd-engine/chain/CProcessUnit.h"

bool CProcessUnit::Initialize(int32_t packetSize, float fs, bool dsd)
{
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(dsd);
    m_bInitialized = true;
    return true;
}

bool CProcessUnit::Uninitialize()
{
    m_bInitialized = false;
    return true;
}

bool CProcessUnit::SetPacketSize(int32_t packetSize)
{
    // Stored unchecked; PacketSamples() reads a negative size as 0.
    m_lPacketSize = packetSize;
    return true;
}

bool CProcessUnit::SetFs(float fs)
{
    m_fFs = fs;
    return true;
}

float CProcessUnit::GetFs() const
{
    return m_fFs;
}

bool CProcessUnit::SetDSDMode(bool dsd)
{
    m_bDSDMode = dsd;
    return true;
}
