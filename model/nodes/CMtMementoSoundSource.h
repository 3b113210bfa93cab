#pragma once
// Base of the undo mementos of sound sources. The sound file's memento is the file
// layer's; the segment that owns a source holds its memento without knowing its kind.

class CMtMementoSoundSource {
public:
    virtual ~CMtMementoSoundSource() = default;
};
