#include "game/RecordHolder.h"

void RecordHolder::roundStart() {
    const Record record = files_.readRecord();
    bestName_ = record.name;
    bestScore_ = record.score;
}

void RecordHolder::header() {
    screen_.putText(" Najlepszy gracz to "_mz);
    screen_.putText(bestName_);
    screen_.putText(", ma aż "_mz);
    screen_.putNumber(bestScore_);
    screen_.putText(" punktów!           "_mz);
    screen_.endLine();
}

void RecordHolder::afterAnswer(Score points) {
    if (!(points > bestScore_)) return;
    // A record that cannot be stored stops the game before anybody types a name in vain.
    files_.checkWritable();
    cues_.recordTune();
    const Text newName = screen_.readText(" Wpisz łaskawie swoje imię mistrzu: "_mz);
    // Another game may have stored a higher record meanwhile; it is kept, and the next
    // round's record line shows it.
    files_.writeRecord(newName, points);
}
