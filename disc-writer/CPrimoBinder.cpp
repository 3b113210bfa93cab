/*
 * Stands between the program and an IPrimoEngine and logs each wrapped call. A wrapper opens a
 * CEngineCall, gathers its arguments, writes them with Call, looks up the entry with Require, runs
 * it under Guarded, then logs the result and such outputs as are valid; the destructor of the
 * scope adds the exit line. An entry that is not exported throws, while an exception from inside
 * the engine becomes a result code, or false for the two bool entries. One binder can exist at a
 * time, held in a process-wide slot.
 */
#include "disc-writer/CPrimoBinder.h"

#include "disc-writer/CCommonException.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

using namespace primo;

namespace {

// Holds the live binder, or null. Being atomic, it lets just one of two threads that construct
// binders at the same moment succeed.
std::atomic<CPrimoBinder*> g_binder{nullptr};

// The arguments go to a C variadic function, so their types must match the format: strings as
// c_str(), and unsigned values cast to int where %d is used.
std::string Format(const char* fmt, auto... args)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    // snprintf returns the length the full text would need, not what it stored. A text of 600
    // characters gives n = 600 and is cut to the 511 that fit beside the terminator; a negative n,
    // an encoding error, gives an empty string. Long lists are therefore appended piece by piece
    // by their callers instead of being formatted in one go.
    return std::string(buffer, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

std::string LocalStamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps just the part below one second: 1234567 ms leaves 567.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // localtime_r fills the caller's own structure, so threads that log at the same time do not
    // share a static buffer.
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0, hence the two additions. The last field is
    // milliseconds padded to four digits, so 45 ms appears as .0045.
    return Format("%04d/%02d/%02d %02d:%02d:%02d.%04d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, static_cast<int>(ms));
}

// Four speed values are symbols and get their name; any other is taken as a plain number, so 16 is
// logged as "16 (x)".
std::string_view SpeedWord(uint32_t speed)
{
    switch (speed) {
    case SPEED_MAX: return "PRIMOSDK_MAX";
    case SPEED_MEDIUM: return "PRIMOSDK_MEDIUM";
    case SPEED_MIN: return "PRIMOSDK_MIN";
    case SPEED_BEST: return "PRIMOSDK_BEST";
    default: return "x";
    }
}

// The cases are decimal while the log prints the code in hexadecimal: 769 appears as 0x00000301.
std::string_view KindName(uint32_t kind)
{
    switch (kind) {
    case 769: return "PRIMOSDK_SILVER - not recordable";
    case 770: return "PRIMOSDK_COMPLIANTGOLD - recordable by PrimoSDK";
    case 771: return "PRIMOSDK_OTHERGOLD - recordable but not usable by PrimoSDK (other type of unclosed disc)";
    case 772: return "PRIMOSDK_BLANK";
    default: return "?";
    }
}

// In hexadecimal most of these codes match the suffix of their name: 161 is 0xA1, 209 is 0xD1 and
// 250 is 0xFA. The M names are the exception, running from 225, which is 0xE1, and so is GENERICCD
// at 193, which is 0xC1.
std::string_view FormatName(uint32_t format)
{
    switch (format) {
    case 161: return "PRIMOSDK_A1 - Audio DAO Silver, like almost any music disc, or Closed Golg";
    case 162: return "PRIMOSDK_A2 - Audio Gold disc not closed (TAO or SAO)";
    case 163: return "PRIMOSDK_A3 - First type of Enhanced CD (aborted)";
    case 164: return "PRIMOSDK_A4 - CD Extra, Blue Book standard";
    case 165: return "PRIMOSDK_A5 - Audio TAO tracks with session not closed, the (HP way)";
    case 177: return "PRIMOSDK_B1 - Blank Disc";
    case 193: return "PRIMOSDK_GENERICCD - Other";
    case 209: return "PRIMOSDK_D1 - Data Mode 1 DAO";
    case 210: return "PRIMOSDK_D2 - Kodak Photo CD - Data multis. Mode 2 TAO";
    case 211: return "PRIMOSDK_D3 - Gold Data Mode 1 - Data multis. Mode 1, closed";
    case 212: return "PRIMOSDK_D4 - Gold Data Mode 2 - Data multis. Mode 2, closed";
    case 213: return "PRIMOSDK_D5 - Data Mode 2 DAO (silver mastered from Corel or Toast gold)";
    case 214: return "PRIMOSDK_D6 - Fixed packet writing";
    case 215: return "PRIMOSDK_D7 - Packet writing";
    case 216: return "PRIMOSDK_D8 - Gold Data Mode 1 - Data multis. Mode 1, open";
    case 217: return "PRIMOSDK_D9 - Gold Data Mode 2 - Data multis. Mode 2, open";
    case 225: return "PRIMOSDK_M1 - First track Data and other audio";
    case 226: return "PRIMOSDK_M2 - Gold TAO (like the ones made with Easy-CD 16 or 32 versions)";
    case 227: return "PRIMOSDK_M3 - Kodak Portfolio (as the Kodak standard)";
    case 228: return "PRIMOSDK_M4 - Video CD (as the White Book standard)";
    case 229: return "PRIMOSDK_M5 - CD-i (as the Green Book standard)";
    case 230: return "PRIMOSDK_M6 - Game console disc";
    case 241: return "PRIMOSDK_F1 - DVD-ROM";
    case 243: return "PRIMOSDK_F3 - Recordable DVD-R, closed";
    case 248: return "PRIMOSDK_F8 - Recordable DVD-R, open";
    case 250: return "PRIMOSDK_FA - DVD-RAM cartridge";
    default: return "?";
    }
}

std::string_view TrackTypeName(uint32_t type)
{
    switch (type) {
    case 0: return "Audio";
    case 1: return "Data Mode1";
    case 2: return "Data Mode2";
    default: return "?";
    }
}

// Joins the words of the bits that are set, in table order. The words bring their own leading
// comma, so the value 3 with the capability table gives ",BURN-Proof,CD Text". Bits without a
// table entry add nothing; callers print the number beside the words, so such bits can still be
// seen.
std::string BitWords(uint32_t value, std::initializer_list<std::pair<uint32_t, const char*>> words)
{
    std::string out;
    for (const auto& [bit, word] : words)
        if (value & bit)
            out += word;
    return out;
}

} // namespace

// The scope and record of one wrapped call. Arguments are gathered first and written
// before the engine runs, so a call that never returns still shows in the log.
class CEngineCall final {
public:
    // Only prepares the heading. Nothing reaches the log until Call, so heading and arguments go
    // out in a single write.
    CEngineCall(CPrimoBinder& binder, const char* entry) : m_binder(binder), m_entry(entry)
    {
        m_text = Format("[%s] %s (Enter) || ", m_binder.Stamp().c_str(), entry);
    }
    // Runs on every way out of a wrapper. When Require throws, the log shows the arguments and
    // this exit line with no Return between them.
    ~CEngineCall()
    {
        // The destructor may run while another exception is unwinding, and a second one escaping
        // from here would end the program.
        try {
            m_binder.Write(Format("%s (Exit) [%s]\n\n", m_entry, m_binder.Stamp().c_str()));
        } catch (...) {
        }
    }
    // A copy would write a second exit line for the same call.
    CEngineCall(const CEngineCall&) = delete;
    CEngineCall& operator=(const CEngineCall&) = delete;

