#pragma once
// The item classes of the timeline and the play list, for the program's class factory.

struct CProgramParts;

// Registers "CLDOutputTrackTimeline", "CLDOutputTrackTimelineScrollView" and
// "CLDOutputTrackPlayListView" with the program's item makers.
void AddTimelineParts(CProgramParts& parts);
