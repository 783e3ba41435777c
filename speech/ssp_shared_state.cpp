/*
 * Sets up and empties the record the stages share; the arrays can be indexed only between a
 * successful init and the free, which leaves the scalars unchanged.
 */
#include "ssp_shared_state.h"

bool ssp_shared_init(SSP_SharedState& s, int numBins)
{
    if (numBins <= 0)
        return false;
    size_t k = (size_t)numBins;
    // Puts all scalars back to their defaults, including modes set earlier.
    s = SSP_SharedState{};
    s.binNoise.assign(k, 1.0f);
    s.aboveNoise.assign(k, 0);
    s.peakFlag.assign(k, 0);
    s.echoFlag.assign(k, 0);
    s.echoPresence.assign(k, 0.0f);
    s.comfortNoise.assign(k, ssp_cfloat{0.0f, 0.0f});
    s.nsGain.assign(k, 0.0f);
    s.peakTrack.assign(k, 0.0f);
    s.decayIndex.assign(k, 0.0f);
    s.dereverbChoice.assign(k, 0);
    return true;
}

void ssp_shared_free(SSP_SharedState& s)
{
    s.binNoise = {};
    s.aboveNoise = {};
    s.peakFlag = {};
    s.echoFlag = {};
    s.echoPresence = {};
    s.comfortNoise = {};
    s.nsGain = {};
    s.peakTrack = {};
    s.decayIndex = {};
    s.dereverbChoice = {};
}
