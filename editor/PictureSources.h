#pragma once

#include "picture/PictureClock.h"

class CorvanelProcessor;

/** Fills a tick's sources from the processor: its parameters, the applied plan with the layer switches, the
    suppressor's and the multiband engine's published activity (read without a lock, possibly torn), and the target
    in use. editMode and shapingDb are the window's target shaping state. Message thread. */
PictureSources pictureSources (CorvanelProcessor& processor, bool editMode, const corvanel::Spectrum& shapingDb);
