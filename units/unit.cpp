/*
 * Reads a property value as the type the caller wants: integers and booleans convert into each
 * other, while text converts to neither and neither converts to text.
 */
#include "units/unit.h"

namespace units {

std::int32_t AsInteger(const Value& value) {
  if (const auto* n = std::get_if<std::int32_t>(&value)) return *n;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  return 0;
}

bool AsBoolean(const Value& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* n = std::get_if<std::int32_t>(&value)) return *n != 0;
  return false;
}

std::string AsText(const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

}  // namespace units
