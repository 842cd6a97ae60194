/* Settings for the pipeline's tests, read from a text as from a
 * settings.txt; for the test programs that link the pipeline. */
#ifndef AMBULO_TEST_SETTINGS_TEXT_H
#define AMBULO_TEST_SETTINGS_TEXT_H

#include <string>

#include "settings.h"

/* The configuration the text gives over the defaults; what the reading
 * came to (what it said, its problems) into *r when given. */
inline CONFIG config_of_text(const std::string &text, SETTINGS_READING *r = nullptr) {
  SETTINGS_READING own;
  CONFIG c;
  scan_settings(text, &c, r ? r : &own);
  return c;
}

#endif
