#pragma once
// Errors recorded by plug-in instances and loaders: ordered (code, title, text)
// entries, replayed by the caller into its own sink.

#include "fxhost/base/BwString.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace fxhost {

// The caller's error interface.
class BW_ERRORSINK {
public:
    virtual void OnError(int32_t code, const char16_t* title, const char16_t* text) = 0;

protected:
    ~BW_ERRORSINK() = default;
};

class BW_IERRORLIST_errorlist2 {
public:
    virtual ~BW_IERRORLIST_errorlist2() = default;
    virtual void Add(int32_t code, std::string_view title, std::string_view text) = 0;
};

class BW_ERRORLIST_errorlist2 final : public BW_IERRORLIST_errorlist2 {
public:
    struct Entry {
        int32_t code;
        BW_WSTRING title;
        BW_WSTRING text;
    };
    void Add(int32_t code, std::string_view title, std::string_view text) override
    {
        m_entries.push_back({code, BW_WSTRING(title), BW_WSTRING(text)});
    }
    void AddWide(int32_t code, std::u16string_view title, std::u16string_view text)
    {
        m_entries.push_back({code, BW_WSTRING(title), BW_WSTRING(text)});
    }
    [[nodiscard]] bool Empty() const noexcept { return m_entries.empty(); }
    [[nodiscard]] const std::vector<Entry>& Entries() const noexcept { return m_entries; }
    // Calls sink once per entry, in order; a null sink gets nothing.
    void Replay(BW_ERRORSINK* sink) const
    {
        if (!sink)
            return;
        for (const Entry& e : m_entries)
            sink->OnError(e.code, e.title.GetText(), e.text.GetText());
    }

private:
    std::vector<Entry> m_entries;
};

} // namespace fxhost
