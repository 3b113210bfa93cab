// A library linked with the trace facility, as the program's own libraries are: it
// keeps a log of its own through the bridge and writes to it from several threads.

#include "model/helpers/Trace.h"

#include <thread>
#include <vector>

// 1 when the log opened and every line was written, 0 when the log was refused.
extern "C" __attribute__((visibility("default"))) int TraceLogModuleWrite(const char* bridgeFolder,
                                                                          const char* logName, int threads, int lines)
{
    TraceBridgeSetFolderForTests(bridgeFolder);
    CTraceLog log(logName);
    if (!log.IsOpen())
        return 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t, lines] {
            for (int i = 0; i < lines; ++i) {
                if (i % 2 == 0)
                    log.Printf(2, "module %d %d", t, i);
                else
                    log.Raw("raw %d %d\n", t, i);
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    return 1;
}
