#pragma once
// What the output step takes of the editing step's effect catalogue to make its
// downmix unit: the effects on offer, and the binding of a plug-in unit to one of them.

#include "platform/Result.h"

#include <string>
#include <vector>

class CPluginEffectUnit;

struct TLDOutputEffectEntry {
    static constexpr int kVst = 2;
    static constexpr int kDx = 3;
    static constexpr int kSurround = 7;
    int kind = 0;
    std::string name;
    int inputs = 0;
    int outputs = 0;
    int list = 0;  // where the catalogue keeps it
    int index = 0; // the effect's index in the plug-in lists
};

class ILDOutputEffectCatalogue {
public:
    virtual ~ILDOutputEffectCatalogue() = default;
    // The effects the system offers, in the catalogue's order; a failure when there is none.
    virtual HRESULT GetEffectCatalogue(std::vector<TLDOutputEffectEntry>& entries) = 0;
    // Makes unit host the entry's plug-in: E_INVALIDARG without a unit, E_FAIL when the
    // unit gives no descriptor.
    virtual HRESULT BindPluginUnit(const TLDOutputEffectEntry& entry, CPluginEffectUnit* unit) = 0;
};
