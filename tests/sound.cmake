# Speaker tests come with the speaker.
