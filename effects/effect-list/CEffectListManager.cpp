/*
 * Keeps the lists of installed VST and DX plug-ins: loads them from two files, rebuilds them by
 * scanning, answers lookups by a flat index and writes them back. Each load or scan is followed by
 * a recount, because the lookups rely on the cumulative table and the DX count. Saving compares
 * the new lists with the stored ones and asks the user before a shorter list replaces a longer
 * one. The same lists, with the configured plug-in folders, feed a program-wide gate that decides
 * which module paths may load; it reads them again from disk after a save.
 */
#include "effects/effect-list/CEffectListManager.h"

#include "effects/chain/CMemoryStream.h"
#include "effects/units/EffectState.h"
#include "fxhost/base/BwString.h"
#include "model/helpers/PathHelpers.h"
#include "platform/messages/Messages.h"
#include "platform/module/Module.h"
#include "platform/text/Utf.h"
#include "model/helpers/Trace.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/prefs/CBWPlugin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Texts of one list entry: no bound but the host library's own.
constexpr int32_t kEntryChars = 4096;

// Deserialises bytes through the list's own loader.
template <class List>
bool LoadInto(List& list, const std::vector<uint8_t>& bytes)
{
    auto stream = platform::MakeCom<CMemoryStream>();
    if (!stream->LoadFrom(bytes.data(), bytes.size()))
        return false;
    // The two list types name their loaders differently, so the branch is chosen at compile time
    // and the other one is never instantiated.
    if constexpr (std::is_same_v<List, fxhost::BW_VSTLIST_effectlib1>)
        return list.LoadVstList(stream.Get());
    else
        return list.LoadDxList(stream.Get());
}

// The reason the last failed file call left in errno.
std::string ErrnoReason(int error)
{
    // A failure that left errno at 0 is reported as an I/O error, since the text for 0 would
    // describe success.
    return std::strerror(error != 0 ? error : EIO);
}

// Serialises the list into memory first and touches the file only once that has worked, so a list
// that cannot be serialised leaves the file as it was. On a serialising or writing error, failure
// receives the path and the reason; when no stream can be made it stays unchanged.
template <class List>
HRESULT SaveFrom(const List& list, const std::string& path, std::string& failure)
{
    auto stream = platform::MakeCom<CMemoryStream>();
    if (!stream->Reset())
        return E_OUTOFMEMORY;
    bool saved = false;
    if constexpr (std::is_same_v<List, fxhost::BW_VSTLIST_effectlib1>)
        saved = list.SaveVstList(stream.Get());
    else
        saved = list.SaveDxList(stream.Get());
    std::vector<uint8_t> bytes(saved ? stream->GetSize() : 0);
    if (!saved || !stream->CopyTo(bytes.data(), bytes.size())) {
        failure = path + ": the list cannot be serialised";
        return E_FAIL;
    }
    // Cleared so that ErrnoReason does not report a value left by some earlier call.
    errno = 0;
    const HRESULT hr = effects::WriteWholeFile(path, bytes);
    if (FAILED(hr))
        failure = path + ": " + ErrnoReason(errno);
    return hr;
}

// The path made absolute and free of "." and ".." steps; empty for a relative path.
std::string Normal(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return {};
    // Works on the text alone: "/a/b/../c.so" becomes "/a/c.so" without looking at the disk, so
    // symbolic links are not resolved and the path need not exist.
    return fs::path(path).lexically_normal().string();
}

// Expects path to be normalised already; folder is normalised here. The character after the folder
// must be a slash, so with folder "/opt/vst/", cut to "/opt/vst", the path "/opt/vst/a.so" matches
// while "/opt/vst2/a.so" does not. The folder itself is not below itself, and a relative or empty
// folder matches nothing.
bool IsBelow(const std::string& path, const std::string& folder)
{
    std::string f = Normal(folder);
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    if (f.empty() || f == "/")
        return false; // the whole file system is no plug-in folder
    return path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/';
}

// The module files a VST list holds, over every folder it scanned.
int ModuleCount(const fxhost::BW_VSTLIST_effectlib1& list)
{
    size_t count = 0;
    for (const fxhost::BW_VSTFOLDER& folder : list.PathList().folders)
        count += folder.effects.size() + folder.instruments.size();
    return static_cast<int>(count);
}

// The effects and instruments a DX list holds.
int EntryCount(const fxhost::BW_DXLIST& list)
{
    return static_cast<int>(list.GetList(false).size() + list.GetList(true).size());
}

} // namespace

