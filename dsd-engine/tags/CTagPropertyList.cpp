/*
 * Keeps a file's tag values in a map from property id to a text, a byte block or a date, and moves
 * them to and from the file through a CId3parser that lives only for one Load or Save. Both calls
 * turn each id into a frame code with one table, then pick the parser call by the kind of value.
 * The Put methods replace whatever the id held, and the getters hand out copies, failing when the
 * item is missing or of another kind.
 */
#include "dsd-engine/tags/CTagPropertyList.h"

#include "dsd-engine/tags/CId3parser.h"

#include <cstring>
#include <new>

namespace {

// Frame code of each property id, eTagTitle to eTagDate.
constexpr long kCodeOfId[] = {kFrameTitle,  kFrameTrack,     kFrameIsrc,     kFrameGenre,
                              kFrameCopyright, kFrameAlbum,  kFrameArtist,   kFrameArtistUrl,
                              kFrameComposer, kFramePicture, kFrameDate};
// The table is indexed by property id, so its order must follow ETagProperty; this check catches a
// wrong count (11 entries for ids 0 to 10) but not a wrong order.
static_assert(std::size(kCodeOfId) == kTagPropertyLast + 1);

} // namespace

HRESULT CTagPropertyList::Clear()
{
    m_items.clear();
    return S_OK;
}

// The old items go first, so a failed open leaves the list empty. A property that the tag lacks is
// left out and does not fail the load.
HRESULT CTagPropertyList::Load(const char* path)
{
    (void)Clear();
    if (path == nullptr)
        return E_FAIL;
    CId3parser parser;
    if (const HRESULT hr = parser.Open(path, 1); FAILED(hr))
        return hr;
    for (long id = kTagPropertyFirst; id <= kTagPropertyLast; ++id) {
        const long code = kCodeOfId[id];
        if (id == eTagPicture) {
            CId3parser::PictureList pictures;
            // Only the first picture is kept, since an id holds one value.
            if (SUCCEEDED(parser.GetPictures(code, &pictures)) && !pictures.empty() && pictures.front()) {
                const auto& p = *pictures.front();
                (void)PutBinary(id, p.Data(), static_cast<long>(p.GetSize()));
            }
        } else if (id == eTagDate) {
            double date = 0.0;
            if (SUCCEEDED(parser.GetDate(code, &date)))
                (void)PutDate(id, date);
        } else {
            CId3parser::TextList texts;
            if (SUCCEEDED(parser.GetText(code, &texts)) && !texts.empty())
                (void)PutText(id, texts.front().c_str());
        }
    }
    return parser.Close();
}

HRESULT CTagPropertyList::Save(const char* path)
{
    // An empty list succeeds before the path is looked at and leaves the file untouched.
    if (m_items.empty())
        return S_OK;
    if (path == nullptr)
        return E_FAIL;
    CId3parser parser;
    if (const HRESULT hr = parser.Open(path, 2); FAILED(hr))
        return hr;
    // Every property that can be written is; a property that could not be (a read-only
    // frame in its place) fails the save, so a lost edit is never reported saved.
    HRESULT failed = S_OK;
    for (const auto& [id, value] : m_items) {
        // The Put methods accept any id, so this test keeps the table index within bounds.
        if (id < kTagPropertyFirst || id > kTagPropertyLast)
            continue;
        const long code = kCodeOfId[id];
        HRESULT set = S_OK;
        if (const auto* bytes = std::get_if<std::vector<unsigned char>>(&value); bytes && id == eTagPicture) {
            auto picture = std::make_shared<CId3parser::CPicture>();
            set = picture->SetData(bytes->data(), static_cast<unsigned>(bytes->size()));
            if (SUCCEEDED(set))
                set = parser.SetPictures(code, {picture});
        } else if (const auto* date = std::get_if<double>(&value); date && id == eTagDate) {
            set = parser.SetDate(code, date);
        } else if (const auto* text = std::get_if<std::u16string>(&value); text && id != eTagPicture && id != eTagDate) {
            set = parser.SetText(code, {*text});
        }
        // The first failure is kept while the loop goes on to the other properties.
        if (FAILED(set) && SUCCEEDED(failed))
            failed = set;
    }
    // Close commits what was set even when a property failed. The items are cleared only when both
    // the commit and every set succeeded, so a caller can try again after a failure.
    const HRESULT hr = parser.Close();
    if (FAILED(hr))
        return hr;
    if (FAILED(failed))
        return failed;
    (void)Clear();
    return hr;
}

HRESULT CTagPropertyList::GetDate(long id, double* value)
{
    const auto it = m_items.find(id);
    const double* date = it == m_items.end() ? nullptr : std::get_if<double>(&it->second);
    if (date == nullptr || value == nullptr)
        return E_FAIL;
    *value = *date;
    return S_OK;
}

HRESULT CTagPropertyList::GetBinary(long id, unsigned char** data, long* size)
{
    // get_if yields null for a value of another kind, so asking for the bytes of a text fails like
    // a missing item.
    const auto it = m_items.find(id);
    const auto* bytes = it == m_items.end() ? nullptr : std::get_if<std::vector<unsigned char>>(&it->second);
    if (bytes == nullptr || data == nullptr || size == nullptr)
        return E_FAIL;
    *data = new (std::nothrow) unsigned char[bytes->empty() ? 1 : bytes->size()];
    if (*data == nullptr)
        return E_OUTOFMEMORY;
    if (!bytes->empty())
        std::memcpy(*data, bytes->data(), bytes->size());
    *size = static_cast<long>(bytes->size());
    return S_OK;
}

HRESULT CTagPropertyList::GetText(long id, std::u16string* text)
{
    const auto it = m_items.find(id);
    const auto* stored = it == m_items.end() ? nullptr : std::get_if<std::u16string>(&it->second);
    if (stored == nullptr || text == nullptr)
        return E_FAIL;
    *text = *stored;
    return S_OK;
}

HRESULT CTagPropertyList::PutDate(long id, double value)
{
    m_items.insert_or_assign(id, Value{value});
    return S_OK;
}

HRESULT CTagPropertyList::PutBinary(long id, const unsigned char* data, long size)
{
    // Null data is accepted only with size 0, which stores an empty block.
    if (size < 0 || (data == nullptr && size > 0))
        return E_FAIL;
    // Running out of memory is turned into a failure code here, so this exception does not reach
    // the caller.
    try {
        m_items.insert_or_assign(id, Value{std::vector<unsigned char>(data, data + size)});
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CTagPropertyList::PutText(long id, const char16_t* text)
{
    try {
        m_items.insert_or_assign(id, Value{std::u16string(text ? text : u"")});
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    return S_OK;
}
