#pragma once
// CProcessTemplate: the pattern for writing a unit, a stereo pass-through. It copies
// input planes 0 to (input channel count - 1) to the output planes of the same index.

#include "dsd-engine/chain/CProcessUnit.h"

class CProcessTemplate : public CProcessUnit {
public:
    CProcessTemplate();
    bool Process(int64_t position, float** in, float** out) override;
    bool ProcessPCM(int64_t position, float** in, float** out);
    bool ProcessDSD(int64_t position, float** in, float** out);
};
