#pragma once

#include "VoiceJudge.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Note starts of a sung line with words (tools/voices/make-song.sh): where each note begins in
// the input, and how far the output's first moments of it lie from its scale note.
namespace trltest
{
/** One sung word: its scale note (MIDI), the cents it is sung off that note, its length (s). */
struct SungNote
{
    std::string word;
    int note = 0;
    double cents = 0.0, seconds = 0.0;
};

/** The notes of a song's text file (a word, note, cents and seconds a line); empty if unreadable. */
inline std::vector<SungNote> readSong (const std::string& path)
{
    std::vector<SungNote> notes;
    std::ifstream file (path);
    for (std::string line; std::getline (file, line);)
    {
        std::istringstream fields (line);
        SungNote n;
        if (fields >> n.word >> n.note >> n.cents >> n.seconds)
            notes.push_back (n);
    }
    return notes;
}

/** A recording at another rate (band-limited sinc interpolation), as long as it lasts. */
inline std::vector<float> resampled (const std::vector<float>& x, double fromRate, double toRate)
{
    // bend() loops a recording that runs out: stop short of where it would.
    const double usable = (double) x.size() - 64.0 - std::ceil (0.02 * fromRate) - 2.0;
    const int n = std::max (0, (int) (usable * toRate / fromRate));
    return bend (x, fromRate, toRate, n, 60.0, [] (double) { return 60.0; });
}

/** Where each note starts in a sung track (s): its first voiced frame, at least 40 ms after the
    note before began and no earlier than 15 ms before the word's place in the line (the lengths
    of the words before it added up), within 40 cents of the pitch it is sung at, with 20 of the
    25 frames from there on it too (a voiced burst of a consonant is not the note yet). The
    place keeps the end of the word before from counting as the note when it glides through
    the note's pitch into the consonant. NaN for a note not found (and the search goes on from
    the note before). */
inline std::vector<double> noteStarts (const std::vector<YinFrame>& track, const std::vector<SungNote>& notes)
{
    std::vector<double> starts;
    double after = 0.0, place = 0.0;
    const auto near = [&] (size_t i, double sung) {
        return track[i].hz > 0.0 && std::abs (voicejudge_detail::centsFrom (track[i].hz, sung)) < 40.0;
    };
    for (const auto& n : notes)
    {
        const double sung = n.note + 0.01 * n.cents;
        after = std::max (after, place - 0.015);
        place += n.seconds;
        double at = std::nan ("");
        for (size_t i = 0; i + 25 < track.size(); ++i)
        {
            if (track[i].seconds < after || ! near (i, sung))
                continue;
            int on = 0;
            for (size_t j = i; j < i + 25; ++j)
                on += near (j, sung) ? 1 : 0;
            if (on >= 20)
            {
                at = track[i].seconds;
                break;
            }
        }
        starts.push_back (at);
        if (std::isfinite (at))
            after = at + 0.04;
    }
    return starts;
}

/** A note's start in the output: the median of |cents| against its scale note over the voiced
    frames of its first `seconds`, and how many frames were voiced (NaN and 0 for none). */
struct StartFigure
{
    double medianCents = 0.0;
    int readings = 0;
};

inline std::vector<StartFigure> judgeNoteStarts (const std::vector<YinFrame>& output, const std::vector<SungNote>& notes,
                                                 const std::vector<double>& starts, double seconds = 0.06)
{
    std::vector<StartFigure> figures;
    for (size_t k = 0; k < notes.size(); ++k)
    {
        std::vector<double> cents;
        for (const auto& f : output)
            if (std::isfinite (starts[k]) && f.hz > 0.0 && f.seconds >= starts[k] && f.seconds < starts[k] + seconds)
                cents.push_back (std::abs (voicejudge_detail::centsFrom (f.hz, notes[k].note)));
        figures.push_back ({ cents.empty() ? std::nan ("") : voicejudge_detail::quantile (cents, 0.5), (int) cents.size() });
    }
    return figures;
}
} // namespace trltest
