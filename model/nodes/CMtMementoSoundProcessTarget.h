#pragma once
// Undo mementos of nodes: value objects that capture what an edit can change. A memento
// owns everything it holds; the caller that asked for it owns the memento.

#include "model/nodes/CMtEffect.h"
#include "model/nodes/CMtEnvelope.h"
#include "model/nodes/CMtMementoSoundSource.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CMtMementoSoundProcessTarget {
public:
    virtual ~CMtMementoSoundProcessTarget() = default;
    double gain = 1.0;
    std::unique_ptr<CMtMementoEnvelope> envelope;
    std::unique_ptr<CMtMementoRealtimeEffect> effect;
};

class CMtMementoSoundElement : public CMtMementoSoundProcessTarget {
public:
    double start = 0.0;
    double end = 0.0;
    std::unique_ptr<CMtMementoSoundSource> source;
    std::map<std::string, std::string> properties;
    std::vector<double> boundaries;
};

class CMtMementoSoundSegment final : public CMtMementoSoundElement {
public:
    double mediaStart = 0.0;
    double mediaEnd = 0.0;
};
