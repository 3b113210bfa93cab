#include "playrec/PlayRecordParts.h"

#include "platform/messages/NoticeQueue.h"
#include "shell/app/qt/ProgramParts.h"

#include <memory>

namespace {

// Lives on the UI thread with the stage; forwards the process's notice queue.
class CNoticePumpExtension final : public CZuStageExtension {
public:
    platform::CNoticePump pump;
};

} // namespace

void AddPlayRecordParts(CProgramParts& parts)
{
    parts.AddExtension([](CZuStageCustom&) -> std::unique_ptr<CZuStageExtension> {
        return std::make_unique<CNoticePumpExtension>();
    });
}
