#pragma once
// SSmoothingRamp: a one-pole glide towards a target, stepped once per 44.1 kHz tick.

struct SSmoothingRamp {
    double current = 1.0;
    double timeConstant = 0.0; // seconds
    double target = 1.0;
    double rate = 44100.0; // Hz, fixed whatever the unit's rate
    double coefficient = 0.0; // exp(-1 / (timeConstant x rate))
};
