/*
 * Copies getenv's result into a string the caller owns.
 */
#include "platform/environment.h"

#include <cstdlib>

std::string EnvironmentText(const char *name) {
  const char *value = std::getenv(name);
  // Building a std::string from null is undefined.
  return value != nullptr ? value : "";
}
