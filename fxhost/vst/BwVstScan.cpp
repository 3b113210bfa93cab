// The VST scan. Each new module is probed by the helper program, started afresh with
// an argument vector and a time limit, so a module that crashes, hangs or deadlocks
// while loading is listed as failed and never takes the host down (a fork of this
// multi-threaded process could inherit a lock another thread holds); what the probe
// learns comes back on the helper's answer channel in the library's serialised form.

#include "fxhost/vst/BwVstList.h"
#include "fxhost/vst/BwVstProbe.h"

#include "platform/module/Module.h"
#include "platform/spawn/Spawn.h"
#include "platform/text/Utf.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>

namespace fxhost {

namespace {

namespace fs = std::filesystem;

struct ScanContext {
    std::vector<BW_VSTDATA_vsthost2> instruments, effects;
    std::vector<std::pair<BW_WSTRING, bool>> failed;
    BwVstScanCallback callback;
    intptr_t user;
    std::u16string hostName, hostVendor;
    int32_t hostVersion;
    BW_INTERFACE_vsthost2* hostInterface;
    void* moduleInstance;
    const BwScanOptions* options;
    // Folders walked in this scan (device, inode): a symlinked sub-folder is entered,
    // but no folder twice, so a link back up the tree ends the walk there.
    std::set<std::pair<dev_t, ino_t>> walked;
};

char16_t Fold(char16_t c) noexcept { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// <0, 0, >0 as a compared case-insensitively with b.
int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Lists are kept in descending order; a hit is marked seen. Returns the position
// where the name belongs, and whether it was found.
template <class List, class NameOf, class Seen>
std::pair<size_t, bool> Lookup(List& list, std::u16string_view name, NameOf nameOf, Seen markSeen)
{
    for (size_t i = 0; i < list.size(); ++i) {
        const int c = CompareNoCase(nameOf(list[i]), name);
        if (c == 0) {
            markSeen(list[i]);
            return {i, true};
        }
        if (c < 0)
            return {i, false};
    }
    return {list.size(), false};
}

std::pair<size_t, bool> LookupData(std::vector<BW_VSTDATA_vsthost2>& list, std::u16string_view name)
{
    return Lookup(
        list, name, [](const BW_VSTDATA_vsthost2& d) { return d.data.fileName.View(); },
        [](BW_VSTDATA_vsthost2& d) { d.seen = true; });
}

std::pair<size_t, bool> LookupFailed(std::vector<std::pair<BW_WSTRING, bool>>& list, std::u16string_view name)
{
    return Lookup(
        list, name, [](const std::pair<BW_WSTRING, bool>& d) { return d.first.View(); },
        [](std::pair<BW_WSTRING, bool>& d) { d.second = true; });
}

void AddFailed(ScanContext& ctx, std::u16string_view name)
{
    const auto [pos, found] = LookupFailed(ctx.failed, name);
    if (!found)
        ctx.failed.insert(ctx.failed.begin() + static_cast<ptrdiff_t>(pos), {BW_WSTRING(name), true});
}

// A helper that cannot start, crashes, hangs past the limit or sends a broken answer
// counts as a fault inside the module.
BwProbeResult ProbeWithHelper(const std::u16string& path, const ScanContext& ctx)
{
    BwProbeResult failed;
    failed.fault = true;
    const fs::path program = ctx.options->probeProgram.empty() ? platform::ProgramFolder() / "QVLDVstProbe"
                                                               : ctx.options->probeProgram;
    std::vector<std::string> args{BwWideToFileName(path), platform::Utf16ToUtf8(ctx.hostName),
                                  platform::Utf16ToUtf8(ctx.hostVendor), std::to_string(ctx.hostVersion)};
    // The arrangements to try travel by type.
    BwSimpleSpeakerArrangeMaker builtIn;
    IBwSpeakerArrangeMaker& maker = ctx.options->arrangeMaker ? *ctx.options->arrangeMaker : builtIn;
    VstSpeakerArrangement in{}, out{};
    for (bool more = maker.First(in, out); more; more = maker.Next(in, out))
        args.push_back(std::to_string(in.type) + ":" + std::to_string(out.type));
    platform::SpawnOutput run;
    if (FAILED(platform::SpawnAndCollect(program.string(), args, ctx.options->probeTimeLimitMs, 1u << 20, run,
                                         kProbeAnswerFd)) ||
        run.timedOut || run.overflowed || run.exitCode != 0)
        return failed;
    BwProbeResult r;
    BW_READSTREAM stream(run.output.data(), run.output.size());
    if (!ReadProbeResult(stream, r))
        return failed;
    return r;
}

std::vector<fs::path> DefaultSystemFolders()
{
    return {"/lib", "/lib32", "/lib64", "/libx32", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32",
            "/usr/local/lib", "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/proc", "/sys", "/dev"};
}

// True when folder is a system folder or below one, unless the part below passes
// through a plug-in folder (vst, vst2, lxvst).
bool IsSystemFolder(const fs::path& folder, const BwScanOptions& options)
{
    std::error_code ec;
    const fs::path canon = fs::weakly_canonical(folder, ec);
    const fs::path& p = ec ? folder : canon;
    const auto& roots = options.systemFolders.empty() ? DefaultSystemFolders() : options.systemFolders;
    for (const fs::path& root : roots) {
        const fs::path rel = p.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..")
            continue;
        for (const auto& part : rel) {
            const std::string s = part.string();
            if (s == "vst" || s == "vst2" || s == "lxvst")
                return false;
        }
        return true;
    }
    return false;
}

bool ProbeVstFile(ScanContext& ctx, const fs::path& folder, const std::string& name)
{
    const std::u16string wname = BwFileNameToWide(name);
    if (!BW_WSTRING(wname).Extension().Upper().Equals(u"SO"))
        return true;
    const fs::path full = folder / name;
    std::error_code ec;
    if (fs::is_directory(full, ec))
        return true;
    const std::u16string wfull = BwFileNameToWide(full.string());
    const auto inEffects = LookupData(ctx.effects, wname);
    const auto inInstruments = LookupData(ctx.instruments, wname);
    const auto inFailed = LookupFailed(ctx.failed, wname);
    if (inEffects.second || inInstruments.second || inFailed.second)
        return true;
    if (ctx.callback && !ctx.callback(wfull.c_str(), 0, ctx.user))
        return false;
    if (ctx.callback && !ctx.callback(wfull.c_str(), 1, ctx.user)) {
        AddFailed(ctx, wname);
        return true;
    }
    const BwProbeResult r = ProbeWithHelper(wfull, ctx);
    // A module that answers the probe but faults when opened for processing could not
    // be used in a chain either: it is listed as failed like one that faults while it
    // loads, so the scan goes on past it and later scans do not probe it again.
    if (!r.ok || !r.reopened) {
        if (ctx.callback)
            ctx.callback(wfull.c_str(), r.fault || r.ok ? 3 : 4, ctx.user);
        AddFailed(ctx, wname);
        return true;
    }
    if (ctx.callback)
        ctx.callback(wfull.c_str(), 2, ctx.user);
    auto& list = r.synth ? ctx.instruments : ctx.effects;
    const size_t pos = LookupData(list, wname).first;
    BW_VSTDATA_vsthost2 entry;
    entry.data.fileName = BW_WSTRING(wname);
    entry.data.fullPath = BW_WSTRING(wfull);
    entry.data.product = BW_WSTRING(r.product.View());
    entry.data.vendor = BW_WSTRING(r.vendor.View());
    entry.data.version = r.version;
    entry.data.pairs = r.pairs;
    entry.seen = true;
    list.insert(list.begin() + static_cast<ptrdiff_t>(pos), std::move(entry));
    return true;
}

bool ScanVstFolder(ScanContext& ctx, const fs::path& folder, int32_t depth)
{
    if (IsSystemFolder(folder, *ctx.options))
        return true;
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !ctx.walked.emplace(st.st_dev, st.st_ino).second)
        return true;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return true;
    std::vector<fs::directory_entry> entries;
    for (const auto& e : it)
        entries.push_back(e);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        if (e.is_directory(ec)) {
            if ((depth > 0 || depth == -1) && !ScanVstFolder(ctx, e.path(), depth == -1 ? -1 : depth - 1))
                return false;
        } else if (e.is_regular_file(ec)) {
            if (!ProbeVstFile(ctx, folder, name))
                return false;
        }
    }
    return true;
}

} // namespace

