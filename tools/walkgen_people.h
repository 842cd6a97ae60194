/* walkgen_people — who walks: the population a subject number is drawn
 * from and the clothes they wear.
 *
 * The standard population is the people of the first sample walks: medium
 * heights and builds, ordinary clothes. The wide population spreads every
 * trait a recogniser must cope with: body height 0.5 to 0.75 of the frame,
 * slim to heavy builds, long and short legs, short and long strides,
 * cadences of 1.6 to 2.1 steps a second, arm swings of 8 to 25 degrees,
 * upright to leaning walkers, long coats and skirts.
 *
 * Clothes come in palette families: everyday (the first sample walks'
 * colours, kept clear of the key window), dark (navy, charcoal, black,
 * dark bluish-grey, dark brown, dark olive: dark pixels whose noise can
 * tip green to the largest channel) and light (white, cream, light grey,
 * pale blue, beige). Dark and light colours are only kept off plain
 * backdrop green, so dark clothes may come as close to the key window as
 * real ones do.
 *
 * Everything about a person follows from the subject number alone (the
 * walk changes only the recording), so walk 1 and walk 3 of subject 7 are
 * the same person, in any set. */
#ifndef WALKGEN_PEOPLE_H
#define WALKGEN_PEOPLE_H

#include <string>

#include "walkgen_figure.h"

namespace walkgen {

enum class Population { kStandard, kWide };

/* kUsual: the population's own choice (everyday colours for the standard
 * population, every family for the wide one). kMixed: shirt and trousers
 * each from any family. */
enum class Clothes { kUsual, kAny, kDark, kLight, kMixed };

/* A person of the wide population, dressed as that population dresses. */
Subject make_wide_subject(unsigned subject);

/* Redresses a subject from one palette family (kUsual leaves the clothes
 * alone). The colours come from their own generator, seeded by the subject
 * number, so build and gait stay as they are. */
void dress_subject(Subject *s, unsigned subject, Clothes clothes);

/* The person `subject` of a population, in the given clothes. */
Subject make_person(unsigned subject, Population population, Clothes clothes);

/* One line of a table of people (comma-separated, no line end), and the
 * table's header line: subject, height (of the frame), legs (thigh and shin,
 * of the body height), girth, chest, step (of the body height), cadence
 * (steps a second), arm swing and lean (degrees), garment, sleeves, hair,
 * and the colours of shirt, trousers, shoes, skin and the legs below a
 * skirt as #rrggbb. */
std::string describe_people_header();
std::string describe_person(unsigned subject, const Subject &s);

}  // namespace walkgen

#endif
