/*
 * Probes one module and carries the result between the helper and the scan. VstProbeMain secures
 * the answer channel, parses its arguments, runs the probe in its own process and sends the
 * serialised result. The result's writer and reader must agree field by field, because the helper
 * writes with one and the scan reads with the other.
 */
#include "fxhost/vst/BwVstProbe.h"

#include "fxhost/vst/BwSpeakerArrange.h"
#include "fxhost/vst/BwVstHost.h"
#include "platform/text/Utf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace fxhost {

namespace {

// The helper hosts no editor: size requests have nowhere to go.
class BwProbeHostInterface final : public BW_INTERFACE_vsthost2 {
public:
    void ResizeEditor(int32_t, int32_t) override {}
};

// The whole text must be a number in range: "12x", an empty text and an overflowing value all
// fail.
bool ParseInt(std::string_view text, int32_t& out)
{
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

} // namespace

bool WriteProbeResult(BW_WRITESTREAM& w, const BwProbeResult& r)
{
    bool ok = w.WriteByte(r.ok) && w.WriteByte(r.fault) && w.WriteByte(r.reopened) && r.product.Serialize(w) &&
              r.vendor.Serialize(w) && w.WriteInt(r.version) && w.WriteByte(r.synth) &&
              w.WriteInt(static_cast<int32_t>(r.pairs.size()));
    // Once ok is false the short circuit skips the remaining writes.
    for (const auto& [i, o] : r.pairs)
        ok = ok && w.WriteInt(i) && w.WriteInt(o);
    return ok;
}

bool ReadProbeResult(BW_READSTREAM& in, BwProbeResult& r)
{
    uint8_t ok = 0, fault = 0, reopened = 0, synth = 0;
    int32_t n = 0;
    // The flags pass through byte variables and reach r only at the end; any nonzero byte counts
    // as true. On failure r may be partly filled, so the caller must discard it.
    if (!in.ReadByte(ok) || !in.ReadByte(fault) || !in.ReadByte(reopened) || !r.product.Deserialize(in) ||
        !r.vendor.Deserialize(in) || !in.ReadInt(r.version) || !in.ReadByte(synth) || !in.ReadInt(n) ||
        !in.CanHold(n, 8))
        return false;
    r.pairs.resize(static_cast<size_t>(n));
    for (auto& [i, o] : r.pairs)
        if (!in.ReadInt(i) || !in.ReadInt(o))
            return false;
    r.ok = ok;
    r.fault = fault;
    r.reopened = reopened;
    r.synth = synth;
    return true;
}

BwProbeResult ProbeVstModuleHere(const std::u16string& path, const std::u16string& hostName,
                                 const std::u16string& hostVendor, int32_t hostVersion,
                                 const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    BwProbeResult r;
    // Declared before the host, which is given a pointer to it: locals are destroyed in reverse
    // order, so the interface outlives the host.
    BwProbeHostInterface hostInterface;
    BW_BS_VSTHOST_vsthost2 host;
    r.ok = host.LoadVstModule(path, 0, hostName, hostVendor, hostVersion, r.fault, &hostInterface);
    if (!r.ok)
        return r;
    // The identity is taken between the two opens, so it is reported even when the second one
    // fails.
    r.product = BW_WSTRING(host.PluginProduct().View());
    r.vendor = BW_WSTRING(host.PluginVendor().View());
    r.version = host.PluginVersion();
    r.synth = host.IsSynth();
    r.reopened = host.Open(&hostInterface, nullptr, path, 44100, 1024, hostName, hostVendor, hostVersion, 0);
    if (!r.reopened)
        return r;
    // Pairs are tried on the module as reopened for processing. A pair is left out when the maker
    // cannot build either type or the module does not accept it.
    for (const auto& [inType, outType] : pairs) {
        VstSpeakerArrangement in{}, out{};
        if (BwSimpleSpeakerArrangeMaker::Make(inType, in) && BwSimpleSpeakerArrangeMaker::Make(outType, out) &&
            host.SetSpeakerArrangement(&in, &out))
            r.pairs.emplace_back(in.type, out.type);
    }
    return r;
}

int VstProbeMain(int argc, char** argv)
{
    // The answer channel moves out of the module's way before anything is loaded: the
    // descriptor number is free again for the module's own files, and a program the
    // module starts does not inherit the channel.
    const int answer = fcntl(kProbeAnswerFd, F_DUPFD_CLOEXEC, kProbeAnswerFd + 1);
    // Fails when the helper was started without the answer descriptor, for example by hand.
    if (answer < 0)
        return 2;
    close(kProbeAnswerFd);
    // Program name, module path, host name, host vendor and host version; the pairs begin at index
    // 5 and may be absent.
    if (argc < 5)
        return 2;
    int32_t version = 0;
    if (!ParseInt(argv[4], version))
        return 2;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int i = 5; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const size_t colon = arg.find(':');
        int32_t in = 0, out = 0;
        // The split is at the first colon, so "1:2" gives 1 and 2, while "1:2:3" fails because
        // "2:3" is not a number.
        if (colon == std::string_view::npos || !ParseInt(arg.substr(0, colon), in) ||
            !ParseInt(arg.substr(colon + 1), out))
            return 2;
        pairs.emplace_back(in, out);
    }
    const BwProbeResult r = ProbeVstModuleHere(BwFileNameToWide(argv[1]), platform::Utf8ToUtf16(argv[2]),
                                               platform::Utf8ToUtf16(argv[3]), version, pairs);
    // Serialised completely before the first write, so a failure here sends no partial answer.
    BW_WRITESTREAM w;
    if (!WriteProbeResult(w, r))
        return 2;
    const uint8_t* p = w.Data();
    size_t left = w.Size();
    while (left > 0) {
        // A write may take only part of the data, so the loop advances by what was accepted. An
        // interrupted call is repeated; a result of zero ends the loop as a failure rather than
        // spinning.
        const ssize_t k = write(answer, p, left);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return 2;
        p += k;
        left -= static_cast<size_t>(k);
    }
    // The module is not unloaded: a module's teardown has nothing to tell the scan.
    std::fflush(nullptr);
    // Ends without running exit handlers or static destructors, including any the module
    // registered, which is why the output buffers are flushed by hand first.
    _exit(0);
}

} // namespace fxhost
