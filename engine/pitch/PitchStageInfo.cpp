/*
 * Supplies fixed descriptions of five vocal effects as data: each accessor builds its table in a
 * function-local static and hands out a const reference to that one instance. A parameter row puts
 * its key and labels first, then its kind, lowest, highest and default values, scale, unit, choice
 * list and help text. The accessors share no mutable state and can be called in any order, even
 * during static initialisation. Keys such as Formant, Human and Level recur between tables, so a
 * key identifies a parameter only together with its module.
 */
#include "engine/pitch/PitchStageInfo.h"

namespace trl::pitch
{
namespace
{
// A choice value is a position in this list, counted from 0, so the order is part of the meaning:
// inserting or moving an entry changes what an existing number selects. UNISON sits at 8, which
// makes value minus 8 the number of scale steps: 10 is +3RD, two steps up, and 1 is -OCT, seven
// down. OFF at 0 falls outside that rule and needs its own test. With 16 entries the rows that use
// the list must end at 15.
constexpr const char* harmonyIntervals =
    "OFF|-OCT|-7TH|-6TH|-5TH|-4TH|-3RD|-2ND|UNISON|+2ND|+3RD|+4TH|+5TH|+6TH|+7TH|+OCT";
}

// The defaults give a triad above the lead: Voice1 at 10 is +3RD and Voice2 at 12 is +5TH, while
// voices 3 and 4 start at 0, OFF.
const ModuleInfo& harmonyInfo()
{
    // Initialised once, on first use, and the language makes that safe when several threads arrive
    // together; a late first call may have to wait for it.
    static const ModuleInfo record {
        ModuleId::harmony, "HARMONY", "harm", 0, "Scale-aware backing voices",
        {
            { "Voice1", "Voice 1", "VOICE 1", kindChoice, 0.0f, 15.0f, 10.0f, skewLinear, "", harmonyIntervals,
              "Interval of the first harmony voice, counted in steps of the key and scale; OFF silences it." },
            { "Voice2", "Voice 2", "VOICE 2", kindChoice, 0.0f, 15.0f, 12.0f, skewLinear, "", harmonyIntervals,
              "Interval of the second harmony voice, counted in steps of the key and scale; OFF silences it." },
            { "Voice3", "Voice 3", "VOICE 3", kindChoice, 0.0f, 15.0f, 0.0f, skewLinear, "", harmonyIntervals,
              "Interval of the third harmony voice, counted in steps of the key and scale; OFF silences it." },
            { "Voice4", "Voice 4", "VOICE 4", kindChoice, 0.0f, 15.0f, 0.0f, skewLinear, "", harmonyIntervals,
              "Interval of the fourth harmony voice, counted in steps of the key and scale; OFF silences it." },
            { "Spread", "Spread", "SPREAD", kindContinuous, 0.0f, 100.0f, 40.0f, skewLinear, "%", "",
              "How far the harmony voices fan out across the stereo field: 0 keeps them in the centre, 100 % puts voices 1 and 2 hard left and right." },
            { "Human", "Humanise", "HUMAN", kindContinuous, 0.0f, 100.0f, 12.0f, skewLinear, "%", "",
              "Detunes the voices a little from each other, up to 18 cents at 100 %, so the stack does not sound like one singer copied." },
            { "Level", "Level", "LEVEL", kindContinuous, -24.0f, 6.0f, -3.0f, skewLinear, "dB", "",
              "Level of each harmony voice before it is panned: in the centre (Spread 0) a voice sits 3 dB lower on each side." },
            { "Formant", "Voice Formant", "FORMANT", kindContinuous, -12.0f, 12.0f, 0.0f, skewLinear, "st", "",
              "Moves the formants of the harmony voices, on top of the main FORMANT control: down is deeper, up is smaller." },
        }
    };
    // The reference stays valid until static destruction at exit, so callers may keep it and must
    // not free it.
    return record;
}

// Only Sub1 is audible by default, at -6 dB or about half amplitude; the other two levels start at
// -60 dB, the bottom of their range, which stands for off rather than a very quiet voice.
const ModuleInfo& octaverInfo()
{
    // Tone covers a ratio of 100 to 1, hence the logarithmic scale: 800 Hz is its geometric
    // middle, yet on a linear scale it would sit only about 9 % of the way up. Formant is an
    // on/off switch here, unlike the semitone control of the same key in the harmony table.
    static const ModuleInfo record {
        ModuleId::octaver, "OCTAVER", "oct", 0, "Octaves above and below",
        {
            { "Sub2", "Sub 2 Level", "SUB 2", kindContinuous, -60.0f, 6.0f, -60.0f, skewLinear, "dB", "",
              "Two octaves down. -60 dB is off." },
            { "Sub1", "Sub 1 Level", "SUB 1", kindContinuous, -60.0f, 6.0f, -6.0f, skewLinear, "dB", "",
              "One octave down. -60 dB is off." },
            { "Up1", "Up 1 Level", "UP 1", kindContinuous, -60.0f, 6.0f, -60.0f, skewLinear, "dB", "",
              "One octave up. -60 dB is off." },
            { "Tone", "Sub Tone", "TONE", kindContinuous, 80.0f, 8000.0f, 1200.0f, skewLog, "Hz", "",
              "Low-pass on the sub octaves: turn it down for a rounder, darker bass." },
            { "Width", "Width", "WIDTH", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "Spreads the octave above across the stereo field by delaying its right side, up to 12 ms at 100 %." },
            { "Formant", "Keep Formant", "FORMANT", kindSwitch, 0.0f, 1.0f, 1.0f, skewLinear, "", "",
              "On: the octave voices keep the singer's formants. Off: the formants move with the pitch, like a tape sped up or slowed down." },
        }
    };
    return record;
}

// Delay is not the whole lag while Detune is on: by the figures in its help text, the default 18
// ms becomes about 43 to 68 ms on the left and up to 43 ms on the right.
const ModuleInfo& doublerInfo()
{
    // Detune is in cents, so the default 9 is a frequency ratio of 2^(9/1200), about 1.005.
    static const ModuleInfo record {
        ModuleId::doubler, "DOUBLER", "dbl", 0, "Double tracking",
        {
            { "Detune", "Detune", "DETUNE", kindContinuous, 0.0f, 40.0f, 9.0f, skewLinear, "ct", "",
              "How far the doubled takes are detuned from the lead, in cents." },
            { "Delay", "Delay", "DELAY", kindContinuous, 0.0f, 60.0f, 18.0f, skewLinear, "ms", "",
              "How late the doubled takes come in behind the lead. With Detune on, the detuning's drifting read adds a delay of its own: about 25 to 50 ms on the left, up to 25 ms on the right." },
            { "Spread", "Spread", "SPREAD", kindContinuous, 0.0f, 100.0f, 80.0f, skewLinear, "%", "",
              "Stereo width of the doubled takes: 0 puts both in the centre, 100 % spreads them wide." },
            { "Tone", "Tone", "TONE", kindContinuous, 1000.0f, 20000.0f, 12000.0f, skewLog, "Hz", "",
              "Low-pass on the doubled takes: lower it to tuck them in behind the lead." },
            { "Level", "Level", "LEVEL", kindContinuous, -24.0f, 6.0f, -4.0f, skewLinear, "dB", "",
              "Level of the doubled takes added to the lead." },
        }
    };
    return record;
}

// Onset and Rise follow one another: with the defaults a held note stays straight for 250 ms and
// reaches full depth after 650 ms.
const ModuleInfo& vibratoInfo()
{
    // Sync can leave the range of Rate: a sixteenth at 120 BPM gives 8 Hz, at 180 BPM 12 Hz, the
    // top of the knob, and faster tempos go beyond it.
    static const ModuleInfo record {
        ModuleId::vibrato, "VIBRATO", "vib", 0, "Singer's vibrato",
        {
            { "Rate", "Rate", "RATE", kindContinuous, 0.5f, 12.0f, 5.5f, skewLog, "Hz", "",
              "Speed of the vibrato, in cycles per second." },
            { "Depth", "Depth", "DEPTH", kindContinuous, 0.0f, 200.0f, 35.0f, skewLinear, "ct", "",
              "How far the vibrato swings the pitch, in cents." },
            { "Onset", "Onset", "ONSET", kindContinuous, 0.0f, 2000.0f, 250.0f, skewLinear, "ms", "",
              "How long a note is held before the vibrato starts." },
            { "Rise", "Rise", "RISE", kindContinuous, 0.0f, 2000.0f, 400.0f, skewLinear, "ms", "",
              "How long the vibrato takes to grow to full depth once it has started." },
            { "Human", "Humanise", "HUMAN", kindContinuous, 0.0f, 100.0f, 20.0f, skewLinear, "%", "",
              "Irregularity in the rate: a slow wobble of the vibrato's own speed, up to 15 % either way." },
            { "Sync", "Sync", "SYNC", kindSwitch, 0.0f, 1.0f, 0.0f, skewLinear, "", "",
              "Lock the rate to the host tempo (one cycle per sixteenth)." },
        }
    };
    return record;
}

// Amount sets the size of the bend and Position how much of it applies, so the default 12
// semitones stays silent until the pedal leaves 0; at 50 % on the LINEAR curve it bends by 6.
const ModuleInfo& whammyInfo()
{
    // Glide includes 0, which a logarithmic scale cannot reach. Curve ends at 2 because its list
    // has three entries; a new curve needs a higher maximum too.
    static const ModuleInfo record {
        ModuleId::whammy, "DIVE", "wham", 0, "Expression pitch bend",
        {
            { "Amount", "Amount", "AMOUNT", kindContinuous, -24.0f, 24.0f, 12.0f, skewLinear, "st", "",
              "How far the bend goes at full Position, up or down in semitones." },
            { "Position", "Position", "POSITN", kindContinuous, 0.0f, 100.0f, 0.0f, skewLinear, "%", "",
              "The pedal: 0 is no bend, 100 % bends by the full Amount." },
            { "Glide", "Glide", "GLIDE", kindContinuous, 0.0f, 2000.0f, 60.0f, skewCentred, "ms", "",
              "How smoothly the bend follows the pedal: 0 jumps at once, higher values slide." },
            { "Curve", "Curve", "CURVE", kindChoice, 0.0f, 2.0f, 0.0f, skewLinear, "", "LINEAR|FAST|SLOW",
              "How the bend follows the pedal: LINEAR evenly, FAST most at the start of the travel, SLOW most at the end." },
        }
    };
    return record;
}
} // namespace trl::pitch