    // Puts the comma before an item rather than after it, so a part of the record never ends in a
    // stray separator.
    void Item(std::string text)
    {
        if (!m_first)
            m_text += ", ";
        m_first = false;
        m_text += text;
    }
    // The precision of 8 forces leading zeros: a handle of 0x100 is logged as 0x00000100.
    void Hex(const char* name, uint32_t v) { Item(Format("%s=0x%8.8X", name, v)); }
    // Values print as signed, so 0xFFFFFFFF shows as -1.
    void Num(const char* name, uint32_t v) { Item(Format("%s=%d", name, static_cast<int>(v))); }
    void Num(const char* name, uint32_t v, const char* unit)
    {
        Item(Format("%s=%d (%s)", name, static_cast<int>(v), unit));
    }
    void Str(const char* name, const std::string& s) { Item(Format("%s=%s", name, s.c_str())); }
    void Flags(const char* name, uint32_t v)
    {
        Item(Format("%s=0x%8.8X (%s)", name, v, CPrimoBinder::FlagNames(v).c_str()));
    }
    void Speed(const char* name, uint32_t v)
    {
        Item(Format("%s=%d (%s)", name, static_cast<int>(v), std::string(SpeedWord(v)).c_str()));
    }
    // A unit list ends at END_MARK or at the end of the vector, whichever comes first. Elements
    // after the mark are not logged.
    void Units(const std::vector<uint32_t>& units)
    {
        std::string s = "pdwUnits []={ ";
        for (uint32_t u : units) {
            if (u == END_MARK)
                break;
            s += Format("0x%8.8X ", u);
        }
        Item(s + "}");
    }
    // The Out methods log what a pointer leads to, with a star before the name, and accept null,
    // which they log as "is NULL". They read through the pointer at once, so the value must
    // already be set when they are called.
    void OutNum(const char* name, const uint32_t* p, const char* unit = nullptr)
    {
        if (!p)
            Item(Format("%s is NULL", name));
        else if (unit)
            Item(Format("*%s=%d (%s)", name, static_cast<int>(*p), unit));
        else
            Item(Format("*%s=%d", name, static_cast<int>(*p)));
    }
    // An empty word leaves out the parentheses, which lets a caller pass a description just when
    // it has one.
    void OutHex(const char* name, const uint32_t* p, std::string_view word = {})
    {
        if (!p)
            Item(Format("%s is NULL", name));
        else if (!word.empty())
            Item(Format("*%s=0x%8.8X (%s)", name, *p, std::string(word).c_str()));
        else
            Item(Format("*%s=0x%8.8X", name, *p));
    }
    // Any nonzero value counts as yes, not just 1.
    void OutWord(const char* name, const uint32_t* p, const char* yes, const char* no)
    {
        if (!p)
            Item(Format("%s is NULL", name));
        else
            Item(Format("*%s=%d (%s)", name, static_cast<int>(*p), *p ? yes : no));
    }
    void OutType(const char* name, const uint32_t* p)
    {
        if (!p)
            Item(Format("%s is NULL", name));
        else
            Item(Format("*%s=0x%X (%s)", name, *p, std::string(CPrimoBinder::TypeName(*p)).c_str()));
    }
    void Bytes(const char* name, std::span<const uint8_t> data)
    {
        // An empty span is logged as null, whether or not its pointer is.
        if (data.empty()) {
            Item(Format("%s=null", name));
            return;
        }
        std::string s = Format("%s={ ", name);
        // Limits the dump to 256 bytes: a 300-byte buffer gives 512 hexadecimal digits followed by
        // ",...". The pieces are appended to a string and passed to Item directly, so Format's own
        // limit does not cut them.
        const size_t n = std::min<size_t>(data.size(), 256);
        for (size_t i = 0; i < n; ++i)
            s += Format("%2.2x", data[i]);
        if (data.size() > 256)
            s += ",...";
        Item(s + " }");
    }
    void Speeds(const char* listName, const SpeedTable* t)
    {
        if (!t) {
            Item(Format("%s is NULL", listName));
            return;
        }
        static const char* const kSuffix[3] = {"-ROM", "-R", "-RW"};
        std::string s = listName;
        for (int i = 0; i < 3; ++i) {
            // The list name is written once, before the first suffix. With the name "CD" and the
            // speeds 4 8 16, 4 8 and 4 the item reads "CD-ROM={ 4 8 16 }, -R={ 4 8 }, -RW={ 4 }".
            s += Format("%s%s={ ", i ? ", " : "", kSuffix[i]);
            for (uint32_t v : t->lists[i])
                s += Format("%d ", static_cast<int>(v));
            s += "}";
        }
        Item(s);
    }