CEffectListManager::CEffectListManager(const std::string& vendorName, const std::string& hostName, int hostVersion,
                                       void* instance)
    : m_vstMessage(platform::RegisterMessage("CDlgEffectListScanNotifyVST")),
      m_dxMessage(platform::RegisterMessage("CDlgEffectListScanNotifyDX")), m_vendor(vendorName),
      m_hostName(hostName), m_hostVersion(hostVersion), m_instance(instance)
{
    // Both scans run through stored callables; these defaults pass straight on to the list's own
    // scan functions.
    m_vstScanner = [](fxhost::BW_VSTLIST_effectlib1& list, const std::u16string& name, const std::u16string& vendor,
                      int version, fxhost::BwVstScanCallback callback, intptr_t user, void* module) {
        return list.ScanVstPlugins(name, vendor, version, callback, user, module);
    };
    m_dxScanner = [](fxhost::BW_DXLIST& list, fxhost::DxScanCallback callback, void* user) {
        return list.ScanDx(callback, user);
    };
}

CEffectListManager::~CEffectListManager() = default;

void CEffectListManager::Post(platform::MessageId id, platform::WParam wParam, platform::LParam lParam) const
{
    // Without a live target the message is dropped, so scans also work when nobody listens.
    if (m_notify && platform::IsTarget(m_notify))
        (void)platform::PostMessage(m_notify, id, wParam, lParam);
}

