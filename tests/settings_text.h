/* Settings for the pipeline's tests, read from a text as from a
 * settings.txt; for the test programs that link the pipeline. */
#ifndef AMBULO_TEST_SETTINGS_TEXT_H
#define AMBULO_TEST_SETTINGS_TEXT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings.h"

/* The settings text gives over the defaults; what reading them wrote on
 * standard error (the echo, any warning) into *said, or dropped when said
 * is NULL. */
inline SETTINGS settings_of_text(const std::string &text, std::string *said = nullptr) {
  SETTINGS s;
  init_SETTINGS(&s);
  std::string copy = text;
  FILE *f = fmemopen(copy.data(), copy.size(), "r");
  testing::internal::CaptureStderr();
  scan_settings(f, &s);
  const std::string err = testing::internal::GetCapturedStderr();
  fclose(f);
  if (said) *said = err;
  return s;
}

#endif