bool BW_VSTFOLDER::Scan(BwVstScanCallback callback, intptr_t user, std::u16string_view name,
                        std::u16string_view vendor, int32_t version, int32_t depth,
                        BW_INTERFACE_vsthost2* hostInterface, void* instance, const BwScanOptions& options)
{
    hostName = BW_WSTRING(name);
    hostVendor = BW_WSTRING(vendor);
    hostVersion = version;
    moduleInstance = instance;
    ScanContext ctx{{}, {}, {}, callback, user, std::u16string(name), std::u16string(vendor), version,
                    hostInterface, instance, &options, {}};
    for (const auto& e : instruments)
        ctx.instruments.push_back({e, false});
    for (const auto& e : effects)
        ctx.effects.push_back({e, false});
    for (const auto& f : failed)
        ctx.failed.emplace_back(f, false);
    if (!ScanVstFolder(ctx, fs::path(BwWideToFileName(scanRoot.View())), depth))
        return false;
    auto keep = [](std::vector<BW_VSTDATA_vsthost2>& from, std::vector<BW_VSTFILEDATA_vsthost2>& to) {
        to.clear();
        for (auto& d : from)
            if (d.seen)
                to.push_back(std::move(d.data));
    };
    keep(ctx.instruments, instruments);
    keep(ctx.effects, effects);
    failed.clear();
    for (auto& [f, seen] : ctx.failed)
        if (seen)
            failed.push_back(f);
    return true;
}

} // namespace fxhost
