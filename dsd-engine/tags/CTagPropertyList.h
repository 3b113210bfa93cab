#pragma once
// CTagPropertyList: the in-memory tag property store of one file unit. Load replaces
// its items with the properties of a file's tag; Save writes the stored items into the
// file's tag in one edit and then empties the list (a list whose save could not open
// the file keeps its items). No lock: used by the unit's control thread only.

#include "dsd-engine/tags/ITagPropertyList.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

class CTagPropertyList final : public ITagPropertyList {
public:
    CTagPropertyList() = default;
    ~CTagPropertyList() override = default;

    HRESULT Clear() override;
    HRESULT Load(const char* path) override;
    HRESULT Save(const char* path) override;
    HRESULT GetDate(long id, double* value) override;
    HRESULT GetBinary(long id, unsigned char** data, long* size) override;
    HRESULT GetText(long id, std::u16string* text) override;
    HRESULT PutDate(long id, double value) override;
    HRESULT PutBinary(long id, const unsigned char* data, long size) override;
    HRESULT PutText(long id, const char16_t* text) override;

private:
    using Value = std::variant<std::u16string, std::vector<unsigned char>, double>;
    std::map<long, Value> m_items;
};