    // Ends the arguments and writes them: the engine runs next.
    void Call()
    {
        m_text += " || ";
        m_binder.Write(m_text);
        // The text is emptied so that Done writes just the result part, and m_first is set again
        // so that this part starts without a comma.
        m_text.clear();
        m_first = true;
    }
    // Starts the result part: "Return=%d (%s)".
    void Return(uint32_t code)
    {
        Item(Format("Return=%d (%s)", static_cast<int>(code), std::string(CPrimoBinder::ResultName(code)).c_str()));
    }
    // The counterpart of Return for the entries that answer true or false and have no code to
    // name.
    void ReturnBool(bool ok) { Item(Format("bResult=%s", ok ? "TRUE" : "FALSE")); }
    void Done()
    {
        // Closes the result part. An item added after this would not be written, because the
        // destructor logs a line of its own and ignores m_text.
        m_text += " || ";
        m_binder.Write(m_text);
        m_text.clear();
    }

private:
    // Held by reference, so the binder has to outlive the scope; the destructor still writes
    // through it.
    CPrimoBinder& m_binder;
    // The pointer is kept without copying the characters. The wrappers pass string literals, which
    // live as long as the program.
    const char* m_entry;
    std::string m_text;
    bool m_first = true;
};

namespace {

// Runs an engine call; an exception inside the engine counts as an internal error.
template <class F>
uint32_t Guarded(F&& f) noexcept
{
    // Turning the exception into a code lets the wrapper go on to log Return and hand back an
    // ordinary result. What the exception said is not kept.
    try {
        return f();
    } catch (...) {
        return INTERR;
    }
}

} // namespace

// Takes ownership of the engine, keeps a reference to the clock, which must outlive the binder,
// and starts with local time as the source of stamps.
CPrimoBinder::CPrimoBinder(std::unique_ptr<IPrimoEngine> engine, platform::Clock& clock)
    : m_engine(std::move(engine)), m_clock(clock), m_stamp(LocalStamp)
{
    CPrimoBinder* expected = nullptr;
    // Claims the slot only if it is empty. When a second binder is attempted the constructor
    // throws, so its destructor never runs and the first binder keeps the slot.
    if (!g_binder.compare_exchange_strong(expected, this))
        throw CCommonException(E_UNEXPECTED);
}

CPrimoBinder::~CPrimoBinder()
{
    CPrimoBinder* self = this;
    // Clears the slot only if it still holds this binder.
    g_binder.compare_exchange_strong(self, nullptr);
}

bool CPrimoBinder::IsExported(std::string_view entry) const noexcept
{
    // A binder without an engine exports nothing, so Require throws for it instead of following a
    // null pointer.
    return m_engine && m_engine->Exports(entry);
}

// The wrappers call this after Call, so an attempt to use a missing entry is in the log before the
// exception leaves. It stands outside Guarded, which would otherwise turn the exception into
// INTERR.
IPrimoEngine& CPrimoBinder::Require(std::string_view entry) const
{
    if (!IsExported(entry))
        throw CCommonException(E_UNEXPECTED);
    return *m_engine;
}

std::string CPrimoBinder::Stamp() const
{
    // Without a stamp function the brackets in the log stay empty.
    return m_stamp ? m_stamp() : std::string();
}

// The codes have gaps, such as 5, 15 and 19 to 23, which give "?". The views refer to literals and
// so stay valid after the call.
std::string_view CPrimoBinder::ResultName(uint32_t code) noexcept
{
    switch (code) {
    case 0: return "PRIMOSDK_OK";
    case 1: return "PRIMOSDK_CMDSEQUENCE";
    case 2: return "PRIMOSDK_NOASPI";
    case 3: return "PRIMOSDK_INTERR";
    case 4: return "PRIMOSDK_BADPARAM";
    case 6: return "PRIMOSDK_ALREADYEXIST";
    case 7: return "PRIMOSDK_NOTREADABLE";
    case 8: return "PRIMOSDK_NOSPACE";
    case 9: return "PRIMOSDK_INVALIDMEDIUM";
    case 10: return "PRIMOSDK_RUNNING";
    case 11: return "PRIMOSDK_BUR";
    case 12: return "PRIMOSDK_SCSIERROR";
    case 13: return "PRIMOSDK_UNITERROR";
    case 14: return "PRIMOSDK_NOTREADY";
    case 16: return "PRIMOSDK_INVALIDSOURCE";
    case 17: return "PRIMOSDK_INCOMPATIBLE";
    case 18: return "PRIMOSDK_FILEERROR";
    case 24: return "PRIMOSDK_USERABORT";
    case 25: return "PRIMOSDK_BADHANDLE";
    case 26: return "PRIMOSDK_BADUNIT";
    case 27: return "PRIMOSDK_ERRORLOADING";
    case 29: return "PRIMOSDK_NOAINCONTROL";
    case 30: return "PRIMOSDK_READERROR";
    case 31: return "PRIMOSDK_WRITEERROR";
    case 32: return "PRIMOSDK_TMPOVERFLOW";
    case 33: return "PRIMOSDK_DVDSTRUCTERROR";
    case 34: return "PRIMOSDK_FILETOOLARGE";
    default: return "?";
    }
}

// The cases are decimal, the log hexadecimal: 514 is 0x202. The numbering jumps from 521, 0x209,
// to 528, 0x210, as if the hexadecimal digits were decimal ones.
std::string_view CPrimoBinder::TypeName(uint32_t type) noexcept
{
    switch (type) {
    case 513: return "PRIMOSDK_CDROM";
    case 514: return "PRIMOSDK_CDR";
    case 515: return "PRIMOSDK_CDRW";
    case 516: return "PRIMOSDK_DVDR";
    case 517: return "PRIMOSDK_DVDROM";
    case 518: return "PRIMOSDK_DVDRAM";
    case 519: return "PRIMOSDK_DVDRW";
    case 520: return "PRIMOSDK_ROBOTICS";
    case 521: return "PRIMOSDK_DVDPRW";
    case 528: return "PRIMOSDK_DVDPR";
    case 529: return "PRIMOSDK_DDCDROM";
    case 530: return "PRIMOSDK_DDCDR";
    case 531: return "PRIMOSDK_DDCDRW";
    case 544: return "PRIMOSDK_OTHER";
    default: return "?";
    }
}

// Names the flags shared by the tray, lock, image and write entries. For 33, which is 1 + 32, the
// result is "PRIMOSDK_OPENTRAYEJECT,PRIMOSDK_WRITE". Zero gives an empty string.
std::string CPrimoBinder::FlagNames(uint32_t flags)
{
    // Unlike the words for BitWords these carry no comma; the loop sets one between names. The
    // order of the table is the order in the log.
    static const std::pair<uint32_t, const char*> kFlags[] = {
        {1, "PRIMOSDK_OPENTRAYEJECT"}, {2, "PRIMOSDK_CLOSETRAY"}, {4, "PRIMOSDK_LOCK"}, {8, "PRIMOSDK_UNLOCK"},
        {16, "PRIMOSDK_TEST"}, {32, "PRIMOSDK_WRITE"}, {64, "PRIMOSDK_IMMEDIATE"}, {128, "PRIMOSDK_BURNPROOF"},
        {256, "PRIMOSDK_ISOLEVEL1"}, {512, "PRIMOSDK_JOLIET"}, {1024, "PRIMOSDK_UDF"},
        {2048, "PRIMOSDK_DVDPRQUICK"}, {4096, "PRIMOSDK_ORIGDATE"}, {8192, "PRIMOSDK_SETNOW"},
        {0x4000, "PRIMOSDK_MODE1"}, {0x8000, "PRIMOSDK_MODE2"}, {0x10000, "PRIMOSDK_CLOSEDISC"},
        {0x20000, "PRIMOSDK_COPYPREGAP"}, {0x40000, "PRIMOSDK_NOPREGAP"}, {0x80000, "PRIMOSDK_RESETDRIVES"},
        {0x800000, "PRIMOSDK_SAO"}, {0x1000000, "PRIMOSDK_TAO"}, {0x2000000, "PRIMOSDK_VIDEOCD"},
        {0x4000000, "PRIMOSDK_CHECKDUPLI"}};
    std::string out;
    for (const auto& [bit, name] : kFlags) {
        if (!(flags & bit))
            continue;
        if (!out.empty())
            out += ",";
        out += name;
    }
    return out;
}

// Success here is INIT_OK_A or INIT_OK_B, not just OK as in the other entries, so callers have to
// test for both.
uint32_t CPrimoBinder::PrimoSDK_Init(uint32_t* pdwRelease)
{
    CEngineCall c(*this, "PrimoSDK_Init");
    // With no arguments to gather, Call still has to come before the engine runs; otherwise a call
    // that hangs would leave no trace.
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_Init");
    const uint32_t r = Guarded([&] { return e.Init(pdwRelease); });
    c.Return(r);
    // The release is packed as one byte, one byte and 16 bits: 0x01010190 is logged as 1.1.400. It
    // is read only after success and only when the caller asked for it.
    if ((r == INIT_OK_A || r == INIT_OK_B) && pdwRelease)
        c.Item(Format("*pdwRelease=%d.%d.%d", *pdwRelease >> 24, (*pdwRelease >> 16) & 0xFF, *pdwRelease & 0xFFFF));
    c.Done();
    return r;
}

// No handle is involved: this entry closes what PrimoSDK_Init opened for the engine as a whole.
uint32_t CPrimoBinder::PrimoSDK_End()
{
    CEngineCall c(*this, "PrimoSDK_End");
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_End");
    const uint32_t r = Guarded([&] { return e.End(); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_GetHandle(uint32_t* pdwHandle)
{
    CEngineCall c(*this, "PrimoSDK_GetHandle");
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_GetHandle");
    const uint32_t r = Guarded([&] { return e.GetHandle(pdwHandle); });
    c.Return(r);
    // Outputs are logged only after OK, since a failed call may have left the caller's variable
    // unset.
    if (r == OK)
        c.OutHex("pdwHandle", pdwHandle);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_ReleaseHandle(uint32_t dwHandle)
{
    CEngineCall c(*this, "PrimoSDK_ReleaseHandle");
    c.Hex("dwHandle", dwHandle);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_ReleaseHandle");
    const uint32_t r = Guarded([&] { return e.ReleaseHandle(dwHandle); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_UnitInfo(uint32_t dwHandle, uint32_t* pdwUnit, uint32_t* pdwType,
                                         std::string* szDescr, uint32_t* pdwReady)
{
    // The unit is both input and output. It is logged before the call with what the caller asked
    // for and again afterwards with what the engine put there, so the caller must set it first.
    CEngineCall c(*this, "PrimoSDK_UnitInfo");
    c.Hex("dwHandle", dwHandle);
    c.OutHex("pdwUnit", pdwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_UnitInfo");
    const uint32_t r = Guarded([&] { return e.UnitInfo(dwHandle, pdwUnit, pdwType, szDescr, pdwReady); });
    c.Return(r);
    if (r == OK) {
        c.OutHex("pdwUnit", pdwUnit);
        c.OutType("pdwType", pdwType);
        // Str takes a reference, so null is ruled out here; the Out methods do that check
        // themselves.
        if (szDescr)
            c.Str("szDescr", *szDescr);
        c.OutWord("pdwReady", pdwReady, "Ready", "Not Ready");
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_UnitInfo2(uint32_t dwHandle, uint32_t dwUnit, std::vector<uint32_t>* pdwTypes,
                                          uint32_t* pdwClass)
{
    CEngineCall c(*this, "PrimoSDK_UnitInfo2");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_UnitInfo2");
    const uint32_t r = Guarded([&] { return e.UnitInfo2(dwHandle, dwUnit, pdwTypes, pdwClass); });
    c.Return(r);
    if (r == OK) {
        if (pdwTypes) {
            std::string s = "pdwTypes[]={ ";
            for (uint32_t t : *pdwTypes) {
                // The engine's list may carry an end mark inside the vector. It stops the log but
                // stays in what the caller receives, so callers have to look for it as well.
                if (t == END_MARK)
                    break;
                s += Format("0x%X (%s) ", t, std::string(TypeName(t)).c_str());
            }
            c.Item(s + "}");
        }
        // Just one class has a name here; any other number is logged with "?".
        if (pdwClass)
            c.Item(Format("*pdwClass=%d (%s)", static_cast<int>(*pdwClass),
                          *pdwClass == UNITCLASS_8000 ? "PRIMOSDK_CLASS_8000" : "?"));
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_UnitSpeeds(uint32_t dwHandle, uint32_t dwUnit, SpeedTable* pdwCDSpeeds,
                                           SpeedTable* pdwDVDSpeeds, uint32_t* pdwCapabilities)
{
    CEngineCall c(*this, "PrimoSDK_UnitSpeeds");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_UnitSpeeds");
    const uint32_t r = Guarded([&] { return e.UnitSpeeds(dwHandle, dwUnit, pdwCDSpeeds, pdwDVDSpeeds, pdwCapabilities); });
    c.Return(r);
    if (r == OK) {
        // Both tables may be null; Speeds logs that instead of reading them.
        c.Speeds("CD", pdwCDSpeeds);
        c.Speeds("DVD", pdwDVDSpeeds);
        // The words begin with a comma, so capabilities of 3 appear as "0x00000003 (,BURN-Proof,CD
        // Text)".
        if (pdwCapabilities)
            c.Item(Format("*pdwCapabilities=0x%8.8X (%s)", *pdwCapabilities,
                          BitWords(*pdwCapabilities, {{1, ",BURN-Proof"}, {2, ",CD Text"}, {4, ",PRIMOSDK_BEST"},
                                                      {8, ",DVD-ROM"}, {16, ",open the tray after Test"},
                                                      {32, ",open the tray after Record"}})
                              .c_str()));
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_UnitReady(uint32_t dwHandle, uint32_t dwUnit, uint32_t* pdwReady)
{
    CEngineCall c(*this, "PrimoSDK_UnitReady");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_UnitReady");
    const uint32_t r = Guarded([&] { return e.UnitReady(dwHandle, dwUnit, pdwReady); });
    c.Return(r);
    // OK means that the question was answered, not that the drive is ready; readiness is in the
    // output value.
    if (r == OK)
        c.OutWord("pdwReady", pdwReady, "Ready", "Not Ready");
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_UnitStatus(uint32_t dwHandle, uint32_t dwUnit, uint32_t* pdwCommand,
                                           uint32_t* pdwSense, uint32_t* pdwASC, uint32_t* pdwASCQ)
{
    CEngineCall c(*this, "PrimoSDK_UnitStatus");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_UnitStatus");
    const uint32_t r = Guarded([&] { return e.UnitStatus(dwHandle, dwUnit, pdwCommand, pdwSense, pdwASC, pdwASCQ); });
    c.Return(r);
    // Unlike most entries, this one logs its outputs whatever the result is. The pointers must
    // therefore be null or lead to variables that were set before the call.
    c.OutHex("pdwCommand", pdwCommand);
    c.OutHex("pdwSense", pdwSense);
    c.OutHex("pdwASC", pdwASC);
    c.OutHex("pdwASCQ", pdwASCQ);
    c.Done();
    return r;
}

// Makes the wrapper for entries that take a handle, a unit and flags and return just a code.
// #Entry turns the method name into the string used both for the log and for the export check, so
// the two cannot differ. The macro is removed again after its last use.
#define QVLD_UNIT_FLAGS_CALL(Entry, method)                                                                 \
    uint32_t CPrimoBinder::Entry(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags)                     \
    {                                                                                                      \
        CEngineCall c(*this, #Entry);                                                                      \
        c.Hex("dwHandle", dwHandle);                                                                       \
        c.Hex("*pdwUnit", dwUnit);                                                                         \
        c.Flags("dwFlags", dwFlags);                                                                       \
        c.Call();                                                                                          \
        IPrimoEngine& e = Require(#Entry);                                                                 \
        const uint32_t r = Guarded([&] { return e.method(dwHandle, dwUnit, dwFlags); });                  \
        c.Return(r);                                                                                       \
        c.Done();                                                                                          \
        return r;                                                                                          \
    }
// The first argument has to be the exported entry name exactly as declared in the class, the
// second the method of IPrimoEngine that serves it.
QVLD_UNIT_FLAGS_CALL(PrimoSDK_MoveMedium, MoveMedium)
QVLD_UNIT_FLAGS_CALL(PrimoSDK_UnitAIN, UnitAIN)
QVLD_UNIT_FLAGS_CALL(PrimoSDK_UnitLock, UnitLock)
#undef QVLD_UNIT_FLAGS_CALL

uint32_t CPrimoBinder::PrimoSDK_UnitVxBlock(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags,
                                            const std::string& szAppName)
{
    // Declared outside the inner block because the block exists to end the log scope early: the
    // exit line, with its time, is written before the wait and so does not include it. The wait
    // depends on the flags being exactly UNLOCK and not on the result, so a failed unlock waits
    // too. If Require throws, there is no wait.
    uint32_t r;
    {
        CEngineCall c(*this, "PrimoSDK_UnitVxBlock");
        c.Hex("dwHandle", dwHandle);
        c.Hex("*pdwUnit", dwUnit);
        c.Flags("dwFlags", dwFlags);
        c.Str("szAppName", szAppName);
        c.Call();
        IPrimoEngine& e = Require("PrimoSDK_UnitVxBlock");
        r = Guarded([&] { return e.UnitVxBlock(dwHandle, dwUnit, dwFlags, szAppName); });
        c.Return(r);
        c.Done();
    }
    // The engine needs a moment before the drive is usable by others again.
    if (dwFlags == UNLOCK)
        m_clock.Sleep(200);
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_Command(uint32_t dwHandle, uint32_t dwUnit, std::span<const uint8_t> pCmd,
                                        std::span<uint8_t> pData, uint32_t dwFlag, uint32_t dwTimeOut,
                                        uint32_t* pdwSense, uint32_t* pdwASC, uint32_t* pdwASCQ)
{
    // Indexed by dwFlag: bit 1 is data in, bit 2 data out, and 3 has both. The test for less than
    // 4 below keeps other values away from the array and logs them as "?".
    static const char* const kDirection[] = {"PRIMOSDK_NODATA", "PRIMOSDK_DATAIN", "PRIMOSDK_DATAOUT",
                                             "PRIMOSDK_DATAIN | PRIMOSDK_DATAOUT"};
    CEngineCall c(*this, "PrimoSDK_Command");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Bytes("pCmd", pCmd);
    // Just the length is logged before the call. For data coming in, the buffer has no meaningful
    // content until the engine has filled it.
    c.Num("dwDataLen", static_cast<uint32_t>(pData.size()));
    c.Item(Format("dwFlag=%d (%s)", static_cast<int>(dwFlag), dwFlag < 4 ? kDirection[dwFlag] : "?"));
    c.Num("dwTimeOut", dwTimeOut, "[msec]");
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_Command");
    const uint32_t r = Guarded([&] {
        return e.Command(dwHandle, dwUnit, pCmd, pData, dwFlag, dwTimeOut, pdwSense, pdwASC, pdwASCQ);
    });
    c.Return(r);
    // The whole buffer is dumped, up to the limit in Bytes, and not just the part the device
    // filled; no count of received bytes is available here.
    if (r == OK) {
        c.Bytes("pData", pData);
        c.OutHex("pdwSense", pdwSense);
        c.OutHex("pdwASC", pdwASC);
        c.OutHex("pdwASCQ", pdwASCQ);
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_DiscInfo(uint32_t dwHandle, uint32_t dwUnit, DiscInfo* info)
{
    CEngineCall c(*this, "PrimoSDK_DiscInfo");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_DiscInfo");
    const uint32_t r = Guarded([&] { return e.DiscInfo(dwHandle, dwUnit, info); });
    c.Return(r);
    // The fields are passed by address and so are not null, but info itself may be, in which case
    // just the return code is logged.
    if (r == OK && info) {
        c.OutHex("pdwMediumType", &info->kind, KindName(info->kind));
        c.OutHex("pdwMediumFormat", &info->format, FormatName(info->format));
        c.OutWord("pdwErasable", &info->erasable, "Erasable", "Not erasable");
        c.OutNum("pdwTracks", &info->tracks);
        // Used and free space are in sectors, not bytes.
        c.OutNum("pdwUsed", &info->used, "sectors");
        c.OutNum("pdwFree", &info->free, "sectors");
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_DiscInfo2(uint32_t dwHandle, uint32_t dwUnit, uint32_t* pdwMediaType,
                                          uint32_t* pdwProtectedDVD, uint32_t* pdwFlags, uint32_t* pdwPhysicalType)
{
    CEngineCall c(*this, "PrimoSDK_DiscInfo2");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_DiscInfo2");
    const uint32_t r =
        Guarded([&] { return e.DiscInfo2(dwHandle, dwUnit, pdwMediaType, pdwProtectedDVD, pdwFlags, pdwPhysicalType); });
    c.Return(r);
    if (r == OK) {
        c.OutType("pdwMediaType", pdwMediaType);
        c.OutWord("pdwProtectedDVD", pdwProtectedDVD, "Protected DVD", "Not protected DVD");
        // The pointer is tested before it is read because the word is worked out ahead of OutHex
        // and its own null check. Without the bit the word is empty and just the number is logged.
        c.OutHex("pdwFlags", pdwFlags, pdwFlags && (*pdwFlags & 1) ? "PRIMOSDK_PACKETWRITTEN" : "");
        // The log label differs from the parameter name: look for pdwMediaTypeEx to find the
        // physical type.
        c.OutType("pdwMediaTypeEx", pdwPhysicalType);
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_TrackInfo(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwTrackNumber,
                                          uint32_t* pdwSessionNumber, uint32_t* pdwTrackType, uint32_t* pdwPreGap,
                                          uint32_t* pdwStart, uint32_t* pdwLength)
{
    CEngineCall c(*this, "PrimoSDK_TrackInfo");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Num("dwTrackNumber", dwTrackNumber);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_TrackInfo");
    const uint32_t r = Guarded([&] {
        return e.TrackInfo(dwHandle, dwUnit, dwTrackNumber, pdwSessionNumber, pdwTrackType, pdwPreGap, pdwStart,
                           pdwLength);
    });
    c.Return(r);
    if (r == OK) {
        c.OutNum("pdwSessionNumber", pdwSessionNumber);
        // The null check is needed here because the type is read to choose its word before any Out
        // method sees the pointer.
        if (pdwTrackType)
            c.Item(Format("*pdwTrackType=%d (%s)", static_cast<int>(*pdwTrackType),
                          std::string(TrackTypeName(*pdwTrackType)).c_str()));
        // Positions and lengths are in sectors. For audio, 75 sectors make one second, so a gap of
        // 150 is two seconds.
        c.OutNum("pdwPreGap", pdwPreGap, "sectors");
        c.OutNum("pdwStart", pdwStart, "sectors");
        c.OutNum("pdwLength", pdwLength, "sectors");
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_GetDiscSpeed(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwRequestedSpeed100thX,
                                             uint32_t* pdwGottenSpeed100thX)
{
    CEngineCall c(*this, "PrimoSDK_GetDiscSpeed");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    // Speed gives the symbolic requests, such as the highest speed, their name; the engine
    // receives the number unchanged.
    c.Speed("dwRequestedSpeed100thX", dwRequestedSpeed100thX);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_GetDiscSpeed");
    const uint32_t r =
        Guarded([&] { return e.GetDiscSpeed(dwHandle, dwUnit, dwRequestedSpeed100thX, pdwGottenSpeed100thX); });
    c.Return(r);
    // The answer counts hundredths of single speed: 1600 is logged as "1600 (x 0.01)" and means
    // 16x.
    if (r == OK)
        c.OutNum("pdwGottenSpeed100thX", pdwGottenSpeed100thX, "x 0.01");
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_GetDiscSpeedList(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwMax,
                                                 std::vector<uint32_t>* pdwSpeedList)
{
    CEngineCall c(*this, "PrimoSDK_GetDiscSpeedList");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    // The limit is handed to the engine; nothing here shortens a longer list.
    c.Num("dwMax", dwMax);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_GetDiscSpeedList");
    const uint32_t r = Guarded([&] { return e.GetDiscSpeedList(dwHandle, dwUnit, dwMax, pdwSpeedList); });
    c.Return(r);
    if (r == OK && pdwSpeedList) {
        std::string s = "Speed100thX={ ";
        // This list has no end mark: all elements are logged, again in hundredths, so 400 means
        // 4x.
        for (uint32_t v : *pdwSpeedList)
            s += Format("%d ", static_cast<int>(v));
        c.Item(s + "}");
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_EraseMedium(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwFlags)
{
    CEngineCall c(*this, "PrimoSDK_EraseMedium");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    // Erase flags have their own meaning for bits 1, 2 and 4. FlagNames would log them as tray and
    // lock flags, so this entry brings its own words; 1 appears as "0x00000001
    // (,PRIMOSDK_ERASEQUICK)".
    c.Item(Format("dwFlags=0x%8.8X (%s)", dwFlags,
                  BitWords(dwFlags, {{1, ",PRIMOSDK_ERASEQUICK"}, {2, ",PRIMOSDK_ERASEFULL"}, {4, ",PRIMOSDK_ERASELAST"}})
                      .c_str()));
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_EraseMedium");
    const uint32_t r = Guarded([&] { return e.EraseMedium(dwHandle, dwUnit, dwFlags); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_ExtractAudioTrack(uint32_t dwHandle, uint32_t dwUnit, uint32_t dwTrack,
                                                  const std::string& szWavFile, uint32_t* pdwSize)
{
    CEngineCall c(*this, "PrimoSDK_ExtractAudioTrack");
    c.Hex("dwHandle", dwHandle);
    c.Hex("*pdwUnit", dwUnit);
    c.Num("dwTrack", dwTrack);
    c.Str("szWavFile", szWavFile);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_ExtractAudioTrack");
    const uint32_t r = Guarded([&] { return e.ExtractAudioTrack(dwHandle, dwUnit, dwTrack, szWavFile, pdwSize); });
    c.Return(r);
    // The size is in sectors of the track, not in bytes of the file written.
    if (r == OK)
        c.OutNum("pdwSize", pdwSize, "sectors");
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_NewImage(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits,
                                         const std::string& szVolume, uint32_t dwTrackToLoad, uint32_t dwFlags,
                                         uint32_t dwSwapThreshold, const std::string& szTemp)
{
    CEngineCall c(*this, "PrimoSDK_NewImage");
    c.Hex("dwHandle", dwHandle);
    // Several drives can be given at once; the vector is passed on whole, including any END_MARK.
    c.Units(pdwUnits);
    c.Str("szVolume", szVolume);
    c.Num("dwTrackToLoad", dwTrackToLoad);
    c.Flags("dwFlags", dwFlags);
    c.Num("dwSwapThreshold", dwSwapThreshold);
    c.Str("szTemp", szTemp);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_NewImage");
    const uint32_t r = Guarded([&] {
        return e.NewImage(dwHandle, pdwUnits, szVolume, dwTrackToLoad, dwFlags, dwSwapThreshold, szTemp);
    });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_AddFolder(uint32_t dwHandle, const std::string& szFolder)
{
    CEngineCall c(*this, "PrimoSDK_AddFolder");
    // The handle ties this folder to the image begun with PrimoSDK_NewImage; the binder keeps no
    // image state and does not check the order.
    c.Hex("dwHandle", dwHandle);
    c.Str("szFolder", szFolder);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_AddFolder");
    const uint32_t r = Guarded([&] { return e.AddFolder(dwHandle, szFolder); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_AddFile(uint32_t dwHandle, const std::string& szFileOnCD,
                                        const std::string& szSourceFile)
{
    CEngineCall c(*this, "PrimoSDK_AddFile");
    c.Hex("dwHandle", dwHandle);
    // The disc path comes first and the source second, the same order as in the engine's AddFile.
    // Both are strings, so a swap would compile.
    c.Str("szFileOnCD", szFileOnCD);
    c.Str("szSourceFile", szSourceFile);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_AddFile");
    const uint32_t r = Guarded([&] { return e.AddFile(dwHandle, szFileOnCD, szSourceFile); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_WriteImage(uint32_t dwHandle, uint32_t dwFlags, uint32_t dwSpeed, uint32_t* pdwSize)
{
    CEngineCall c(*this, "PrimoSDK_WriteImage");
    c.Hex("dwHandle", dwHandle);
    c.Flags("dwFlags", dwFlags);
    c.Speed("dwSpeed", dwSpeed);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_WriteImage");
    const uint32_t r = Guarded([&] { return e.WriteImage(dwHandle, dwFlags, dwSpeed, pdwSize); });
    c.Return(r);
    // A failed write logs no size, so a value left in the caller's variable by an earlier call is
    // not mistaken for a result.
    if (r == OK)
        c.OutNum("pdwSize", pdwSize, "sectors");
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_CloseImage(uint32_t dwHandle)
{
    CEngineCall c(*this, "PrimoSDK_CloseImage");
    c.Hex("dwHandle", dwHandle);
    // The wrapper does nothing beyond the engine call, so closing after a failed write is up to
    // the caller.
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_CloseImage");
    const uint32_t r = Guarded([&] { return e.CloseImage(dwHandle); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_WriteGI(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits,
                                        const std::string& szGIFile, uint32_t dwFlags, uint32_t dwSpeed)
{
    CEngineCall c(*this, "PrimoSDK_WriteGI");
    c.Hex("dwHandle", dwHandle);
    c.Units(pdwUnits);
    // Item formats name and value together, so a very long path is shortened in the log; the
    // engine still gets the full string.
    c.Str("szGIFile", szGIFile);
    c.Flags("dwFlags", dwFlags);
    c.Speed("dwSpeed", dwSpeed);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_WriteGI");
    const uint32_t r = Guarded([&] { return e.WriteGI(dwHandle, pdwUnits, szGIFile, dwFlags, dwSpeed); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_ReadGI(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits,
                                       const std::string& szGIFile, uint32_t dwFlags)
{
    CEngineCall c(*this, "PrimoSDK_ReadGI");
    c.Hex("dwHandle", dwHandle);
    c.Units(pdwUnits);
    c.Str("szGIFile", szGIFile);
    // Reading takes flags but no speed, unlike PrimoSDK_WriteGI.
    c.Flags("dwFlags", dwFlags);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_ReadGI");
    const uint32_t r = Guarded([&] { return e.ReadGI(dwHandle, pdwUnits, szGIFile, dwFlags); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_RunningStatus(uint32_t dwHandle, uint32_t dwFlags, uint32_t* pdwCurSector,
                                              uint32_t* pdwTotSector)
{
    CEngineCall c(*this, "PrimoSDK_RunningStatus");
    c.Hex("dwHandle", dwHandle);
    // The flag is a command, not a set of bits, and is compared as a whole: either ask for the
    // status or abort. The combination of both would be logged as "?".
    c.Item(Format("dwFlags=0x%8.8X (%s)", dwFlags,
                  dwFlags == GETSTATUS ? "PRIMOSDK_GETSTATUS" : dwFlags == ABORT ? "PRIMOSDK_ABORT" : "?"));
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_RunningStatus");
    const uint32_t r = Guarded([&] { return e.RunningStatus(dwHandle, dwFlags, pdwCurSector, pdwTotSector); });
    c.Return(r);
    // While an operation runs, RUNNING is the normal answer and not a failure, and an aborted one
    // still has a position. The sector counts are therefore logged for these two codes as well as
    // for OK.
    if (r == OK || r == RUNNING || r == USERABORT) {
        c.OutNum("pdwCurSector", pdwCurSector, "sectors");
        c.OutNum("pdwTotSector", pdwTotSector, "sectors");
    }
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_NewAudio(uint32_t dwHandle, const std::vector<uint32_t>& pdwUnits)
{
    CEngineCall c(*this, "PrimoSDK_NewAudio");
    c.Hex("dwHandle", dwHandle);
    // As for an image, the units end at END_MARK or with the vector, and the handle links the
    // later track and text calls to this disc.
    c.Units(pdwUnits);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_NewAudio");
    const uint32_t r = Guarded([&] { return e.NewAudio(dwHandle, pdwUnits); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_AddAudioTrack(uint32_t dwHandle, const std::string& szTrack, uint32_t dwPreGap,
                                              uint32_t* pdwSize)
{
    CEngineCall c(*this, "PrimoSDK_AddAudioTrack");
    c.Hex("dwHandle", dwHandle);
    c.Str("szTrack", szTrack);
    // The gap is in sectors: 150 is two seconds of audio.
    c.Num("dwPreGap", dwPreGap, "sectors");
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_AddAudioTrack");
    const uint32_t r = Guarded([&] { return e.AddAudioTrack(dwHandle, szTrack, dwPreGap, pdwSize); });
    c.Return(r);
    if (r == OK)
        c.OutNum("pdwSize", pdwSize, "sectors");
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_AddCDText(uint32_t dwHandle, uint32_t dwFlags, const std::string& szTitle,
                                          const std::string& szPerformer, const std::string& szComposer)
{
    CEngineCall c(*this, "PrimoSDK_AddCDText");
    c.Hex("dwHandle", dwHandle);
    // Logged as a bare number, because the flag names used for the other entries are not applied
    // to text flags.
    c.Hex("dwFlags", dwFlags);
    c.Str("szTitle", szTitle);
    c.Str("szPerformer", szPerformer);
    c.Str("szComposer", szComposer);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_AddCDText");
    const uint32_t r = Guarded([&] { return e.AddCDText(dwHandle, dwFlags, szTitle, szPerformer, szComposer); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_AddCDTextEJ(uint32_t dwHandle, uint32_t dwFlags, const std::string (&european)[3],
                                            const std::string (&japanese)[3])
{
    CEngineCall c(*this, "PrimoSDK_AddCDTextEJ");
    c.Hex("dwHandle", dwHandle);
    c.Hex("dwFlags", dwFlags);
    // The first three names belong to the European strings, the last three to the Japanese ones.
    // The second loop reaches them with 3 + i, so both arrays must keep the order title,
    // performer, composer.
    static const char* const kNames[6] = {"szTitleE", "szPerformerE", "szComposerE",
                                          "szTitleJ", "szPerformerJ", "szComposerJ"};
    for (int i = 0; i < 3; ++i)
        c.Str(kNames[i], european[i]);
    for (int i = 0; i < 3; ++i)
        c.Str(kNames[3 + i], japanese[i]);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_AddCDTextEJ");
    const uint32_t r = Guarded([&] { return e.AddCDTextEJ(dwHandle, dwFlags, european, japanese); });
    c.Return(r);
    c.Done();
    return r;
}

uint32_t CPrimoBinder::PrimoSDK_WriteAudio(uint32_t dwHandle, uint32_t dwFlags, uint32_t dwSpeed)
{
    CEngineCall c(*this, "PrimoSDK_WriteAudio");
    c.Hex("dwHandle", dwHandle);
    // Test and write are told apart only by these flags, so the log line shows which of the two a
    // call asked for.
    c.Flags("dwFlags", dwFlags);
    c.Speed("dwSpeed", dwSpeed);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_WriteAudio");
    const uint32_t r = Guarded([&] { return e.WriteAudio(dwHandle, dwFlags, dwSpeed); });
    c.Return(r);
    c.Done();
    return r;
}

// Closes the audio disc begun with PrimoSDK_NewAudio and, like the other closing entry, returns
// the engine's code unchanged.
uint32_t CPrimoBinder::PrimoSDK_CloseAudio(uint32_t dwHandle)
{
    CEngineCall c(*this, "PrimoSDK_CloseAudio");
    c.Hex("dwHandle", dwHandle);
    c.Call();
    IPrimoEngine& e = Require("PrimoSDK_CloseAudio");
    const uint32_t r = Guarded([&] { return e.CloseAudio(dwHandle); });
    c.Return(r);
    c.Done();
    return r;
}

bool CPrimoBinder::LockUnlockCd(bool bLock, char chDriveLetter, const std::string& pszAppName)
{
    // Adding 32 turns an ASCII capital into its small letter: 'E' is 69 and becomes 'e', 101.
    // Other characters pass unchanged. Both the log and the engine get the converted letter.
    const char letter = (chDriveLetter >= 'A' && chDriveLetter <= 'Z') ? static_cast<char>(chDriveLetter + 32)
                                                                        : chDriveLetter;
    CEngineCall c(*this, "LockUnlockCd");
    c.Item(Format("bLock=%s", bLock ? "TRUE" : "FALSE"));
    c.Item(Format("chDriveLetter=%c", letter));
    c.Str("pszAppName", pszAppName);
    c.Call();
    IPrimoEngine& e = Require("LockUnlockCd");
    bool ok = false;
    // Guarded returns a result code and does not suit a bool, so the exception is caught here. It
    // yields false, which the caller cannot tell from a refusal by the engine. Require stays
    // outside the block, so a missing entry still throws.
    try {
        ok = e.LockUnlockCd(bLock, letter, pszAppName);
    } catch (...) {
    }
    c.ReturnBool(ok);
    c.Done();
    return ok;
}

bool CPrimoBinder::XpWriteBlock(bool bLock, char chDriveLetter, const std::string& pszAppName)
{
    // The same conversion as in LockUnlockCd, so both entries accept either case.
    const char letter = (chDriveLetter >= 'A' && chDriveLetter <= 'Z') ? static_cast<char>(chDriveLetter + 32)
                                                                        : chDriveLetter;
    CEngineCall c(*this, "XpWriteBlock");
    c.Item(Format("bLock=%s", bLock ? "TRUE" : "FALSE"));
    c.Item(Format("chDriveLetter=%c", letter));
    c.Str("pszAppName", pszAppName);
    c.Call();
    IPrimoEngine& e = Require("XpWriteBlock");
    // Starts as false so that an exception from the engine leaves a defined answer for both the
    // log and the caller.
    bool ok = false;
    try {
        ok = e.XpWriteBlock(bLock, letter, pszAppName);
    } catch (...) {
    }
    c.ReturnBool(ok);
    c.Done();
    return ok;
}
