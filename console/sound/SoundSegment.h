#pragma once
// One tone or note on its way from the speaker to the sound device.

// frequencyHz for soundSeconds (0 Hz is silence), then restSeconds of silence. Plain data, so
// that the queue's pages cost nothing until sound reaches them.
struct SoundSegment {
    double frequencyHz;
    double soundSeconds;
    double restSeconds;
};
