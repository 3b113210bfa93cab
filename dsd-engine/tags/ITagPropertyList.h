#pragma once
// ITagPropertyList: the store of a DSF file's tag values, keyed by property id, that
// the DSD file reader and writer own one each of. Load replaces the content with the
// file's tag; Save writes the stored values into the file's tag and empties the list.
// Every operation returns an HRESULT; a missing item is a failure.

#include "platform/Result.h"

#include <memory>
#include <string>

// Property ids; text unless noted.
enum ETagProperty : long {
    eTagTitle = 0,
    eTagTrack = 1,
    eTagIsrc = 2,
    eTagGenre = 3,
    eTagCopyright = 4,
    eTagAlbum = 5,
    eTagArtist = 6,
    eTagArtistUrl = 7,
    eTagComposer = 8,
    eTagPicture = 9, // bytes
    eTagDate = 10,   // OLE Automation date (double)
};
inline constexpr long kTagPropertyFirst = eTagTitle;
inline constexpr long kTagPropertyLast = eTagDate;

class ITagPropertyList {
public:
    virtual ~ITagPropertyList() = default;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Load(const char* path) = 0;
    virtual HRESULT Save(const char* path) = 0;
    virtual HRESULT GetDate(long id, double* value) = 0;
    // *data is a new[] buffer the caller releases with delete[].
    virtual HRESULT GetBinary(long id, unsigned char** data, long* size) = 0;
    virtual HRESULT GetText(long id, std::u16string* text) = 0;
    virtual HRESULT PutDate(long id, double value) = 0;
    virtual HRESULT PutBinary(long id, const unsigned char* data, long size) = 0;
    // A null text stores an empty one.
    virtual HRESULT PutText(long id, const char16_t* text) = 0;
};

// Makes the list a file unit owns; never null.
[[nodiscard]] std::unique_ptr<ITagPropertyList> CreateTagPropertyList();
// Releases a list made by CreateTagPropertyList and clears the owner's pointer.
inline void ReleaseTagPropertyList(std::unique_ptr<ITagPropertyList>& list) noexcept { list.reset(); }
