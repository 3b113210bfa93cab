#pragma once

// The interface through which the PCM device engine hands each block to the player and the
// recorder. The engine copies no audio: it passes the driver host's channel buffers (32-bit
// floats, full scale 1.0, `frames` values each) to the sink, which fills or reads them in
// place. Both calls run on the driver's threads: no allocation, no locks that the UI holds.
// The sink is passed twice, as the object and as the last argument, as the engine's block
// callback hands it on.
class CBWAudioStreamSink
{
public:
    virtual ~CBWAudioStreamSink() = default;

    // Fills one output block. The base does nothing.
    virtual void RenderBlock(int channels, int frames, float** buffers, CBWAudioStreamSink* sink)
    {
        (void)channels, (void)frames, (void)buffers, (void)sink;
    }

    // Takes one input block. The base does nothing.
    virtual void CaptureBlock(int channels, int frames, float** buffers, CBWAudioStreamSink* sink)
    {
        (void)channels, (void)frames, (void)buffers, (void)sink;
    }
};
