/* pipeline_constants — the numbers the per-frame segmentation runs on, in
 * one place for the program, its tests, benchmarks and tools.
 *
 * Samples are on the 14-bit scale (an 8-bit value v is stored as v << 6);
 * hue and saturation run from 0 to 32767 (green is hue 10922, cyan 16383).
 */
#ifndef AMBULO_PIPELINE_CONSTANTS_H
#define AMBULO_PIPELINE_CONSTANTS_H

namespace pipeline {

/* The backdrop's key colour: hue from just short of pure green up to cyan,
 * saturated, not too dark. All bounds inclusive; the value window's top
 * lies above the largest frame sample (16320), so only its floor counts. */
constexpr int kKeyHueStart = 10012, kKeyHueEnd = 16383;
constexpr int kKeySatStart = 13106, kKeySatEnd = 32767;
constexpr int kKeyValStart = 1638, kKeyValEnd = 26214;
/* A keyed pixel must also be coloured: its largest and smallest channels at
 * least this far apart (40 of 255). A lit backdrop lies far above it; dark
 * clothes, whose noise can tip their hue and relative saturation into the
 * windows, lie below. */
constexpr int kKeyChromaFloor = 40 << 6;
/* The same six bounds in the order chroma_key_BGR16IMAGE takes them. */
constexpr int kKeyWindows[6] = {kKeyHueStart, kKeyHueEnd,   kKeySatStart,
                                kKeySatEnd,   kKeyValStart, kKeyValEnd};

/* Running averages: background <- (254 * background + 2 * frame) >> 8, a new
 * frame weighing 1/128; mean difference <- (254 * mean + 3 * difference) >> 8,
 * which settles at 1.5 x a steady difference. */
constexpr int kBackgroundKeep = 254, kBackgroundTake = 2;
constexpr int kDifferenceKeep = 254, kDifferenceTake = 3;
constexpr int kAverageShift = 8;

/* A pixel moves where its three squared excesses (each (d - mean)^2 >> 14)
 * add up to this ("motionthreshold" in settings.txt; the default is the
 * more sensitive kMotionThresholdDefault, which keeps more of a walker whose
 * clothes are close to the background's colours). */
constexpr int kMotionThreshold = 200;
constexpr int kMotionThresholdDefault = 100;
/* A pixel is not of the key colour where the keyed frame's channels add up
 * to this (keyed pixels are black). */
constexpr int kKeyThreshold = 10;

/* Shadows: a moving pixel whose channels are all those of the background
 * estimate scaled by the same factor, between kShadowMinPercent and
 * kShadowMaxPercent per cent (each channel's share of the pixel's sum within
 * kShadowHuePercent points of the background's), on a background whose
 * channels add up to at least kShadowMinBackground, is the shadow of the
 * walker on the floor or the wall, not the walker. */
constexpr int kShadowMinPercent = 55, kShadowMaxPercent = 95, kShadowHuePercent = 4;
constexpr int kShadowMinBackground = 3 * (40 << 6);

/* A shadow falls on the floor below the walker, so nothing of the walker
 * lies beneath it. A moving pixel of the shadow's colour with the walker's
 * own pixels both above and below it in its column, each within this many
 * per cent of the frame's height, is the walker's clothing (grey clothes on
 * a pale wall look like its shadow): it is kept. */
constexpr int kShadowKeepDefault = 25;

/* A shiny floor mirrors the walker about the line where the feet meet it:
 * a faint copy of the shoes and legs, the floor's colour mixed with the
 * walker's, just below the feet. A moving pixel below the walker in its
 * column is such a reflection when its difference to the background points
 * the way of the walker's own difference in the row mirrored about that
 * line, at most "reflections" per cent as far. On CASIA-B's room the
 * reflection lies at 20 to 35 % of the walker's difference, the row where
 * the shoe's edge meets it at 40 to 80 %, a shoe against its own rows at
 * 100 % and more: kReflectionsShiny (50) takes out the reflection and keeps
 * every shoe pixel there (65 begins to take shoe pixels). The rule is off
 * by default (kReflectionsDefault): on our rendered rooms, whose floors
 * mirror nothing, it cost "other room" 70 -> 60 of 90 (30: 61). The line
 * is looked for within kReflectionReachPercent of the frame's height above
 * the column's lowest moving pixel, halfway (within
 * kReflectionSlackRowsPercent of the height) between the walker above it
 * and what moves below; the mirrored pixel must differ from the background
 * by at least kReflectionMinContrast (8-bit levels, the root sum of the
 * three channels' squares), and the pixel's difference must lie within
 * kReflectionSlackPercent of that difference off the line from the
 * background to the walker's colour. */
constexpr int kReflectionsDefault = 0;
constexpr int kReflectionsShiny = 50;
constexpr int kReflectionReachPercent = 12;
constexpr int kReflectionSlackRowsPercent = 2;
constexpr int kReflectionMinContrast = 20;
constexpr int kReflectionSlackPercent = 30;

/* The largest disc the morphology takes. */
constexpr int kMaxMorphRadius = 31;

/* Thin parts (arms, the legs of a walker far from the camera) that the
 * opening took off are given back within this many pixels beyond its disc
 * of the eroded body. On our sets, at a reject of 160000, 8 kept the most
 * walkers (two people crossing: 12 of 12 against 8 of 12 without; the same
 * room 81 of 90 against 79) without letting more room strangers through;
 * 6 and 10 lay close. */
constexpr int kLimbsDefault = 8;

/* Capacity of the component table: 99 components fit, the 100th stops the
 * labelling. */
constexpr int kMaxComponents = 100;

}  // namespace pipeline

#endif
