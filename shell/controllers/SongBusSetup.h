#pragma once
// Completes the song's bus with the effect host's units: for each bus channel (0
// stereo, 1 surround) whatever is missing of the master chain, the output node that
// runs it, the input node and the send level (level units of 2 or 6 channels), then
// the stereo balance; then the routing is rebuilt. The chains made here are empty and
// not yet valid: the song's own bus part or the default bus fills them and marks them.
// Runs under the bus lock, since the play thread may be mixing the song. UI thread.

#include "model/formats/IMtEffectHost.h"
#include "platform/Result.h"

#include <string>

class CMtBus;

// E_FAIL when a part could not be made (the others are still set up).
[[nodiscard]] HRESULT CompleteSongBus(CMtBus& bus, IMtEffectHost& host, const CMtEffectHostIdentity& identity);

// Tells the user, in one message, of the plug-ins the host could not make while it read
// the document (a project or preset, by its name): each module and why. Nothing when
// there are none.
void TellRefusedPlugins(IMtEffectHost& host, const std::string& document);
