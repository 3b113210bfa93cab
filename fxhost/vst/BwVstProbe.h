#pragma once
// Probing one VST module: what the scan learns of it, its serialised form, and the
// helper program's side. The scan starts the helper ("QVLDVstProbe", beside the
// program) for every new module, so a module that crashes, hangs or takes a lock while
// loading harms only the helper; the helper writes the result to its standard output.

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

// The helper program: arguments module path, host name, host vendor, host version,
// then "in:out" arrangement type pairs. Writes the result and answers 0; 2 for bad
// arguments or a result it could not write.
int VstProbeMain(int argc, char** argv);

} // namespace fxhost
