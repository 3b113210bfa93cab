#pragma once
// A sound node: a buffered producer or consumer of sound that a visitor can visit.

#include "model/nodes/CMtSoundBuffer.h"

class CMtSoundVisitor;

class CMtSoundNode : public CMtSoundBuffer {
public:
    using CMtSoundBuffer::CMtSoundBuffer;
    virtual void Accept(CMtSoundVisitor* visitor) = 0;
};
