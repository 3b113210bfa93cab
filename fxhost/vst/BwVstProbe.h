#pragma once
// Probing one VST module: what the scan learns of it, its serialised form, and the
// helper program's side. The scan starts the helper ("QVLDVstProbe", beside the
// program) for every new module, so a module that crashes, hangs or takes a lock while
// loading harms only the helper. The helper answers on a channel of its own, the
// descriptor kProbeAnswerFd it is started with; the module's standard output and
// standard error lead elsewhere, so what a module prints never mixes with the answer.

#include "fxhost/base/BwString.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fxhost {

struct BwProbeResult {
    bool ok = false;       // the module loaded and answered as a VST 2 module
    bool fault = false;    // it faulted while loading
    bool reopened = false; // it opened again for processing
    BW_WSTRING product, vendor;
    int32_t version = 0;
    bool synth = false;
    std::vector<std::pair<int32_t, int32_t>> pairs; // speaker arrangement types it accepts
};

[[nodiscard]] bool WriteProbeResult(BW_WRITESTREAM& out, const BwProbeResult& r);
[[nodiscard]] bool ReadProbeResult(BW_READSTREAM& in, BwProbeResult& r);

// Probes the module in this process, trying the arrangement pairs given by type.
[[nodiscard]] BwProbeResult ProbeVstModuleHere(const std::u16string& path, const std::u16string& hostName,
                                               const std::u16string& hostVendor, int32_t hostVersion,
                                               const std::vector<std::pair<int32_t, int32_t>>& pairs);

// The descriptor the helper writes its answer to.
inline constexpr int kProbeAnswerFd = 3;

// The helper program: arguments module path, host name, host vendor, host version,
// then "in:out" arrangement type pairs. Writes the result to kProbeAnswerFd and ends
// with 0; 2 for bad arguments, no answer channel, or a result it could not write.
int VstProbeMain(int argc, char** argv);

} // namespace fxhost