HRESULT CEffectListManager::LoadLists(const std::string& vstPath, const std::string& dxPath)
{
    try {
        if (!m_vst)
            m_vst = std::make_unique<fxhost::BW_VSTLIST_effectlib1>();
        if (!m_dx)
            m_dx = std::make_unique<fxhost::BW_DXLIST>();
        std::vector<uint8_t> bytes;
        // The VST list is mandatory: anything but S_OK ends the load here, before the DX file is
        // read.
        if (effects::ReadWholeFile(vstPath, bytes) != S_OK || !LoadInto(*m_vst, bytes))
            return E_FAIL;
        (void)IndexVstList(nullptr);
        bool loaded = true;
        bytes.clear();
        const HRESULT dx = effects::ReadWholeFile(dxPath, bytes);
        // The DX file is judged more mildly: a success code other than S_OK counts as loaded and
        // leaves the DX list as it is. The recount below runs even after a failure, so that
        // m_dxCount matches whatever the list now holds.
        if (FAILED(dx))
            loaded = false;
        else if (dx == S_OK)
            loaded = LoadInto(*m_dx, bytes);
        (void)RefreshDxCount(nullptr);
        return loaded ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}

int CEffectListManager::GetVstModuleCount() const noexcept
{
    return m_vst ? ModuleCount(*m_vst) : 0;
}

CEffectListManager::StoredLists CEffectListManager::ReadStoredLists(const std::string& vstPath,
                                                                    const std::string& dxPath)
{
    StoredLists stored;
    // An empty vector stands for a file that could not be read as well as for one without content;
    // the callers treat both as nothing stored.
    if (effects::ReadWholeFile(vstPath, stored.vst) != S_OK)
        stored.vst.clear();
    if (effects::ReadWholeFile(dxPath, stored.dx) != S_OK)
        stored.dx.clear();
    return stored;
}

std::string CEffectListManager::SetAsidePath(const std::string& path)
{
    return path + ".kept";
}

// Takes the snapshot that the next SaveLists uses up. The bytes are held in memory and the files
// are renamed; the aside path is recorded only when the rename worked, so a non-empty aside path
// tells the later steps that a file is waiting under that name.
void CEffectListManager::KeepStoredLists(const std::string& vstPath, const std::string& dxPath)
{
    m_kept = ReadStoredLists(vstPath, dxPath);
    // Set aside, not removed: putting a file back by its name needs no room on the disk.
    for (auto [bytes, path, aside] : {std::tuple{&m_kept->vst, &vstPath, &m_kept->vstAside},
                                      std::tuple{&m_kept->dx, &dxPath, &m_kept->dxAside}}) {
        if (bytes->empty())
            continue;
        std::error_code ec;
        fs::rename(*path, SetAsidePath(*path), ec);
        if (!ec)
            *aside = SetAsidePath(*path);
    }
}

// Compares counts, not contents: with 40 stored modules, finding 40 or more passes silently, while
// 35 brings up the question. A list that is missing here, or whose stored bytes do not load, is
// never counted as shorter. When both lists have shrunk, the question shows the VST numbers. A
// refusal returns false after this manager has gone back to the stored lists.
bool CEffectListManager::MayReplaceStoredLists(const StoredLists& stored)
{
    // Nothing stored, or nothing readable, is nothing to lose.
    fxhost::BW_VSTLIST_effectlib1 old;
    const bool hadVst = m_vst && !stored.vst.empty() && LoadInto(old, stored.vst);
    fxhost::BW_DXLIST oldDx;
    const bool hadDx = m_dx && !stored.dx.empty() && LoadInto(oldDx, stored.dx);
    const int found = m_vst ? ModuleCount(*m_vst) : 0;
    const int before = hadVst ? ModuleCount(old) : 0;
    const int foundDx = m_dx ? EntryCount(*m_dx) : 0;
    const int beforeDx = hadDx ? EntryCount(oldDx) : 0;
    const bool fewerVst = hadVst && found < before;
    const bool fewerDx = hadDx && foundDx < beforeDx;
    if (!fewerVst && !fewerDx)
        return true;
    TracePrintf(1, "CEffectListManager: the new lists hold %d modules and %d DX entries, the stored ones %d and %d",
                found, foundDx, before, beforeDx);
    const std::string question =
        fewerVst ? FillTextId(kTextShorterList, {std::to_string(found), std::to_string(before)})
                 : FillTextId(kTextShorterList, {std::to_string(foundDx), std::to_string(beforeDx)});
    // The second button is the default, so confirming without reading keeps the stored lists.
    if (ShowMessageText(question, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDYES)
        return true;
    // This manager answers from the stored lists (an empty DX list where none was stored).
    if (m_vst && hadVst) {
        *m_vst = std::move(old);
        (void)IndexVstList(nullptr);
    }
    if (m_dx) {
        *m_dx = hadDx ? std::move(oldDx) : fxhost::BW_DXLIST();
        (void)RefreshDxCount(nullptr);
    }
    return false;
}

// Restores each file in one of two ways. A file set aside is renamed back, replacing what has been
// written at its path since. Otherwise, and only with writeBack, the bytes in memory are written,
// unless the file still holds exactly those bytes. Both files are tried even if the first fails;
// m_saveFailure keeps the first reason.
HRESULT CEffectListManager::PutBackStoredLists(const StoredLists& stored, const std::string& vstPath,
                                               const std::string& dxPath, bool writeBack)
{
    HRESULT result = S_OK;
    const auto fail = [&](const std::string& path, const std::string& reason) {
        if (SUCCEEDED(result))
            m_saveFailure = path + ": " + reason;
        result = E_FAIL;
    };
    for (auto [bytes, path, aside] : {std::tuple{&stored.vst, &vstPath, &stored.vstAside},
                                      std::tuple{&stored.dx, &dxPath, &stored.dxAside}}) {
        if (!aside->empty()) {
            std::error_code ec;
            fs::rename(*aside, *path, ec);
            if (ec)
                fail(*path, ec.message());
            continue;
        }
        std::vector<uint8_t> now;
        if (!writeBack || bytes->empty() || (effects::ReadWholeFile(*path, now) == S_OK && now == *bytes))
            continue;
        errno = 0;
        if (FAILED(effects::WriteWholeFile(*path, *bytes)))
            fail(*path, ErrnoReason(errno));
    }
    return result;
}

// Order matters: get hold of the stored lists, ask, write VST then DX, and delete the set-aside
// files last, once both writes have succeeded. Until then they can be renamed back.
HRESULT CEffectListManager::SaveLists(const std::string& vstPath, const std::string& dxPath)
{
    try {
        m_saveFailure.clear();
        // A snapshot from KeepStoredLists takes precedence, because its files may no longer be at
        // their usual paths. It is cleared at once, so one snapshot serves one save.
        StoredLists stored = m_kept ? std::move(*m_kept) : ReadStoredLists(vstPath, dxPath);
        m_kept.reset();
        if (!MayReplaceStoredLists(stored)) {
            // The stored lists stay what they were, on the disk and in this manager.
            const HRESULT hr = PutBackStoredLists(stored, vstPath, dxPath, true);
            if (const std::shared_ptr<CProgramModuleGate> gate = GetProgramModuleGate())
                gate->Refresh();
            return hr;
        }
        for (bool vst : {true, false}) {
            const HRESULT hr = vst ? (m_vst ? SaveFrom(*m_vst, vstPath, m_saveFailure) : S_OK)
                                   : (m_dx ? SaveFrom(*m_dx, dxPath, m_saveFailure) : S_OK);
            if (FAILED(hr)) {
                // What was set aside is the list on the disk again.
                const std::string failure = m_saveFailure;
                (void)PutBackStoredLists(stored, vstPath, dxPath, false);
                m_saveFailure = failure;
                return hr;
            }
        }
        std::error_code ec;
        // The error code is ignored: a leftover set-aside file does not undo a finished save.
        for (const std::string* aside : {&stored.vstAside, &stored.dxAside})
            if (!aside->empty())
                fs::remove(*aside, ec);
        // What a scan found may load from now on, in every chain of the program.
        if (const std::shared_ptr<CProgramModuleGate> gate = GetProgramModuleGate())
            gate->Refresh();
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

// Builds running totals so that one flat index can cover the effects of all modules. Modules with
// 2, 0 and 3 effects give the table 2, 2, 5 and the total 5; a negative value counts as 0. It has
// to run after every change of m_vst, or MapVstIndex works with the totals of the old list.
HRESULT CEffectListManager::IndexVstList(int* total)
{
    const int modules = m_vst ? m_vst->GetVstCount() : 0;
    std::vector<int> table;
    table.reserve(static_cast<size_t>(modules));
    int sum = 0;
    for (int m = 0; m < modules; ++m) {
        sum += std::max(m_vst->GetVstValue(false, m), 0);
        table.push_back(sum);
    }
    m_moduleTable = std::move(table);
    m_vstTotal = sum;
    m_vstIndexed = true;
    if (total != nullptr)
        *total = sum;
    return S_OK;
}

HRESULT CEffectListManager::RefreshDxCount(int* count)
{
    // Counts the GetList(false) entries alone, the same half GetDxName reads; EntryCount adds both
    // halves.
    m_dxCount = m_dx ? static_cast<int>(m_dx->GetList(false).size()) : 0;
    m_dxCounted = true;
    if (count != nullptr)
        *count = m_dxCount;
    return S_OK;
}

bool CEffectListManager::MapVstIndex(int index, int* module, int* subIndex) const noexcept
{
    if (index < 0 || index >= m_vstTotal || m_moduleTable.empty())
        return false;
    // The first total greater than index belongs to the wanted module. With the table 2, 2, 5,
    // index 1 gives module 0, sub-index 1; index 2 skips the empty module 1 and gives module 2,
    // sub-index 2 - 2 = 0; index 4 gives module 2, sub-index 2.
    const auto found = std::upper_bound(m_moduleTable.begin(), m_moduleTable.end(), index);
    if (found == m_moduleTable.end())
        return false;
    const int m = static_cast<int>(found - m_moduleTable.begin());
    if (module != nullptr)
        *module = m;
    if (subIndex != nullptr)
        *subIndex = m == 0 ? index : index - m_moduleTable[static_cast<size_t>(m - 1)];
    return true;
}

HRESULT CEffectListManager::GetVstEntry(int index, std::string* product, std::string* vendor, int* version,
                                        std::string* modulePath,
                                        std::vector<std::pair<int32_t, int32_t>>* arrangements) const
{
    // The outputs are emptied before any check, so a caller that gets an error does not see values
    // from an earlier call. Each output pointer may be null.
    for (std::string* text : {product, vendor, modulePath})
        if (text != nullptr)
            text->clear();
    if (version != nullptr)
        *version = 0;
    if (arrangements != nullptr)
        arrangements->clear();
    int module = 0, sub = 0;
    if (!m_vst || !MapVstIndex(index, &module, &sub))
        return E_INVALIDARG;
    try {
        std::u16string name(kEntryChars, u'\0'), path(kEntryChars, u'\0'), prod(kEntryChars, u'\0'),
            vend(kEntryChars, u'\0');
        int32_t v = 0;
        std::vector<std::pair<int32_t, int32_t>> pairs;
        if (!m_vst->GetVstEntry(false, module, sub, name.data(), path.data(), prod.data(), vend.data(), kEntryChars,
                                &v, &pairs))
            return E_INVALIDARG;
        // The buffers are padded with zeros to kEntryChars; going through c_str() cuts the text at
        // the first zero.
        const auto text = [](const std::u16string& s) { return platform::Utf16ToUtf8(s.c_str()); };
        if (product != nullptr)
            *product = text(prod);
        if (vendor != nullptr)
            *vendor = text(vend);
        // The module's file name comes back as the bytes it was listed from.
        if (modulePath != nullptr)
            *modulePath = fxhost::BwWideToFileName(std::u16string_view(path.c_str()));
        if (version != nullptr)
            *version = v;
        if (arrangements != nullptr)
            *arrangements = std::move(pairs);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CEffectListManager::GetDxName(int index, std::string* name, platform::GUID* classId) const
{
    if (name != nullptr)
        name->clear();
    // Checked against the count from the last RefreshDxCount. On failure name is left empty, but
    // classId keeps what it held.
    if (!m_dx || index < 0 || index >= m_dxCount)
        return E_INVALIDARG;
    try {
        std::u16string text(256, u'\0');
        platform::GUID g{};
        if (!m_dx->GetDxEntry(false, index, text.data(), static_cast<int32_t>(text.size()), &g))
            return E_INVALIDARG;
        if (name != nullptr)
            *name = platform::Utf16ToUtf8(text.c_str());
        if (classId != nullptr)
            *classId = g;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Scans into a new list and swaps it in at the end, so an exception during the scan leaves the
// earlier list and its index in use. An unforced call after LoadLists has read the VST list skips
// the scan and only recounts. The done message is posted on both the normal and the exception
// path, so a listener is not left waiting.
HRESULT CEffectListManager::ScanVst(const std::vector<std::string>& folders, int* total, bool force)
{
    try {
        m_vstProgress = 0;
        // An unforced scan keeps a list already indexed (it would otherwise be left empty).
        if (force || !m_vstIndexed || !m_vst) {
            auto list = std::make_unique<fxhost::BW_VSTLIST_effectlib1>();
            list->SetFolderDepth(kScanDepth);
            // The list points to a member of this manager, so the manager must stay in place while
            // the list uses it.
            list->PathList().options.arrangeMaker = &m_arrangeMaker;
            for (const std::string& folder : folders)
                list->AddVstFolder(fxhost::BwFileNameToWide(folder));
            (void)m_vstScanner(*list, platform::Utf8ToUtf16(m_hostName), platform::Utf8ToUtf16(m_vendor),
                               m_hostVersion, &VstScanProgress, reinterpret_cast<intptr_t>(this), m_instance);
            m_vst = std::move(list);
        }
        (void)IndexVstList(total);
        Post(m_vstMessage, kVstDone, 0);
        return S_OK;
    } catch (...) {
        Post(m_vstMessage, kVstDone, 0);
        return E_UNEXPECTED;
    }
}

HRESULT CEffectListManager::ScanDx(int* count, bool force)
{
    try {
        if (!m_dx)
            m_dx = std::make_unique<fxhost::BW_DXLIST>();
        // Unlike the VST scan, this one works directly on the list in use.
        if (force || !m_dxCounted)
            (void)m_dxScanner(*m_dx, &DxScanProgress, this);
        (void)RefreshDxCount(count);
        Post(m_dxMessage, kDxDone, 0);
        return S_OK;
    } catch (...) {
        Post(m_dxMessage, kDxDone, 0);
        return E_UNEXPECTED;
    }
}

// The user value is the manager that ScanVst passed in. Code 2 posts a running number, from 0 up
// to kMaxVstProgressPosts - 1, after which progress goes quiet. Codes 3 and 4 are answered with
// false, all others with true.
bool CEffectListManager::VstScanProgress(const char16_t* /*path*/, int32_t code, intptr_t user)
{
    auto* manager = reinterpret_cast<CEffectListManager*>(user);
    if (manager != nullptr && code == 2 && manager->m_vstProgress < kMaxVstProgressPosts) {
        manager->Post(manager->m_vstMessage, kVstProgress, manager->m_vstProgress);
        ++manager->m_vstProgress;
    }
    return code != 3 && code != 4;
}

bool CEffectListManager::DxScanProgress(const char16_t* /*name*/, const fxhost::BW_DXENTRY* /*entry*/, int32_t code,
                                        int32_t total, int32_t current, void* user)
{
    auto* manager = static_cast<CEffectListManager*>(user);
    if (manager != nullptr && total > 0)
        manager->Post(manager->m_dxMessage, kDxProgress, static_cast<platform::LParam>(current) * 100 / total);
    return code != 3 && code != 4;
}

// Accepts a path that equals a listed effect's file, lies below a folder the list scanned, or lies
// below a configured plug-in folder. An exception counts as a refusal.
bool CEffectListManager::IsModuleAllowed(const std::string& expandedPath) const
{
    try {
        // Normalised before comparing, so "/vst/../x.so" is judged as "/x.so" and does not pass as
        // lying below "/vst".
        const std::string path = Normal(expandedPath);
        if (path.empty())
            return false;
        if (m_vst) {
            for (const auto& folder : m_vst->PathList().folders) {
                for (const auto& effect : folder.effects)
                    if (Normal(fxhost::BwWideToFileName(effect.fullPath.View())) == path)
                        return true;
                if (IsBelow(path, fxhost::BwWideToFileName(folder.scanRoot.View())))
                    return true;
            }
        }
        return std::any_of(m_pluginFolders.begin(), m_pluginFolders.end(),
                           [&](const std::string& folder) { return IsBelow(path, folder); });
    } catch (...) {
        return false;
    }
}

bool CEffectListManager::GetCachePaths(std::string* vstPath, std::string* dxPath)
{
    try {
        std::string parent;
        if (!GetCommonDataParent(parent, false))
            return false;
        const fs::path folder = fs::path(parent) / "Quenvar Corporation" / "Marovane Loomdeck";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The result of create_directories is not consulted, since it also returns false for a
        // folder that already exists; whether a folder is there now decides.
        if (!fs::is_directory(folder, ec))
            return false;
        if (vstPath != nullptr)
            *vstPath = (folder / "vstlist.dat").string();
        if (dxPath != nullptr)
            *dxPath = (folder / "dxlist.dat").string();
        return true;
    } catch (...) {
        return false;
    }
}

// ---- The program's module gate ----

namespace {

// Function-local statics are built on first use, so the gate can be reached even while other
// static objects are still being initialised.
std::mutex& InstalledGateMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<CProgramModuleGate>& InstalledGate()
{
    static std::shared_ptr<CProgramModuleGate> gate;
    return gate;
}

} // namespace

CProgramModuleGate::CProgramModuleGate(std::string programFolder) : m_programFolder(std::move(programFolder)) {}

bool CProgramModuleGate::IsModuleAllowed(const std::string& expandedPath) const
{
    try {
        const std::string path = Normal(expandedPath);
        if (path.empty())
            return false;
        if (!m_programFolder.empty() && IsBelow(path, m_programFolder))
            return true;
        // The copied pointer keeps these lists alive for the whole check, even if Refresh replaces
        // them meanwhile, and the lock is not held during the comparisons.
        const std::shared_ptr<const CEffectListManager> lists = GetLists();
        return lists && lists->IsModuleAllowed(path);
    } catch (...) {
        return false;
    }
}

// Prepares a complete new manager and publishes it as the last step, so a concurrent check sees
// either the old lists or the finished new ones. If loading fails, a fresh manager replaces the
// half-loaded one, and the configured plug-in folders still apply. Its name, vendor and version
// are blank because it answers path checks and does not scan.
void CProgramModuleGate::Refresh()
{
    try {
        auto lists = std::make_shared<CEffectListManager>("", "", 0, nullptr);
        std::string vst, dx;
        if (!CEffectListManager::GetCachePaths(&vst, &dx) || FAILED(lists->LoadLists(vst, dx)))
            lists = std::make_shared<CEffectListManager>("", "", 0, nullptr);
        std::vector<std::string> folders;
        (void)CBWPlugin().GetPluginFolders(folders);
        lists->SetPluginFolders(std::move(folders));
        SetLists(std::move(lists));
    } catch (...) {
        // The lists in force stay.
    }
}

void CProgramModuleGate::SetLists(std::shared_ptr<const CEffectListManager> lists)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_lists = std::move(lists);
}

std::shared_ptr<const CEffectListManager> CProgramModuleGate::GetLists() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lists;
}

std::shared_ptr<CProgramModuleGate> GetProgramModuleGate()
{
    const std::lock_guard<std::mutex> lock(InstalledGateMutex());
    return InstalledGate();
}

void InstallProgramModuleGate(std::shared_ptr<CProgramModuleGate> gate)
{
    const std::lock_guard<std::mutex> lock(InstalledGateMutex());
    InstalledGate() = std::move(gate);
}

// Before a gate is installed, callers share one built on first use that has no lists and so admits
// only modules below the program folder. Each call looks for an installed gate again, but a caller
// that kept the fallback goes on using it.
std::shared_ptr<const IPluginModuleGate> ProgramModuleGateOrDefault()
{
    if (std::shared_ptr<CProgramModuleGate> gate = GetProgramModuleGate())
        return gate;
    static const auto folderOnly = std::make_shared<const CProgramModuleGate>(platform::ProgramFolder().string());
    return folderOnly;
}
