#pragma once
// The undo memento of a sound file: its name and the sound directory a bare name is
// relative to. The whole name is kept, so restoring never points at another file.

#include "model/nodes/CMtMementoSoundSource.h"

#include <string>

class CBWSoundDirectory;

class CBWMementoSoundFile final : public CMtMementoSoundSource {
public:
    std::string name;
    CBWSoundDirectory* directory = nullptr; // not owned
};
