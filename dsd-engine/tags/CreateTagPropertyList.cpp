#include "dsd-engine/tags/ITagPropertyList.h"

namespace {

// Until the tag library joins, a list that holds nothing: loading finds no tag and
// saving writes none, and values cannot be stored.
class CEmptyTagPropertyList final : public ITagPropertyList {
public:
    HRESULT Clear() override { return S_OK; }
    HRESULT Load(const char*) override { return S_OK; }
    HRESULT Save(const char*) override { return S_OK; }
    HRESULT GetDate(long, double*) override { return E_FAIL; }
    HRESULT GetBinary(long, unsigned char**, long*) override { return E_FAIL; }
    HRESULT GetText(long, std::u16string*) override { return E_FAIL; }
    HRESULT PutDate(long, double) override { return E_NOTIMPL; }
    HRESULT PutBinary(long, const unsigned char*, long) override { return E_NOTIMPL; }
    HRESULT PutText(long, const char16_t*) override { return E_NOTIMPL; }
};

} // namespace

std::unique_ptr<ITagPropertyList> CreateTagPropertyList()
{
    return std::make_unique<CEmptyTagPropertyList>();
}
