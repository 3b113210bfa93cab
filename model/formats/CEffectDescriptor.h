#pragma once
// Which effect an element of an effect chain is and how it is opened: its kind, the
// plug-in's identity (class identifier and name of a DirectX plug-in, file path of a
// VST plug-in), the identity the program presents to plug-ins, and the block size,
// sample rate and module instance handle the effect is opened with. A plain value.

#include <string>
#include <string_view>

#include "platform/com/Guid.h"

// The plug-in host identity every chain, descriptor and unit is made with.
struct CMtEffectHostIdentity {
    static constexpr size_t kMaxText = 518;
    std::string vendor;
    std::string name;
    int version = 0;
};

class CEffectDescriptor {
public:
    static constexpr int kKindDx = 0;
    static constexpr int kKindVst = 1;
    static constexpr int kKindStereoEq = 2;
    static constexpr int kKindInflator = 3;
    static constexpr int kKindRestorer = 4;
    static constexpr int kKindMultiChannelEq = 5;
    static constexpr int kKindSendLevel = 100;
    static constexpr int kKindStereoBalance = 101;
    static constexpr int kKindChainNode = 102;
    static constexpr int kKindMixdown = 103;
    static constexpr int kDefaultBlockSize = 4096;
    static constexpr size_t kMaxText = 255;

    CEffectDescriptor() = default;
    CEffectDescriptor(std::string_view vendor, std::string_view hostName, int hostVersion)
        : m_wszHostProduct(hostName), m_wszHostVendor(vendor), m_nHostVersion(hostVersion)
    {
    }
    explicit CEffectDescriptor(const CMtEffectHostIdentity& identity)
        : CEffectDescriptor(identity.vendor, identity.name, identity.version)
    {
    }
    virtual ~CEffectDescriptor() = default;
    CEffectDescriptor(const CEffectDescriptor&) = default;
    CEffectDescriptor& operator=(const CEffectDescriptor&) = default;

    // Copies every field; copying a descriptor onto itself changes nothing.
    void CopyFrom(const CEffectDescriptor& other)
    {
        if (&other != this)
            *this = other;
    }

    int m_nKind = -1;
    platform::GUID m_clsid = platform::GUID_NULL;
    std::string m_wszDxName;  // DirectX display name
    std::string m_wszVstPath; // VST module path as the document names it (folder macros kept)
    std::string m_wszHostProduct; // the identity presented to VST plug-ins
    std::string m_wszHostVendor;
    int m_nHostVersion = 0;
    int m_nBlockSize = kDefaultBlockSize;
    int m_nSampleRate = 0;       // whole hertz; 0 while not known
    void* m_hInstance = nullptr; // module instance handle handed to the effect (not owned)
};
