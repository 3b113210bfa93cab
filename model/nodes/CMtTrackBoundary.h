#pragma once
// A mark inside a segment at which its material divides into output tracks (song frames).

struct CMtTrackBoundary {
    double time = 0.0;
};
